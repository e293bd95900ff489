/*
 * Puts encoded photo files into the test profile's photo cache, lets the avatar code turn them
 * into three masked squares and checks the pixels that come back. AvatarWorker calls the job
 * function directly on the test's own thread, so a result is complete when Run returns.
 * AvatarQueue adds a manager on top, whose results come through OnDone while the test processes
 * events. The screen resolution, the skin and the WebP decoder are globals that a job depends on,
 * so a test sets them before it starts one. The derived fixtures set up after their base and tear
 * down before it.
 */
#include "avatar_fixture.h"
#include "controls/skin_manager.h"
#include "platform/webp_decoder.h"
#include "render/avatar_thread.h"
#include "render/avatars_man.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>
#include <webp/encode.h>

#include <QFile>
#include <QFileInfo>

using namespace torva::test;

namespace
{

// Lossless encoding keeps the alpha values exact, so a fully clear pixel is still fully clear once
// decoded.
QByteArray WebpBytes(const QImage &image)
{
    // ARGB32 holds straight alpha in a 32-bit word, which lies in memory as B, G, R, A on a
    // little-endian machine: the byte order the encoder takes.
    const QImage bgra = image.convertToFormat(QImage::Format_ARGB32);
    uint8_t *out = nullptr;
    const size_t size = WebPEncodeLosslessBGRA(bgra.constBits(), bgra.width(), bgra.height(),
                                               int(bgra.bytesPerLine()), &out);
    // The array takes a copy, so the encoder's buffer can be freed right after. A failed encode
    // has size 0 and gives an empty array.
    QByteArray bytes(reinterpret_cast<const char *>(out), qsizetype(size));
    WebPFree(out);
    return bytes;
}

// An opaque picture whose left half is fully transparent.
QImage HalfClear(int side)
{
    // The gradient comes as RGB32, which has no alpha to clear, hence the conversion before pixels
    // are set to 0.
    QImage image = GradientPhoto(side, side).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side / 2; ++x)
            image.setPixel(x, y, 0);
    return image;
}

// Adds a loaded WebP decoder to the store and skin of the base fixture.
class AvatarWorker : public AvatarFixture
{
protected:
    void SetUp() override
    {
        AvatarFixture::SetUp();
        // The decoder is global and may already be there. It is published after loading has
        // succeeded, and ownDecoder_ remembers that this fixture made it, so TearDown leaves a
        // decoder from elsewhere alone.
        if (!WebpDecoder) {
            auto decoder = std::make_unique<TWebpDecoder>();
            ASSERT_TRUE(decoder->LoadDecoder());
            WebpDecoder = std::move(decoder);
            ownDecoder_ = true;
        }
    }

    void TearDown() override
    {
        if (ownDecoder_)
            WebpDecoder.reset();
        AvatarFixture::TearDown();
    }

    // The job for a photo file in the cache, done on this thread.
    static TAvatarResult Run(const QString &url)
    {
        TAvatarResult result;
        result.Job.Url = url;
        // The job reads its address from result.Job and puts the pictures into the same object;
        // the return value is stored beside them as Success.
        result.Success = TAvatarThread::DoJob(result);
        return result;
    }

    bool ownDecoder_ = false;
};

// Cut corners are clear, the centre keeps the photo's own alpha.
void ExpectShape(const Bitmap &picture, int side, const char *what)
{
    // A failed ASSERT ends this helper and not the calling test. The size is asserted before the
    // corners are read, because the coordinates are derived from it.
    SCOPED_TRACE(what);
    ASSERT_EQ(picture.pixelFormat(), pf32bit);
    ASSERT_EQ(picture.width(), side);
    ASSERT_EQ(picture.height(), side);
    const int last = side - 1;
    // The whole pixel must be 0, not just its alpha: a premultiplied pixel that is fully clear has
    // no colour left.
    for (auto [x, y] : {std::pair{0, 0}, {last, 0}, {0, last}, {last, last}})
        EXPECT_EQ(PixelAt(picture, x, y), 0u) << x << "," << y;
}

