/*
 * Tests the picture loader first, then the gallery that shows what it loads. Small builders write
 * real, damaged and oversized files into a temporary folder, or a gated decoder replaces the real
 * one so that a test decides when a file finishes. Decoding runs off the test's thread, while
 * results reach the OnLoaded handlers and the gallery's cells as the test processes events, so a
 * check on a result first waits with processEventsUntil. The gallery tests then read the rows, the
 * cell states and the painted pixels.
 */
#include "conversation/gallery.h"
#include "conversation/image_loader.h"

#include "platform/pixel_ops.h"
#include "support/event_loop.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace torva::test
{
namespace
{

// The output callback for giflib. UserData is the first argument given to EGifOpen, here the byte
// array. The whole length is returned because giflib takes a smaller count as a failed write.
int AppendGif(GifFileType *gif, const GifByteType *data, int length)
{
    static_cast<QByteArray *>(gif->UserData)->append(reinterpret_cast<const char *>(data), length);
    return length;
}

// A palette picture without transparency, one colour: it decodes to 8 bits.
QByteArray SolidGif(int width, int height)
{
    QByteArray out;
    int error = 0;
    GifFileType *gif = EGifOpen(&out, AppendGif, &error);
    // Two entries although one colour is drawn: giflib accepts only colour maps whose size is a
    // power of two. The row of zeros further down selects entry 0, the green that the painting
    // test looks for.
    GifColorType colors[2] = {{0, 200, 0}, {0, 0, 0}};
    ColorMapObject *map = GifMakeMapObject(2, colors);
    EGifPutScreenDesc(gif, width, height, 1, 0, map);
    EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr);
    std::vector<GifPixelType> row(size_t(width), 0);
    for (int y = 0; y < height; ++y)
        EGifPutLine(gif, row.data(), width);
    // Closing writes the trailer and frees gif, so out is complete only after this call. The map
    // is freed separately because giflib put its own copy into the screen description.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

// A one-bit PNG of Width × Height: a small file that states a picture of many pixels.
QByteArray MonoPng(int width, int height)
{
    // At one bit per pixel, 6000 × 5000 pixels take 750 bytes a row, and the uniform rows compress
    // to very little. A loader that looked at the file's size alone would not notice the
    // 30,000,000 pixels.
    QImage image(width, height, QImage::Format_Mono);
    image.fill(0);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return data;
}

// A temporary directory that is deleted together with this object, so it has to outlive any
// decoding of its files. The writing methods return the full path, which lets a test create a file
// right inside a list of cases.
class PictureFolder
{
public:
    PictureFolder() { EXPECT_TRUE(dir.isValid()); }

    QString Path(const QString &name) const { return dir.filePath(name); }

    QString Write(const QString &name, const QByteArray &content) const
    {
        // The file is closed, and its content flushed, when it goes out of scope, which is before
        // the caller can use the returned path.
        QFile file(Path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return Path(name);
    }

    QString Picture(const QString &name, int width, int height, QColor colour,
                    const char *format) const
    {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(colour);
        EXPECT_TRUE(image.save(Path(name), format));
        return Path(name);
    }

    QTemporaryDir dir;
};

// A decoder that holds each file until the test lets it go.
class GatedDecoder
{
public:
    // The returned function keeps a pointer to this gate, so the gate must live as long as a
    // decoding may still run. The tests declare it before the loader for that reason.
    TImageDecoder Decoder()
    {
        return [this](const QString &fileName, int32_t, ::Bitmap &bitmap) {
            std::unique_lock lock(mutex);
            // Recorded before the wait, so WaitStarted sees a file that is still held and not just
            // finished ones.
            started.push_back(fileName);
            changed.notify_all();
            // The variable open counts permits, and a file uses up one. Release(2) called in
            // advance therefore lets the next two files pass without stopping, and the third
            // waits.
            changed.wait(lock, [&] { return open > 0; });
            --open;
            // The permit is already spent here, and unwinding unlocks the mutex, so a throwing
            // file doesn't block the one after it.
            if (fileName.endsWith(QLatin1String("throw")))
                throw std::runtime_error("broken decoder");
            return bitmap.setFormatAndSize(pf24bit, 8, 8);
        };
    }
    void Release(int files)
    {
        std::lock_guard lock(mutex);
        open += files;
        changed.notify_all();
    }
    bool WaitStarted(size_t count)
    {
        // Counts the files that have entered the decoder, finished or not. After five seconds it
        // gives up and returns false, so a stuck worker fails the test instead of hanging it.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5),
                                [&] { return started.size() >= count; });
    }
    size_t StartedCount()
    {
        std::lock_guard lock(mutex);
        return started.size();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<QString> started;
    int open = 0;
};

// Plain values copied out of the report inside the handler, so the later checks don't depend on
// how long the loader keeps its TImageInfo.
struct Result {
    QString File;
    bool Loaded;
    int Width;
    int Height;
    TPixelFormat Format;
};

// Every kind of file a background folder may hold, reported once each and in order: pictures
// reduced to the square asked for, palette pictures as plain colour, broken files and pictures
// that state too many pixels as failures.
TEST(ImageLoader, ReportsEveryFileInOrderReducedToItsSquare)
{
    PictureFolder folder;
    struct Case {
        QString File;
        bool Loaded;
        int Width;
        int Height;
    };
    // With a side of 100, the 1200 × 800 and 300 × 900 pictures fill the square, while 40 × 60
    // already fits and is not enlarged. The 50 × 500 GIF is divided by 5 to 10 × 100. The last
    // PNGs bracket the pixel limit: 5000 × 5000 = 25,000,000 loads and 6000 × 5000 = 30,000,000
    // fails.
    const std::vector<Case> cases = {
        {folder.Picture("wide.jpg", 1200, 800, Qt::blue, "JPG"), true, 100, 100},
        {folder.Picture("tall.png", 300, 900, Qt::red, "PNG"), true, 100, 100},
        {folder.Picture("small.bmp", 40, 60, Qt::yellow, "BMP"), true, 40, 60},
        // A narrow portrait is scaled by its height, as the cell draws it.
        {folder.Write("palette.gif", SolidGif(50, 500)), true, 10, 100},
        {folder.Write("broken.jpg", QByteArray("\xFF\xD8\xFF\xE0 truncated", 15)), false, 0, 0},
        {folder.Write("text.png", QByteArray("not a picture at all")), false, 0, 0},
        {folder.Write("huge.png", MonoPng(6000, 5000)), false, 0, 0},
        {folder.Write("allowed.png", MonoPng(5000, 5000)), true, 100, 100},
        {folder.Path("missing.jpg"), false, 0, 0},
    };
    std::vector<Result> results;
    TImageLoader loader;
    loader.OnLoaded = [&](TImageLoader *, TImageInfo &info) {
        results.push_back({info.FileName, info.Loaded, info.Bitmap.width(), info.Bitmap.height(),
                           info.Bitmap.pixelFormat()});
    };
    for (const Case &c : cases)
        loader.Add(c.File, 100);
    ASSERT_TRUE(processEventsUntil([&] { return results.size() == cases.size(); }, 20000));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].File.toStdString());
        EXPECT_EQ(results[i].File, cases[i].File);
        EXPECT_EQ(results[i].Loaded, cases[i].Loaded);
        EXPECT_EQ(results[i].Width, cases[i].Width);
        EXPECT_EQ(results[i].Height, cases[i].Height);
        // Failed files have no meaningful format. For the GIF this shows that its 8-bit palette
        // picture was converted to plain colour.
        if (results[i].Loaded) {
            EXPECT_TRUE(results[i].Format == pf24bit || results[i].Format == pf32bit);
        }
    }
    EXPECT_FALSE(loader.IsBusy());
}

