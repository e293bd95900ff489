/*
 * Drives the attachment strip with clicks, menu picks and screen grabs, and checks the outcome
 * against what AttachMan holds for the open conversation. The click and menu tests fill AttachMan,
 * call Open and UpdateStrip, act on a cell and read AttachMan again. The drawing tests set the
 * state of an item, grab the list as a picture and look for ink and colours at places worked out
 * from the cell size. The last test uses the same fixture to run the editor's context menu.
 */
#include "composer_fixture.h"

#include "client/attach_man.h"
#include "client/exchanger.h"
#include "controls/skin.h"
#include "controls/velto_viewer.h"
#include "foundation/message_bus.h"
#include "platform/dpi_scale.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>

#include <cmath>

namespace torva::test
{
namespace
{

// However many messages are forwarded, they share one cell: two forwards and three attachments
// give four cells. The forwards cell has index -1, so an attachment's cell index is also its index
// in Attaches.
TEST(AttachmentStripCells, ForwardsComeFirstThenTheAttachmentsSideBySide)
{
    TPeerAttaches entry;
    entry.Forwards = {7, 8};
    entry.Attaches.resize(3);
    const int32_t w = StripCellWidth();
    const std::vector<TStripCell> cells = StripCells(entry);
    ASSERT_EQ(cells.size(), 4u);
    for (size_t i = 0; i < cells.size(); ++i) {
        EXPECT_EQ(cells[i].Index, int32_t(i) - 1);
        EXPECT_EQ(cells[i].Rect, QRect(int(i) * w, 0, w, ScaleByDpi(64)));
    }
    // Cells are half-open: x = w - 1 still belongs to the forwards, x = w already to attachment 0,
    // and x = 4 * w lies past the last cell. The rows 63 and 64 are plain pixels, so they mark the
    // bottom edge only where ScaleByDpi(64) is 64.
    const struct {
        QPoint point;
        int32_t cell;
    } hits[] = {{{0, 0}, kForwardsCell}, {{w - 1, 10}, kForwardsCell}, {{w, 10}, 0},
                {{4 * w - 1, 63}, 2},    {{4 * w, 10}, kNoCell},       {{10, 64}, kNoCell}};
    for (const auto &hit : hits)
        EXPECT_EQ(StripCellAt(&entry, hit.point), hit.cell)
            << hit.point.x() << "," << hit.point.y();
    // A peer without an entry is passed as null and has no cells. Without forwards the attachments
    // move one place left, so the same point then hits attachment 0.
    EXPECT_EQ(StripCellAt(nullptr, {0, 0}), kNoCell);
    entry.Forwards.clear();
    EXPECT_EQ(StripCellAt(&entry, {0, 0}), 0);
}

using AttachmentStrip = ComposerFixture;

// Takes a cell index that counts the forwards as -1: that gives w / 2, and attachment 0 gives w +
// w / 2. Once the forwards are gone the attachments start at the left edge, so -1 then points at
// attachment 0 and 0 at attachment 1.
QPoint CellCentre(int32_t cell)
{
    // The forwards cell is the first one when there are forwards.
    return QPoint((cell + 1) * StripCellWidth() + StripCellWidth() / 2, ScaleByDpi(32));
}

TEST_F(AttachmentStrip, AClickRemovesTheCellItStartedAndEnded)
{
    TAttachMan &man = *Exchanger->AttachMan;
    ASSERT_TRUE(man.AddForward(kAnna, toForward));
    man.AddFiles(kAnna, {MakeFile("a.txt"), MakeFile("b.txt")});
    Open(kAnna);
    EXPECT_TRUE(Window().Received(AM_SHOWATTACHER, 0));
    // The test rebuilds the strip itself instead of waiting for the window to act on the message.
    // The column is as wide as all cells together: one for the forwards and two for the files.
    strip->UpdateStrip();
    TVeltoViewer *list = strip->List();
    EXPECT_EQ(list->Columns().front().Width, 3 * StripCellWidth());

    // Pressed on one cell and released on another: nothing goes.
    QTest::mousePress(list, Qt::LeftButton, {}, CellCentre(0));
    QTest::mouseRelease(list, Qt::LeftButton, {}, CellCentre(1));
    EXPECT_EQ(man.FindPeer(kAnna)->Attaches.size(), 2u);
    EXPECT_EQ(man.FindPeer(kAnna)->Forwards.size(), 1u);

    QTest::mouseClick(list, Qt::LeftButton, {}, CellCentre(kForwardsCell));
    EXPECT_TRUE(man.FindPeer(kAnna)->Forwards.empty());
    // The id is kept before the click, because removing the first attachment moves the second to
    // index 0. Comparing ids shows which of the two stayed; the count alone would not.
    const int64_t second = man.FindPeer(kAnna)->Attaches[1].Id;
    QTest::mouseClick(list, Qt::LeftButton, {}, CellCentre(-1)); // now the first attachment
    ASSERT_EQ(man.FindPeer(kAnna)->Attaches.size(), 1u);
    EXPECT_EQ(man.FindPeer(kAnna)->Attaches[0].Id, second);
    EXPECT_EQ(list->Columns().front().Width, StripCellWidth());

    // The last one gone: the strip hides and the composer takes the focus.
    QTest::mouseClick(list, Qt::LeftButton, {}, CellCentre(-1));
    // Removing the last item removes the whole entry of the peer, not just its contents. The two
    // messages to the window are waited for, since they need not have arrived when the click
    // returns.
    EXPECT_FALSE(man.HasPeer(kAnna));
    EXPECT_TRUE(RunUntil([&] {
        return Window().Received(AM_HIDEATTACHER, 0) && Window().Received(AM_FOCUSEDITOR, 0);
    }));
}

TEST_F(AttachmentStrip, AChatTheUserLeftDropsItsItems)
{
    Exchanger->AttachMan->AddFiles(kAnna, {MakeFile("a.txt")});
    // Must be set before Open, which is where the strip is told of the conversation and asks the
    // header about it.
    header->inactive = true;
    Open(kAnna);
    EXPECT_FALSE(Exchanger->AttachMan->HasPeer(kAnna));
    EXPECT_TRUE(Window().Received(AM_HIDEATTACHER, 0));
    EXPECT_FALSE(Window().Received(AM_SHOWATTACHER, 0));
}

TEST_F(AttachmentStrip, TheMenuActsOnTheItemItWasOpenedFor)
{
    TAttachMan &man = *Exchanger->AttachMan;
    man.AddFiles(kAnna, {MakeFile("a.txt"), MakeFile("b.txt")});
    Open(kAnna);
    strip->UpdateStrip();
    const int64_t first = man.FindPeer(kAnna)->Attaches[0].Id;
    const int64_t second = man.FindPeer(kAnna)->Attaches[1].Id;
    // Sets up two cells in different states: the first may be retried, the second is left as
    // AddFiles made it.
    man.SetState(kAnna, first, kAttachFailed);

    std::vector<int32_t> offered;
    int32_t choice = 0;
    std::function<void()> meanwhile;
    // Stands in for the user at the menu: it notes the command numbers offered, runs whatever
    // should happen while the menu is open, and returns the pick. Here 1 removes, 2 retries and 0
    // dismisses. It holds references to locals of this test, so it must not be called once the
    // test has returned; TearDown unsets it.
    SetMenuChooser([&](QMenu &menu, const QPoint &) {
        offered.clear();
        for (QAction *action : menu.actions()) {
            if (!action->isSeparator())
                offered.push_back(action->data().toInt());
        }
        if (meanwhile)
            meanwhile();
        return choice;
    });
    const QPoint firstCell(StripCellWidth() / 2, ScaleByDpi(32));
    const QPoint secondCell(StripCellWidth() * 3 / 2, ScaleByDpi(32));

    // A failed upload offers a retry, which queues it again.
    choice = 2;
    strip->StripContextPopup(firstCell);
    EXPECT_EQ(offered, (std::vector<int32_t>{1, 2}));
    // Any state from kAttachQueued up is accepted, so the check holds whether the item still waits
    // or has already moved on.
    EXPECT_GE(man.FindPeer(kAnna)->Attaches[0].State, kAttachQueued); // on its way again

    // One still on its way offers removal only.
    choice = 1;
    // The pick arrives after its item has gone. The command must look the item up by the id it was
    // opened for: going by cell index 0 would now remove the second file instead.
    meanwhile = [&] { man.RemoveAttach(kAnna, first); }; // gone while the menu was open
    strip->StripContextPopup(firstCell);
    EXPECT_EQ(offered, (std::vector<int32_t>{1}));
    ASSERT_EQ(man.FindPeer(kAnna)->Attaches.size(), 1u);
    EXPECT_EQ(man.FindPeer(kAnna)->Attaches[0].Id, second);

    // Dismissed: nothing changes.
    meanwhile = nullptr;
    choice = 0;
    strip->StripContextPopup(firstCell);
    EXPECT_TRUE(man.HasAttach(kAnna, second));
    // The choice stays at removal on purpose. If a menu did open beside the cells, the remaining
    // file would be removed and the next check would fail.
    choice = 1;
    strip->StripContextPopup(secondCell); // beside every cell now: no menu
    EXPECT_TRUE(man.HasAttach(kAnna, second));
    strip->StripContextPopup(firstCell);
    EXPECT_FALSE(man.HasPeer(kAnna));
}

TEST_F(AttachmentStrip, AnUploadShowsItsProgressAndTheSpinnerTurnsOnlyWhileShown)
{
    TAttachMan &man = *Exchanger->AttachMan;
    man.AddFiles(kAnna, {MakeFile("a.txt")});
    Open(kAnna);
    strip->UpdateStrip();
    const int64_t id = man.FindPeer(kAnna)->Attaches[0].Id;
    // State and progress are set after UpdateStrip and before the grab, so the picture shows that
    // a change of state reaches the drawing without rebuilding the strip.
    man.SetState(kAnna, id, kAttachUploading);
    man.SetProgress(kAnna, id, 50);

    TVeltoViewer *list = strip->List();
    const QImage shot = list->grab().toImage();
    QDir().mkpath(QDir::current().filePath(QStringLiteral("review")));
    shot.save(QDir::current().filePath(QStringLiteral("review/attachment_strip_upload.png")));
    // A frame of the spinner is taken as square, with the height of the skin's strip as its side.
    // The box around it is centred in the cell and leaves room below the frame for the bar.
    const int32_t frame = MirnSkin->GetSkinRect(&MirnSkin->AttachUploadStrip).height();
    const QSize box(ScaleByDpi(36), frame + ScaleByDpi(12));
    const QRect cell(0, 0, StripCellWidth(), ScaleByDpi(64));
    const QRect boxRect(cell.left() + (cell.width() - box.width()) / 2,
                        cell.top() + (cell.height() - box.height()) / 2, box.width(), box.height());
    const int barY = boxRect.bottom() - ScaleByDpi(2);
    const QRgb bar = ToQRgb(MirnSkin->AttachProgress);
    // The spinner heads the box, centred across it; below it only the bar is drawn.
    const QRect spinner(boxRect.left() + (box.width() - frame) / 2, boxRect.top(), frame, frame);
    const QRgb background = ToQRgb(MirnSkin->EditorPanelBackground);
    QRect ink;
    // Collects the bounds of all pixels that differ from the background, stopping above the bar.
    // At 96 DPI the box is frame + 12 high, so the scan covers rows 0 to frame + 7 while the
    // spinner may fill only 0 to frame - 1; a spinner drawn too low or cut from the wrong frame
    // shows up as ink outside its square.
    for (int y = boxRect.top(); y <= boxRect.bottom() - ScaleByDpi(4); ++y)
        for (int x = boxRect.left(); x <= boxRect.right(); ++x)
            if ((shot.pixel(x, y) & 0xFFFFFF) != (background & 0xFFFFFF))
                ink |= QRect(x, y, 1, 1);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_TRUE(spinner.contains(ink))
        << "spinner drawn over " << ink.top() << ".." << ink.bottom() << ", its place "
        << spinner.top() << ".." << spinner.bottom();
    // One pixel of slack allows for a frame whose ink has an odd width in an even square, or the
    // reverse.
    EXPECT_LE(std::abs(ink.center().x() - spinner.center().x()), 1);
    // Half the progress should fill half the box. With a box 36 wide, columns 1 and 17 are filled
    // and column 27 is not. Masking with 0xFFFFFF leaves alpha out of the comparison.
    auto isBar = [&](int x) { return (shot.pixel(x, barY) & 0xFFFFFF) == (bar & 0xFFFFFF); };
    EXPECT_TRUE(isBar(boxRect.left() + 1));
    EXPECT_TRUE(isBar(boxRect.left() + box.width() / 2 - 1));
    EXPECT_FALSE(isBar(boxRect.left() + box.width() * 3 / 4));
    EXPECT_TRUE(isBar(boxRect.right())); // the bar's frame

    EXPECT_FALSE(strip->Animating());
    strip->StartAnimation();
    EXPECT_TRUE(strip->Animating());
    // The frame number is compared only for change, so the test does not depend on where the
    // animation starts or how many frames it has.
    const int32_t before = strip->AnimFrame();
    strip->AnimTick();
    EXPECT_NE(strip->AnimFrame(), before);
    strip->StopAnimation();
    EXPECT_FALSE(strip->Animating());
}

// WCAG's relative luminance of a colour and the contrast ratio of two colours.
double Luminance(QRgb color)
{
    // Turns a channel of 0 to 255 into linear light. Values up to 10 take the straight branch (10
    // / 255 is 0.0392), from 11 on the power curve. The weights below add up to 1, so white comes
    // out as 1 and black as 0.
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(color)) + 0.7152 * channel(qGreen(color)) +
           0.0722 * channel(qBlue(color));
}

// The order of the arguments does not matter, as the lighter colour goes on top. The 0.05 keeps
// black from dividing by zero: white against black gives 1.05 / 0.05 = 21, a colour against itself
// 1.
double Contrast(QRgb a, QRgb b)
{
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strip on a screen of a given DPI: the controller loads the skin at it.
class AttachmentStripLook : public ComposerFixture, public ::testing::WithParamInterface<int32_t>
{
protected:
    // The DPI has to be in place and the cached scale dropped before the base class builds the
    // controller and the widgets, or they would be sized for the previous screen.
    void SetUp() override
    {
        SetScreenPixelsPerInch(GetParam());
        ClearDpiCache();
        ComposerFixture::SetUp();
    }

    // The reverse order of SetUp: the widgets go while their own DPI still applies, then 96 comes
    // back so that later tests in the same process do not inherit this scale.
    void TearDown() override
    {
        ComposerFixture::TearDown();
        SetScreenPixelsPerInch(96);
        ClearDpiCache();
    }
};

// The forwarded-messages count stands clear of its arrow in a colour that reads on the cell,
// and the frame of an upload that failed is told from a normal one at a glance.
TEST_P(AttachmentStripLook, TheCountReadsBesideItsArrowAndAFailedCellStandsOut)
{
    TAttachMan &man = *Exchanger->AttachMan;
    man.AddFiles(kAnna, {MakeFile("a.txt"), MakeFile("b.txt")});
    // The fixture stores only toForward. The other six ids just bring the count to 7.
    for (int64_t i = 0; i < 7; ++i)
        ASSERT_TRUE(man.AddForward(kAnna, toForward + i));
    Open(kAnna);
    strip->UpdateStrip();
    const TPeerAttaches &entry = *man.FindPeer(kAnna);
    ASSERT_EQ(entry.Attaches.size(), 2u);
    man.SetState(kAnna, entry.Attaches[0].Id, kAttachFailed);
    man.SetState(kAnna, entry.Attaches[1].Id, kAttachReady);
    const QImage shot = strip->List()->grab().toImage();
    const QString review = QDir::current().filePath(QStringLiteral("review"));
    QDir().mkpath(review);
    shot.save(review + QStringLiteral("/attachment_strip_%1dpi.png").arg(GetParam()));

    const QRgb background = ToQRgb(MirnSkin->EditorPanelBackground);
    const int32_t w = StripCellWidth();
    // Inside the forwards cell's frame, the rows that hold anything: two bands, the arrow and
    // then the count, with clear rows between them.
    const QRect inner = QRect(0, 0, w, ScaleByDpi(64))
                            .adjusted(ScaleByDpi(5), ScaleByDpi(2), -ScaleByDpi(5), -ScaleByDpi(2));
    // Darkest starts as white, so the first darker pixel of a band replaces it.
    struct Band {
        int Top = 0;
        int Bottom = 0;
        QRgb Darkest = 0xFFFFFFFF;
    };
    std::vector<Band> bands;
    bool inBand = false;
    // A row with ink either continues the band of the row above or, if that row was clear, opens a
    // new one at its first inked pixel. Ink in rows 4 to 6 and 8 to 9 gives the bands 4..6 and
    // 8..9. A count touching the arrow would merge both into one band.
    for (int y = inner.top(); y <= inner.bottom(); ++y) {
        bool inked = false;
        for (int x = inner.left(); x <= inner.right(); ++x) {
            const QRgb pixel = shot.pixel(x, y);
            if ((pixel & 0xFFFFFF) == (background & 0xFFFFFF))
                continue;
            if (!inBand)
                bands.push_back({y, y});
            inBand = inked = true;
            Band &band = bands.back();
            band.Bottom = y;
            if (Luminance(pixel) < Luminance(band.Darkest))
                band.Darkest = pixel;
        }
        inBand = inked;
    }
    ASSERT_EQ(bands.size(), 2u) << "the count is drawn over the arrow";
    EXPECT_GT(bands[1].Top, bands[0].Bottom + 1);
    const QRgb count = ToQRgb(MirnSkin->AttachCountText);
    // Smoothed edges blend the text colour with the background, so the darkest pixel of the band
    // is the closest to the pure text colour. The sum of 30 over three channels allows for digits
    // too thin to reach it fully.
    EXPECT_LE(std::abs(qRed(bands[1].Darkest) - qRed(count)) +
                  std::abs(qGreen(bands[1].Darkest) - qGreen(count)) +
                  std::abs(qBlue(bands[1].Darkest) - qBlue(count)),
              30);
    // 4.5 is WCAG's minimum contrast for normal text; the 3.0 used for the frames is its minimum
    // for graphical parts.
    EXPECT_GE(Contrast(bands[1].Darkest, background), 4.5);

    // The frames, halfway down the left side of the failed and of the ready cell.
    const int frameX = ScaleByDpi(3) + ScaleByDpi(1);
    const int midY = ScaleByDpi(32);
    const QRgb failed = shot.pixel(w + frameX, midY);
    const QRgb ready = shot.pixel(2 * w + frameX, midY);
    EXPECT_EQ(failed & 0xFFFFFF, ToQRgb(MirnSkin->AttachFailedFrame) & 0xFFFFFF);
    EXPECT_EQ(ready & 0xFFFFFF, ToQRgb(MirnSkin->AttachCellBackground) & 0xFFFFFF);
    EXPECT_GE(Contrast(failed, ready), 3.0);
    EXPECT_GE(Contrast(failed, background), 3.0);
}

// Runs the test at scale 1 and at scale 2, where an unscaled offset would break the layout.
INSTANTIATE_TEST_SUITE_P(Dpi, AttachmentStripLook, ::testing::Values(96, 192));

// The editor's menu commands, picked through the menu as the user would.
TEST_F(AttachmentStrip, EditorMenuCommandsWorkOnTheComposer)
{
    Open(kAnna);
    QTest::keyClicks(&Editor(), QStringLiteral("abc"));
    int32_t choice = 0;
    std::vector<bool> enabled;
    SetMenuChooser([&](QMenu &menu, const QPoint &) {
        enabled.clear();
        for (QAction *action : menu.actions()) {
            if (!action->isSeparator())
                enabled.push_back(action->isEnabled());
        }
        return choice;
    });
    // Sends the context menu event straight to the viewport, where the chooser answers with the
    // command. The command has taken effect when pick returns, so the checks follow without
    // waiting.
    auto pick = [&](int32_t command) {
        choice = command;
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                Editor().viewport()->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(Editor().viewport(), &event);
    };
    // The order matters: copy needs the selection and fills the clipboard, which is what later
    // lets paste be enabled and the deleted text be compared.
    pick(6); // select all
    EXPECT_TRUE(Editor().textCursor().hasSelection());
    pick(3); // copy
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("abc"));
    pick(5); // delete
    EXPECT_EQ(Text(), QString());
    // Undo, cut and copy, paste, delete and select all, by whether each can act.
    EXPECT_EQ(enabled, (std::vector<bool>{true, true, true, true, true, true}));
    pick(1); // undo
    EXPECT_EQ(Text(), QStringLiteral("abc"));
    pick(6);
    pick(2); // cut
    EXPECT_EQ(Text(), QString());
    pick(4); // paste
    EXPECT_EQ(Text(), QStringLiteral("abc"));
}

} // namespace
} // namespace torva::test