// Runs one job per source format and size, at the DPI class of the case, and expects the same
// three shapes whatever the source was.
TEST_F(AvatarWorker, MakesThreeMaskedSquaresOfTheDpiClassFromAnyPhoto)
{
    struct Case {
        const char *name;
        QByteArray data;
        int step;
        bool clearLeft; // the photo's transparent left half stays transparent
    };
    // An indexed image makes the PNG writer store palette entries, so the decoder has to expand
    // them to 32 bits.
    QImage palette = GradientPhoto(60, 60).convertToFormat(QImage::Format_Indexed8);
    const Case cases[] = {
        {"JPEG 100 at 96 dpi", JpegBytes(GradientPhoto(100, 100)), 0, false},
        {"JPEG 100 above 144 dpi", JpegBytes(GradientPhoto(100, 100)), 3, false},
        {"JPEG 200 x 150 at 96 dpi", JpegBytes(GradientPhoto(200, 150)), 0, false},
        {"small JPEG is enlarged", JpegBytes(GradientPhoto(40, 40)), 0, false},
        {"tiny PNG", PngBytes(GradientPhoto(1, 1)), 1, false},
        {"huge PNG", PngBytes(GradientPhoto(3000, 2000)), 2, false},
        {"8-bit PNG", PngBytes(palette), 0, false},
        {"PNG with a clear half", PngBytes(HalfClear(100)), 0, true},
        {"WebP with a clear half", WebpBytes(HalfClear(80)), 3, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UseDpiClass(c.step);
        // The case name gives each photo its own cache file. The address ends in .jpg for PNG and
        // WebP data too, so the extension says nothing about the format.
        const QString url = QString("https://pp.example/%1.jpg").arg(c.name);
        ASSERT_TRUE(SaveStreamToFile(GetPhotoCachePath(url), c.data));
        const TAvatarResult r = Run(url);
        ASSERT_TRUE(r.Success);
        EXPECT_EQ(r.DpiStep, c.step);
        ExpectShape(r.Big, kBigSides[c.step], "big");
        ExpectShape(r.Mid, kMidSides[c.step], "mid");
        ExpectShape(r.Small, kSmallSides[c.step], "small");
        // Both samples lie on the middle row, outside the corner squares, and well away from the
        // centre, where scaling blends the two halves. With side 50 they are x = 37 and x = 6 on
        // row 25; the clear half ends near x = 25.
        const int side = kBigSides[c.step];
        const int y = side / 2;
        const uint32_t right = PixelAt(r.Big, side * 3 / 4, y);
        EXPECT_EQ(right >> 24, 255u) << std::hex << right;
        const uint32_t left = PixelAt(r.Big, side / 8, y);
        EXPECT_EQ(left >> 24, c.clearLeft ? 0u : 255u) << std::hex << left;
    }
}

TEST_F(AvatarWorker, ScaledTranslucentPicturesStayValidPremultiplied)
{
    // Spline36's negative lobes across an edge from opaque black to translucent white make
    // colour outrun alpha.
    QImage edge(90, 90, QImage::Format_ARGB32);
    // Premultiplied, the left half is alpha 255 with colour 0 and the right half alpha 128 with
    // colour 128. Just right of the edge the filter overshoots both ways: alpha dips below 128
    // while colour rises above it, unless the result is clamped.
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 90; ++x)
            edge.setPixel(x, y, x < 45 ? 0xFF000000 : 0x80FFFFFF);
    const QString url = "https://pp.example/edge.png";
    ASSERT_TRUE(SaveStreamToFile(GetPhotoCachePath(url), PngBytes(edge)));
    const TAvatarResult r = Run(url);
    ASSERT_TRUE(r.Success);
    for (const Bitmap *b : {&r.Big, &r.Mid, &r.Small})
        for (int y = 0; y < b->height(); ++y)
            for (int x = 0; x < b->width(); ++x) {
                const uint32_t p = PixelAt(*b, x, y);
                const uint32_t a = p >> 24;
                ASSERT_LE((p >> 16) & 0xFF, a) << x << "," << y << " of " << b->width();
                ASSERT_LE(p & 0xFF, a);
            }
}

