/*
 * Drives the background choice of the settings window from picking a file to the pixels on screen.
 * BackgroundFixture opens the messages page and waits until the preview has filled the shared
 * VeltoOpts->BgBitmap; its tests then import files or focus gallery cells and look at the stored
 * option, that bitmap and the posted AM_BACKGROUNDCHANGED. BackgroundInViewFixture works in the
 * program's own window, where the conversation view shows the same choice. Test pictures are
 * mostly of one colour, so a sampled pixel tells which one was drawn.
 */
#include "settings_fixture.h"

#include "controls/mirn_panel.h"
#include "controls/velto_viewer.h"
#include "conversation/gallery.h"
#include "conversation/view_fixture.h"
#include "foundation/lang_strings.h"
#include "foundation/paths.h"
#include "foundation/picture_files.h"
#include "platform/colors.h"
#include "platform/dpi_scale.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

namespace torva::test
{
namespace
{

// 20 MiB, 20971520 bytes; it has to agree with the 20 that the refusal text is formatted with
// below.
constexpr int64_t kLimit = 20 * 1024 * 1024;

// Files of the test: pictures of one colour, junk of a given size.
QString WritePicture(const QString &path, int width, int height, QColor colour,
                     QImage::Format format = QImage::Format_RGB32)
{
    // QImage::save picks the file format from the suffix of the path, so the same helper writes
    // PNG, BMP and JPEG files.
    QImage image(width, height, format);
    image.fill(colour);
    EXPECT_TRUE(image.save(path));
    return path;
}

QString WriteJunk(const QString &path, int64_t size)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // At most 16 bytes are really written, and taking the minimum before the cast keeps the size
    // within int. For a size of 9 all nine are written and the resize changes nothing.
    file.write(QByteArray(int(std::min<int64_t>(size, 16)), 'j'));
    // The rest as a hole: a size the limit is about, without writing megabytes.
    EXPECT_TRUE(file.resize(size));
    return path;
}

// JPEG is lossy, so colours are compared per channel with some slack and alpha is ignored. With
// the default 24, white accepts channels from 231 to 255.
bool Near(QRgb pixel, QColor colour, int slack = 24)
{
    return std::abs(qRed(pixel) - colour.red()) <= slack &&
           std::abs(qGreen(pixel) - colour.green()) <= slack &&
           std::abs(qBlue(pixel) - colour.blue()) <= slack;
}

class BackgroundFixture : public SettingsFixture
{
protected:
    void TearDown() override
    {
        // One row of the import test leaves the scale at 144 DPI; without this reset later tests
        // in the same process would start with it.
        SetScreenPixelsPerInch(96);
        ClearDpiCache();
        SettingsFixture::TearDown();
    }

    // Reads BackgroundsDir at each call, so a test that points the window at another folder gets
    // paths in the new one.
    QString Own(const QString &name) const { return QDir(window->BackgroundsDir).filePath(name); }
    QString Outside(const QString &name) const { return files.filePath(name); }

    void SetUp() override
    {
        SettingsFixture::SetUp();
        window = &Open();
        window->SelectPage(TfrmSettings::pgMessages);
        // Nothing has read the chosen background yet: the preview reads it and tells the view.
        ASSERT_TRUE(processEventsUntil(
            [] { return VeltoOpts->BgBitmap && !VeltoOpts->BgBitmap->empty(); }));
        // Takes away what opening the page has posted, so that a test's next Posted() holds only
        // the messages of its own steps.
        Posted();
    }