// A decoder that throws still gives a report, and the next file goes on.
TEST(ImageLoader, AFailingDecoderStillReports)
{
    GatedDecoder gate;
    // Both permits are given before the loader exists, so neither file waits and the throw is the
    // only disturbance.
    gate.Release(2);
    TImageLoader loader(gate.Decoder());
    std::vector<std::pair<QString, bool>> results;
    loader.OnLoaded = [&](TImageLoader *, TImageInfo &info) {
        results.emplace_back(info.FileName, info.Loaded);
    };
    loader.Add(QStringLiteral("first.throw"), 0);
    loader.Add(QStringLiteral("second.png"), 0);
    ASSERT_TRUE(processEventsUntil([&] { return results.size() == 2; }));
    EXPECT_EQ(results[0], std::make_pair(QStringLiteral("first.throw"), false));
    EXPECT_EQ(results[1], std::make_pair(QStringLiteral("second.png"), true));
}

// A file still waiting is decoded once, at the larger side.
TEST(ImageLoader, AFileWaitingTwiceIsDecodedOnce)
{
    GatedDecoder gate;
    TImageLoader loader(gate.Decoder());
    std::vector<int32_t> sides;
    loader.OnLoaded = [&](TImageLoader *, TImageInfo &info) { sides.push_back(info.ThumbSide); };
    loader.Add(QStringLiteral("a.png"), 100);
    loader.Add(QStringLiteral("b.png"), 100);
    // This joins the waiting b.png and raises its side from 100 to 160. The count of 1 leaves out
    // a.png, which the worker has already taken and the closed gate holds.
    loader.Add(QStringLiteral("b.png"), 160);
    EXPECT_EQ(loader.QueuedCount(), 1u);
    gate.Release(2);
    ASSERT_TRUE(processEventsUntil([&] { return sides.size() == 2; }));
    EXPECT_EQ(sides, (std::vector<int32_t>{100, 160}));
}