// The new alpha is the smaller of the old alpha and 255 minus the mask's, and colour shrinks in
// the same ratio. For {255, 200, 128} alpha becomes 127 and colour 200 * 127 / 255, rounded to
// 100. For {64, 64, 128} the limit of 127 is above 64, so nothing changes.
TEST_F(AvatarWorker, MaskScalesPremultipliedColourWithTheAlphaItCuts)
{
    struct Case {
        uint8_t alpha, colour, maskAlpha;
        uint8_t wantAlpha, wantColour;
    };
    const Case cases[] = {
        {255, 200, 0, 255, 200},   // kept
        {255, 200, 255, 0, 0},     // cut away
        {255, 200, 128, 127, 100}, // opaque, half cut
        {128, 100, 191, 64, 50},   // translucent: the ratio stays
        {64, 64, 128, 64, 64},     // already below the cut
    };
    for (const Case &c : cases) {
        Bitmap picture(1, 1, pf32bit);
        uint8_t *p = picture.scanLine(0);
        p[0] = p[1] = p[2] = c.colour;
        p[3] = c.alpha;
        Bitmap mask(3, 1, pf32bit);
        // The mask is three pixels wide and the rectangle begins at column 1, so the alpha that
        // counts is byte 3 of the second pixel.
        mask.scanLine(0)[4 + 3] = c.maskAlpha;
        TAvatarThread::CutByMask(picture, mask, QRect(1, 0, 1, 1));
        EXPECT_EQ(p[3], c.wantAlpha) << int(c.alpha) << "/" << int(c.maskAlpha);
        EXPECT_EQ(p[0], c.wantColour) << int(c.alpha) << "/" << int(c.maskAlpha);
        EXPECT_EQ(p[2], c.wantColour);
    }
}