    TfrmSettings *window = nullptr;
    QTemporaryDir files;
};

// A file of the user's: refused with its reason, or stored as the next own JPEG, at most 1280
// pixels a side at 96 DPI, drawn over white, and made the background.
TEST_F(BackgroundFixture, OwnPicturesAreCheckedScaledAndStored)
{
    // The file is made by a function so that it is written only when its row's turn comes. The
    // rows depend on their order: each stored picture takes the next number, while a refused one
    // uses none up, so the first success after five refusals is still user1.jpg.
    struct Row {
        const char *name;
        std::function<QString()> file;
        int32_t dpi;
        QString refusal;       // empty: stored
        QString storedAs = {}; // the own file it became
        QSize size = {};
    };
    const QString tooLarge = LangMan->GetStringFmtD(302, 20);
    const Row rows[] = {
        {"nine bytes", [&] { return WriteJunk(Outside("a.png"), 9); }, 96, LangText(303)},
        {"missing", [&] { return Outside("none.png"); }, 96, LangText(303)},
        {"ten bytes of junk", [&] { return WriteJunk(Outside("b.png"), 10); }, 96, LangText(304)},
        {"just above the limit", [&] { return WriteJunk(Outside("c.png"), kLimit + 1); }, 96,
         tooLarge},
        {"at the limit", [&] { return WriteJunk(Outside("d.png"), kLimit); }, 96, LangText(304)},
        {"wide",
         [&] { return WritePicture(Outside("e.png"), 2560, 1440, Qt::red); },
         96,
         {},
         "user1.jpg",
         QSize(1280, 720)},
        {"within the limit",
         [&] { return WritePicture(Outside("f.bmp"), 1000, 700, Qt::green); },
         96,
         {},
         "user2.jpg",
         QSize(1000, 700)},
        {"wide at 144 dpi",
         [&] { return WritePicture(Outside("g.png"), 2560, 1440, Qt::blue); },
         144,
         {},
         "user3.jpg",
         QSize(1920, 1080)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The limit of 1280 grows with the scale: at 144 DPI it is 1280 * 144 / 96 = 1920, so
        // 2560x1440 becomes 1920x1080, where 96 DPI gives 1280x720. The cache is cleared so that
        // no value worked out for the previous row's scale is used.
        SetScreenPixelsPerInch(row.dpi);
        ClearDpiCache();
        informed.clear();
        // A copy taken before the import, because a refusal must leave the chosen background as it
        // was.
        const QString background = VeltoOpts->Opts.Background.Value;
        window->AddOwnPicture(row.file());
        if (!row.refusal.isEmpty()) {
            EXPECT_EQ(informed, std::vector<QString>{row.refusal});
            EXPECT_EQ(VeltoOpts->Opts.Background.Value, background);
            EXPECT_TRUE(Posted().empty());
            continue;
        }
        EXPECT_TRUE(informed.empty());
        // A file that is missing or unreadable gives a null image of size 0x0, so the size check
        // also proves that the file was written.
        QImage stored(Own(row.storedAs));
        EXPECT_EQ(stored.size(), row.size);
        EXPECT_EQ(VeltoOpts->Opts.Background.Value, row.storedAs);
        ASSERT_TRUE(VeltoOpts->BgBitmap);
        EXPECT_EQ(QSize(VeltoOpts->BgBitmap->width(), VeltoOpts->BgBitmap->height()), row.size);
        EXPECT_EQ(Posted(), (TMessages{{AM_BACKGROUNDCHANGED, 1}}));
    }
    // Guards the comparison above: if the text lost its number, both sides would still be equal.
    EXPECT_TRUE(tooLarge.contains(QStringLiteral("20")));
}

// Without a shipped folder to write to, own pictures go to the profile, in a folder of the
// user's alone like the rest of the profile.
TEST_F(BackgroundFixture, OwnPicturesInTheProfileAreTheUsersAlone)
{
    // The folder does not exist, which is what sends the import to ProfileBackgroundsDir.
    window->BackgroundsDir = files.filePath(QStringLiteral("no such folder"));
    window->AddOwnPicture(WritePicture(Outside("a.png"), 64, 48, Qt::red));
    EXPECT_TRUE(QFileInfo::exists(QDir(window->ProfileBackgroundsDir).filePath("user1.jpg")));
    // Qt keeps permissions as hex digits, 0x0070 for the group and 0x0007 for others, so the mask
    // is hexadecimal and not the octal 077.
    EXPECT_EQ(QFileInfo(window->ProfileBackgroundsDir).permissions() & 0x0077, 0)
        << "group and others";
}

// With user1.jpg and user3.jpg already there, the import must take the free number between them
// and not go on to user4.jpg.
TEST_F(BackgroundFixture, TransparencyBecomesWhiteAndNumbersFillTheGaps)
{
    WritePicture(Own("user1.jpg"), 20, 20, Qt::gray);
    WritePicture(Own("user3.jpg"), 20, 20, Qt::gray);
    QImage picture(64, 64, QImage::Format_ARGB32);
    // Qt::transparent is black with zero alpha, so merely dropping the alpha channel would make
    // this part black; only drawing over white gives the expected result.
    picture.fill(Qt::transparent);
    // The temporary painter ends with this statement, so the picture is no longer being painted on
    // when it is saved.
    QPainter(&picture).fillRect(0, 0, 32, 64, QColor(0, 0, 255));
    ASSERT_TRUE(picture.save(Outside("alpha.png")));
    window->AddOwnPicture(Outside("alpha.png"));
    EXPECT_TRUE(informed.empty());
    EXPECT_EQ(VeltoOpts->Opts.Background.Value, QStringLiteral("user2.jpg"));
    EXPECT_EQ(VeltoOpts->BgBitmap->pixelFormat(), pf24bit);
    const QImage stored(Own("user2.jpg"));
    // Both samples lie 24 pixels from the edge between the colours at x = 32, clear of the blur
    // that JPEG leaves there.
    EXPECT_TRUE(Near(stored.pixel(56, 32), Qt::white));
    EXPECT_TRUE(Near(stored.pixel(8, 32), QColor(0, 0, 255)));
    EXPECT_FALSE(stored.hasAlphaChannel());
}

// The file dialog's choice is imported; a cancelled dialog changes nothing.
TEST_F(BackgroundFixture, TheFileButtonImportsTheChosenFile)
{
    // An empty file name is what a cancelled dialog returns. The recorded title shows that the
    // dialog was asked for all the same.
    nextFile.clear();
    window->BtnMsgsFile->click();
    EXPECT_EQ(fileTitles, std::vector<QString>{LangText(300)});
    EXPECT_TRUE(Posted().empty());
    nextFile = WritePicture(Outside("pick.jpg"), 300, 200, Qt::yellow);
    window->BtnMsgsFile->click();
    EXPECT_EQ(VeltoOpts->Opts.Background.Value, QStringLiteral("user1.jpg"));
    EXPECT_EQ(Posted(), (TMessages{{AM_BACKGROUNDCHANGED, 1}}));
}

// The gallery frames the current background without changing it; choosing a loaded cell applies
// the file itself, not the cell's thumbnail.
TEST_F(BackgroundFixture, TheGalleryAppliesTheChosenFileWhole)
{
    WritePicture(Own("001.jpg"), 640, 480, Qt::darkGreen);
    WritePicture(Own("002.jpg"), 900, 600, Qt::darkBlue);
    VeltoOpts->SetBackground(QStringLiteral("001.jpg"));
    window->BtnMsgsGallery->click();
    TVeltoViewer *cells = window->Gallery->Viewer();
    // The row may not exist yet, and its unused cells never load, so only used ones are waited
    // for. Focusing a cell before its picture has loaded would not test the choice.
    ASSERT_TRUE(processEventsUntil([&] {
        TVirtualNode *row = cells->GetFirst();
        if (row == nullptr)
            return false;
        for (const TThumbInfo &cell : TVeltoViewer::GetNodeData<TGalleryRow>(row)->Cells)
            if (cell.Used && cell.LoadState != TThumbInfo::lsLoaded)
                return false;
        return true;
    }));
    EXPECT_EQ(cells->FocusedColumn(), 0);
    EXPECT_EQ(VeltoOpts->Opts.Background.Value, QStringLiteral("001.jpg"));
    EXPECT_TRUE(Posted().empty());

    EXPECT_TRUE(cells->FocusCell(cells->GetFirst(), 1));
    EXPECT_EQ(VeltoOpts->Opts.Background.Value, QStringLiteral("002.jpg"));
    ASSERT_TRUE(VeltoOpts->BgBitmap);
    // 900x600 is the size of the file on disk, which a cell's thumbnail would not have.
    EXPECT_EQ(VeltoOpts->BgBitmap->width(), 900);
    EXPECT_EQ(VeltoOpts->BgBitmap->height(), 600);
    EXPECT_EQ(Posted(), (TMessages{{AM_BACKGROUNDCHANGED, 1}}));

    // Back on the page, the preview shows the choice.
    window->BtnGalBackClick();
    const QImage preview = window->PanelMsgsBg->grab().toImage();
    EXPECT_TRUE(Near(preview.pixel(preview.width() / 2, preview.height() / 2), Qt::darkBlue));
}

// More pictures than the page holds (the user's own added row after row): the gallery shows the
// style's bar beside its cells, and dragging the bar to its end brings the last row into view.
TEST_F(BackgroundFixture, AFullGalleryHasABarThatDragsToTheLastRow)
{
    // Fourteen pictures at three to a row need five rows.
    for (int i = 1; i <= 14; ++i)
        WritePicture(Own(QStringLiteral("user%1.jpg").arg(i)), 80, 60, Qt::darkGreen);
    window->BtnMsgsGallery->click();
    TVeltoViewer *cells = window->Gallery->Viewer();
    QScrollBar *bar = nullptr;
    // A scrolling view can own a horizontal bar too, so the vertical one is picked by its
    // orientation.
    for (QScrollBar *each : cells->findChildren<QScrollBar *>())
        if (each->orientation() == Qt::Vertical)
            bar = each;
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return bar->isVisible(); }));
    EXPECT_TRUE(bar->isEnabled());
    EXPECT_FALSE(cells->IsAtBottom());
    // The bar stands beside the cells, at the list's right edge, and the cells keep clear of it.
    EXPECT_EQ(bar->geometry().right(), cells->width() - 1);
    EXPECT_EQ(bar->height(), cells->height());
    EXPECT_LE(window->Gallery->CellSide() * window->Gallery->Columns(), bar->x());
    EXPECT_EQ(window->Gallery->CellSide(), cells->ClientWidth() / 3);

    // QScrollBar's own initStyleOption is protected, so the option is filled by hand; the style
    // needs the range, value and page step to tell where the thumb is.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = Qt::Vertical;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = option.sliderValue = bar->value();
    option.pageStep = bar->pageStep();
    const QRect thumb =
        bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    // The last pixel of the bar lies further down than the thumb's centre can go, so the value
    // must stop at the maximum.
    const QPoint end(thumb.center().x(), bar->height() - 1);
    QTest::mousePress(bar, Qt::LeftButton, {}, thumb.center());
    // A scroll bar follows a move only while the left button is held, so the event names it among
    // the pressed buttons; the button that caused the event is none, as for any move.
    QMouseEvent drag(QEvent::MouseMove, QPointF(end), bar->mapToGlobal(QPointF(end)), Qt::NoButton,
                     Qt::LeftButton, {});
    QCoreApplication::sendEvent(bar, &drag);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, end);
    EXPECT_TRUE(cells->IsAtBottom());
    EXPECT_TRUE(cells->IsNodeVisible(cells->GetLast(), true));
    EXPECT_FALSE(cells->IsNodeVisible(cells->GetFirst(), false));
    EXPECT_EQ(bar->value(), bar->maximum());
    QDir().mkpath(QStringLiteral("settings"));
    window->grab().save(QStringLiteral("settings/gallery_scrolled.png"));
}