// Destroying the loader mid-decode waits for that file, reports nothing and drops the queue.
TEST(ImageLoader, DestroyedWhileDecodingWaitsAndReportsNothing)
{
    GatedDecoder gate;
    int reports = 0;
    auto loader = std::make_unique<TImageLoader>(gate.Decoder());
    loader->OnLoaded = [&](TImageLoader *, TImageInfo &) { ++reports; };
    loader->Add(QStringLiteral("a.png"), 0);
    loader->Add(QStringLiteral("b.png"), 0);
    loader->Add(QStringLiteral("c.png"), 0);
    // Without this wait the loader could be destroyed before a.png reached the decoder, and there
    // would be no running decoding to wait for.
    ASSERT_TRUE(gate.WaitStarted(1));
    // The reset below blocks this thread, so another one has to open the gate. It gives three
    // permits, not one: if the worker went on to b.png and c.png, they would run and show up in
    // StartedCount.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gate.Release(3);
    });
    const auto start = std::chrono::steady_clock::now();
    loader.reset();
    const auto waited = std::chrono::steady_clock::now() - start;
    releaser.join();
    // The bound is below the 100 ms sleep because the releasing thread may begin to sleep a little
    // before start is read.
    EXPECT_GE(waited, std::chrono::milliseconds(80));
    // Gives a report that was already posted the chance to arrive, so that a count of zero means
    // something.
    processEventsFor(100);
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(gate.StartedCount(), 1u);
}

// ---- the gallery ----

class GalleryFixture : public ::testing::Test
{
protected:
    // The viewer is 300 wide with three columns, which makes the cells 100 wide. Tests that need
    // control over the timing pass a gated decoder.
    void MakeGallery(TImageDecoder decode = TImageLoader::DecodeGalleryPicture)
    {
        container.resize(620, 520);
        container.show();
        gallery = std::make_unique<TVeltoGallery>(&container, 3, false, std::move(decode));
        gallery->Viewer()->setGeometry(0, 0, 300, 500);
        gallery->Viewer()->show();
    }

    void TearDown() override { gallery.reset(); }

    // The used cells' files, row by row; "-" for an empty cell.
    std::vector<std::vector<QString>> Rows() const
    {
        std::vector<std::vector<QString>> rows;
        TVeltoViewer *v = gallery->Viewer();
        for (TVirtualNode *n = v->GetFirst(); n; n = v->GetNext(n)) {
            std::vector<QString> row;
            for (const TThumbInfo &cell : TVeltoViewer::GetNodeData<TGalleryRow>(n)->Cells)
                row.push_back(cell.Used ? QFileInfo(cell.FileName).fileName()
                                        : QStringLiteral("-"));
            rows.push_back(row);
        }
        return rows;
    }

    // The file must already be in the gallery. The reference points into the row's own data, so
    // the tests look the cell up again after each change instead of keeping it.
    const TThumbInfo &Cell(const QString &file) const
    {
        TVirtualNode *row = nullptr;
        int column = -1;
        EXPECT_TRUE(gallery->FindFile(file, row, column));
        return TVeltoViewer::GetNodeData<TGalleryRow>(row)->Cells[size_t(column)];
    }

    // Needs both halves: no used cell still waits for its report, and the loader, where there is
    // one, has no work left.
    bool AllSettled() const
    {
        TVeltoViewer *v = gallery->Viewer();
        for (TVirtualNode *n = v->GetFirst(); n; n = v->GetNext(n))
            for (const TThumbInfo &cell : TVeltoViewer::GetNodeData<TGalleryRow>(n)->Cells)
                if (cell.Used && cell.LoadState == TThumbInfo::lsLoading)
                    return false;
        return !gallery->Loader() || !gallery->Loader()->IsBusy();
    }

    QImage Paint() const
    {
        TVeltoViewer *v = gallery->Viewer();
        QImage image(v->size(), QImage::Format_ARGB32_Premultiplied);
        // Starts fully transparent, so a spot the viewer doesn't paint can't pass for a colour.
        image.fill(0);
        v->render(&image);
        return image;
    }