TEST_F(AvatarWorker, RefusesBrokenAndOversizedFilesAndDeletesThem)
{
    QByteArray truncated = JpegBytes(GradientPhoto(100, 100));
    truncated.truncate(truncated.size() / 3);
    // The bound is not one of area: 5000 x 1 is refused here, while the 3000 x 2000 photo of the
    // earlier test is accepted.
    const struct {
        const char *name;
        QByteArray data; // empty: no file at all
        bool undecodable;
    } cases[] = {
        {"missing", {}, false},
        {"an error page", "<html><body>502 Bad Gateway</body></html>", true},
        {"a truncated JPEG", truncated, true},
        {"a header beyond the avatar bound", PngBytes(QImage(5000, 1, QImage::Format_RGB32)), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString url = QString("https://pp.example/%1").arg(c.name);
        const QString path = GetPhotoCachePath(url);
        if (!c.data.isEmpty()) {
            ASSERT_TRUE(SaveStreamToFile(path, c.data));
        }
        const TAvatarResult r = Run(url);
        EXPECT_FALSE(r.Success);
        // A missing file fails without being called undecodable, which keeps "not there yet" apart
        // from "there but useless". In the other cases the job itself must have removed the file.
        EXPECT_EQ(r.Undecodable, c.undecodable);
        EXPECT_FALSE(QFileInfo::exists(path));
    }
}

// The masks of the program's own skin have the avatar sides of each class.
TEST_F(AvatarWorker, RoundMasksOfTheDefaultSkinAtEveryDpiClass)
{
    // With the fixture's skin dropped first, the masks read below come from the skin loaded here.
    MirnSkin = nullptr;
    TSkinMan skins;
    ASSERT_TRUE(skins.FindSkins());
    ASSERT_TRUE(skins.LoadSkin("Velto.uis"));
    const QString url = "https://pp.example/round.jpg";
    ASSERT_TRUE(SaveStreamToFile(GetPhotoCachePath(url), JpegBytes(GradientPhoto(100, 100))));
    for (int step = 0; step < 4; ++step) {
        SCOPED_TRACE(step);
        UseDpiClass(step);
        const TAvatarResult r = Run(url);
        ASSERT_TRUE(r.Success);
        const TSkinRect *masks[] = {&MirnSkin->AvatarMaskBig, &MirnSkin->AvatarMaskMid,
                                    &MirnSkin->AvatarMaskSmall};
        const Bitmap *pictures[] = {&r.Big, &r.Mid, &r.Small};
        for (int i = 0; i < 3; ++i) {
            // The expected side is taken from the skin's own mask rectangle; the job must have
            // chosen the same DPI step for its pictures to match.
            const QRect mask = masks[i]->Rects[step];
            ExpectShape(*pictures[i], mask.width(), "size");
            EXPECT_EQ(mask.height(), mask.width());
            const int c = mask.width() / 2;
            EXPECT_EQ(PixelAt(*pictures[i], c, c) >> 24, 255u);
        }
    }
}

// Collects the peer and outcome of each reported job in the order of arrival.
class AvatarQueue : public AvatarWorker
{
protected:
    void SetUp() override
    {
        AvatarWorker::SetUp();
        man = std::make_unique<TAvatarsMan>();
        man->OnDone = [this](TAvatarsMan *, const TAvatarResult &r) {
            done.push_back({r.Job.PeerId, r.Success});
        };
    }
    void TearDown() override
    {
        // The manager goes first: its callback writes to done, which is declared after man and
        // would otherwise be destroyed before it, and the base TearDown takes away the skin and
        // decoder its jobs use.
        man.reset();
        AvatarWorker::TearDown();
    }

    std::unique_ptr<TAvatarsMan> man;
    std::vector<std::pair<int64_t, bool>> done;
};

TEST_F(AvatarQueue, DropsADuplicateOnlyWhileItWaits)
{
    AddPhoto(5, "https://pp.example/5.jpg", JpegBytes(GradientPhoto(100, 100)));
    AddPhoto(6, "https://pp.example/6.jpg");
    Put(User(7, "No", "Photo", 0));

    // The first job goes to the worker at once: it no longer counts as waiting.
    man->AddJob(5, 0, nullptr);
    EXPECT_TRUE(man->IsBusy());
    EXPECT_FALSE(man->IsQueued(5));
    man->AddJob(5, 0, nullptr);
    EXPECT_TRUE(man->IsQueued(5));
    man->AddJob(5, 0, nullptr);
    man->AddJob(7, 0, nullptr); // no photo address: no job
    man->AddJob(6, 0, nullptr); // no file: a failed job
    // The two waiting jobs are the second one for 5 and the one for 6. The third for 5 was a
    // duplicate of a waiting job, and 7 made none.
    EXPECT_EQ(man->QueuedCount(), 2u);

    ASSERT_TRUE(processEventsUntil([&] { return done.size() == 3; }));
    // Results keep the order of adding, and a failed job is reported like a successful one.
    EXPECT_EQ(done, (std::vector<std::pair<int64_t, bool>>{{5, true}, {5, true}, {6, false}}));
    EXPECT_FALSE(man->IsBusy());
}

TEST_F(AvatarQueue, ForgottenJobsAreNeverReported)
{
    const QString url = "https://pp.example/5.jpg";
    AddPhoto(5, url, JpegBytes(GradientPhoto(400, 400)));
    // The three peers share one address, so the file saved for 5 serves 6 and 7 as well.
    for (int64_t peer : {6, 7})
        AddPhoto(peer, url);
    for (int64_t peer : {5, 6, 7})
        man->AddJob(peer, 0, nullptr);
    // This also covers the job already under way: the worker finishes it, but its result is
    // dropped.
    man->ClearQueue();
    ASSERT_TRUE(processEventsUntil([&] { return !man->IsBusy(); }));
    // Gives a result that was posted late the chance to show up before done is checked.
    processEventsFor(50);
    EXPECT_TRUE(done.empty());

    // Destroyed with a job under way and jobs waiting: nothing is reported, nothing leaks.
    for (int64_t peer : {5, 6, 7})
        man->AddJob(peer, 0, nullptr);
    man.reset();
    processEventsFor(200);
    EXPECT_TRUE(done.empty());
}

} // namespace