TEST_F(BackgroundFixture, WithoutAPictureThePreviewIsAFrame)
{
    // No bitmap at all, as opposed to an empty one. The corner then shows the frame colour and the
    // middle the window colour, compared without their alpha byte.
    VeltoOpts->BgBitmap.reset();
    const QImage preview = window->PanelMsgsBg->grab().toImage();
    EXPECT_EQ(preview.pixel(1, 1) & 0xFFFFFF, ToQRgb(clBtnFace) & 0xFFFFFF);
    EXPECT_EQ(preview.pixel(preview.width() / 2, preview.height() / 2) & 0xFFFFFF,
              ToQRgb(clWindow) & 0xFFFFFF);
}

// ---- in the program's window ----

// A background chosen in the settings window shows behind the open conversation at once.
class BackgroundInViewFixture : public ViewFixture
{
protected:
    void TearDown() override
    {
        // The test's dialog functions capture its local variables by reference, so they must be
        // taken out once its body has ended.
        SetSettingsDialogs({}, {});
        ViewFixture::TearDown();
    }

    // Samples the middle column eight pixels above the lower edge of the message list, after
    // Settle(), so that callers can compare the view before and after a choice.
    QRgb ViewPixel()
    {
        Settle();
        const QImage shot = List().grab().toImage();
        return shot.pixel(shot.width() / 2, shot.height() - 8);
    }