    PictureFolder folder;
    QWidget container;
    std::unique_ptr<TVeltoGallery> gallery;
};

// Which files get a cell: sizes from 10 bytes to 2 MB, each file once, empty cells of the last
// row filled first, and rows started only below list index 200.
TEST_F(GalleryFixture, AddFilesPlacesEachAcceptableFileOnce)
{
    MakeGallery();
    const QString tiny = folder.Write("tiny", QByteArray(9, 'x'));
    const QString least = folder.Write("least", QByteArray(10, 'x'));
    const QString most = folder.Write("most", QByteArray(2097152, 'x'));
    const QString over = folder.Write("over", QByteArray(2097153, 'x'));
    // The limits are inclusive: 9 bytes is refused, 10 and 2 × 1024 × 1024 = 2,097,152 are taken,
    // and one byte more is refused. The content is no picture at all, so a cell is given before
    // anything is decoded.
    gallery->AddFiles({tiny, least, most, over, folder.Path("absent")});
    EXPECT_EQ(Rows(), (std::vector<std::vector<QString>>{{"least", "most", "-"}}));
    gallery->AddFiles({least, most});
    EXPECT_EQ(Rows().size(), 1u);
    gallery->AddFiles({folder.Write("next", QByteArray(20, 'x')), least});
    EXPECT_EQ(Rows(), (std::vector<std::vector<QString>>{{"least", "most", "next"}}));
    // The same file by another spelling of its path is the same file; another case is not.
    ASSERT_TRUE(QDir(folder.dir.path()).mkdir(QStringLiteral("sub")));
    gallery->AddFiles({folder.Path("sub/../least"), folder.Write("LEAST", QByteArray(10, 'x'))});
    EXPECT_EQ(Rows().size(), 2u);
    EXPECT_EQ(Rows()[1], (std::vector<QString>{"LEAST", "-", "-"}));

    gallery->Clear();
    QStringList many;
    for (int i = 0; i < 300; ++i)
        many << folder.Write(QStringLiteral("f%1").arg(i, 3, 10, QLatin1Char('0')),
                             QByteArray(12, 'x'));
    gallery->AddFiles(many);
    const auto rows = Rows();
    // Rows start at indices 0, 3, 6 and so on. The last start below 200 is 198, which gives 198 /
    // 3 + 1 = 67 rows. That row is still filled to its end, so 201 files are placed, up to f200.
    ASSERT_EQ(rows.size(), 67u);
    EXPECT_EQ(rows.front(), (std::vector<QString>{"f000", "f001", "f002"}));
    EXPECT_EQ(rows.back(), (std::vector<QString>{"f198", "f199", "f200"}));
    EXPECT_TRUE(processEventsUntil([&] { return AllSettled(); }, 20000));
}

// Cells fill as the worker reports, square, each picture cropped around its centre; a palette
// picture is drawn in its colour; a broken file stays a placeholder.
TEST_F(GalleryFixture, CellsShowTheirPicturesAsTheWorkerReports)
{
    MakeGallery();
    const QString blue = folder.Picture("blue.jpg", 400, 300, QColor(0, 0, 255), "JPG");
    const QString red = folder.Picture("red.png", 90, 600, QColor(255, 0, 0), "PNG");
    const QString green = folder.Write("green.gif", SolidGif(300, 300));
    const QString broken = folder.Write("broken.png", QByteArray("\x89PNG\r\n\x1a\n....", 12));
    gallery->AddFiles({blue, red, green, broken});
    // No events have been processed since AddFiles, so no report can have reached the cell yet.
    EXPECT_EQ(Cell(blue).LoadState, TThumbInfo::lsLoading);
    ASSERT_TRUE(processEventsUntil([&] { return AllSettled(); }, 20000));
    EXPECT_EQ(Cell(blue).LoadState, TThumbInfo::lsLoaded);
    EXPECT_EQ(Cell(green).LoadState, TThumbInfo::lsLoaded);
    EXPECT_EQ(Cell(broken).LoadState, TThumbInfo::lsFailed);

    TVeltoViewer *v = gallery->Viewer();
    const int side = gallery->CellSide();
    EXPECT_EQ(side, 100);
    EXPECT_EQ(v->NodeHeight(v->GetFirst()), side);
    const QImage image = Paint();
    const auto colourAt = [&](int row, int column) {
        return image.pixelColor(column * side + side / 2, row * side + side / 2);
    };
    // JPEG is lossy, so blue gets a tolerance. The PNG and the GIF keep their colours exactly and
    // are compared for equality.
    EXPECT_LT(std::abs(colourAt(0, 0).blue() - 255) + colourAt(0, 0).red(), 30);
    EXPECT_EQ(colourAt(0, 1), QColor(255, 0, 0));
    EXPECT_EQ(colourAt(0, 2), QColor(0, 200, 0));
    // The fourth file, index 3, falls in row 1, column 0. Its placeholder colour is compared with
    // the same blend of system colours.
    EXPECT_EQ(colourAt(1, 0), ToQColor(BlendColors(clBtnFace, clWindow, 100)));
    // Cells keep their reduced pictures only.
    EXPECT_LE(gallery->KeptBytes(), size_t(3 * side * side * 4));

    // Wider cells ask for larger pictures.
    v->setGeometry(0, 0, 600, 500);
    EXPECT_EQ(gallery->CellSide(), 200);
    EXPECT_EQ(v->NodeHeight(v->GetFirst()), 200);
    // The wanted side changes with the resize itself, before the larger picture arrives. The
    // broken file stays at 100 because a failed file is not asked for again.
    EXPECT_EQ(Cell(blue).ThumbSide, 200);
    EXPECT_EQ(Cell(broken).ThumbSide, 100);
    ASSERT_TRUE(processEventsUntil([&] { return Cell(blue).Bitmap.width() == 200; }, 20000));
    ASSERT_TRUE(processEventsUntil([&] { return AllSettled(); }, 20000));
    EXPECT_EQ(Cell(blue).Bitmap.height(), 200);
    EXPECT_EQ(Cell(red).Bitmap.height(), 200);
    EXPECT_LE(gallery->KeptBytes(), size_t(3 * 200 * 200 * 4));
}