    QTemporaryDir dir;
};

TEST_F(BackgroundInViewFixture, AChosenBackgroundAppearsBehindTheMessages)
{
    StoreMessages(3);
    Open();
    ASSERT_TRUE(window->Areas.Settings);
    window->Areas.Settings->ShowAt(QPoint(400, 100));
    auto &helper = static_cast<TSettingsHelper &>(*window->Areas.Settings);
    TfrmSettings &settings = *helper.Form();
    // Imports go to a temporary folder. It has to exist, since without it they would be stored in
    // the profile instead.
    settings.BackgroundsDir = dir.filePath(QStringLiteral("BG"));
    QDir().mkpath(settings.BackgroundsDir);

    const QString red =
        WritePicture(dir.filePath(QStringLiteral("red.png")), 800, 600, QColor(220, 20, 20));
    // Stands in for both dialogs: the file dialog answers with the red picture at once, and any
    // message to the user fails the test.
    SetSettingsDialogs([&](QWidget *, const QString &, const QString &) { return red; },
                       [](QWidget *, const QString &text) { ADD_FAILURE() << text.toStdString(); });
    // Shows that the view is not red to begin with, so the check after the click proves a change.
    EXPECT_FALSE(Near(ViewPixel(), QColor(220, 20, 20)));
    settings.BtnMsgsFile->click();
    EXPECT_TRUE(Near(ViewPixel(), QColor(220, 20, 20)));

    // Written before the gallery is opened, so that the gallery finds it when it lists the folder.
    WritePicture(QDir(settings.BackgroundsDir).filePath(QStringLiteral("blue.jpg")), 800, 600,
                 QColor(20, 20, 200));
    settings.SelectPage(TfrmSettings::pgMessages);
    settings.BtnMsgsGallery->click();
    TVeltoViewer *cells = settings.Gallery->Viewer();
    TVirtualNode *row = nullptr;
    int column = -1;
    const QString blue = QDir(settings.BackgroundsDir).filePath(QStringLiteral("blue.jpg"));
    // FindFile fills in row and column, so the cell may be read only after it has returned true;
    // the order of the two conditions matters.
    ASSERT_TRUE(processEventsUntil([&] {
        return settings.Gallery->FindFile(blue, row, column) &&
               TVeltoViewer::GetNodeData<TGalleryRow>(row)->Cells[size_t(column)].LoadState ==
                   TThumbInfo::lsLoaded;
    }));
    EXPECT_TRUE(cells->FocusCell(row, column));
    EXPECT_TRUE(Near(ViewPixel(), QColor(20, 20, 200)));
}

// Before the view has ever shown it has not read the chosen background: the settings window's
// preview reads it on a worker, and the view takes the same picture.
TEST_F(BackgroundInViewFixture, ThePreviewShowsTheBackgroundBeforeTheViewHasShown)
{
    ASSERT_FALSE(List().isVisible());
    // An empty bitmap stands for a background not read yet, and the option set next names the file
    // that the preview has to read.
    VeltoOpts->BgBitmap = std::make_unique<Bitmap>();
    VeltoOpts->SetBackground(QStringLiteral("002.jpg"));
    ASSERT_TRUE(window->Areas.Settings);
    window->Areas.Settings->ShowAt(QPoint(400, 100));
    TfrmSettings &settings = *static_cast<TSettingsHelper &>(*window->Areas.Settings).Form();
    settings.SelectPage(TfrmSettings::pgMessages);
    // Without a picture the middle of the preview has the window colour, so any other colour there
    // means that the worker's picture has arrived.
    ASSERT_TRUE(processEventsUntil([&] {
        const QImage preview = settings.PanelMsgsBg->grab().toImage();
        return (preview.pixel(preview.width() / 2, preview.height() / 2) & 0xFFFFFF) !=
               (ToQRgb(clWindow) & 0xFFFFFF);
    }));
    Bitmap fromFile;
    ASSERT_TRUE(LoadImageFile(QDir(GetBackgroundsDir()).filePath(QStringLiteral("002.jpg")),
                              fromFile));
    // Compares the whole image with the file loaded directly, which shows that the shared bitmap
    // holds the file's full picture and not one scaled for the preview.
    EXPECT_EQ(VeltoOpts->BgBitmap->image(), fromFile.image());
}

} // namespace
} // namespace torva::test