// Only used cells take the focus; only a loaded cell is a choice, and not while the owner
// updates; a file that is not shown leaves no cell framed.
TEST_F(GalleryFixture, FocusFollowsTheCellRules)
{
    GatedDecoder gate;
    MakeGallery(gate.Decoder());
    const QString a = folder.Write("a", QByteArray(20, 'x'));
    const QString b = folder.Write("b", QByteArray(20, 'x'));
    std::vector<QString> chosen;
    gallery->OnSelect = [&](TVeltoGallery *, const TThumbInfo &cell) {
        chosen.push_back(QFileInfo(cell.FileName).fileName());
    };
    gallery->AddFiles({a, b});
    // One permit: a is loaded while b stays held in the decoder, which gives the test a loaded, a
    // loading and an empty cell in one row.
    gate.Release(1);
    ASSERT_TRUE(processEventsUntil([&] { return Cell(a).LoadState == TThumbInfo::lsLoaded; }));
    TVeltoViewer *v = gallery->Viewer();
    TVirtualNode *row = v->GetFirst();
    EXPECT_FALSE(v->FocusCell(row, 2));
    EXPECT_TRUE(v->FocusCell(row, 1));
    // The cell of b took the focus, but it is still loading, so OnSelect was not called.
    EXPECT_TRUE(chosen.empty());
    EXPECT_TRUE(v->FocusCell(row, 0));
    EXPECT_EQ(chosen, std::vector<QString>{"a"});
    gallery->Updating = true;
    // The focus goes to b and back, so that a is really entered anew. Without Updating, that would
    // report it a second time.
    v->FocusCell(row, 1);
    v->FocusCell(row, 0);
    gallery->Updating = false;
    EXPECT_EQ(chosen.size(), 1u);
    // Clicking an empty cell leaves the frame where it was.
    QTest::mouseClick(v, Qt::LeftButton, {}, QPoint(5 * gallery->CellSide() / 2, 10));
    // The click at x = 5 × 100 / 2 = 250 falls in the third cell, 200 to 299, which is empty.
    EXPECT_EQ(v->FocusedColumn(), 0);

    gallery->SelectFile(folder.Path("unknown"));
    EXPECT_EQ(v->FocusedColumn(), -1);
    EXPECT_EQ(v->OffsetY(), 0);
    // SelectFile frames b although it is still loading; being a choice and being framed are
    // separate.
    gallery->SelectFile(b);
    EXPECT_EQ(v->FocusedNode(), row);
    EXPECT_EQ(v->FocusedColumn(), 1);
    // Lets b finish while the gate still exists. The gate is local to this test and the gallery is
    // destroyed later, in TearDown, where a held decoding would be waited for.
    gate.Release(1);
    ASSERT_TRUE(processEventsUntil([&] { return AllSettled(); }));
}

} // namespace
} // namespace torva::test
