/*
 * Runs the avatar cache against a temporary skin, photo store and message log supplied by
 * AvatarFixture. A photo file is decoded by a worker, copied into shared atlases in three sizes,
 * and announced through the event loop; drawing then copies from the atlas area recorded in the
 * peer's slot. Because loading is asynchronous, tests wait for an announcement or for an idle
 * worker before looking at results. The polling tests add the download side, where pending photos
 * become requests on the global HttpsMan and finished files are handed back to the cache.
 */
#include "avatar_fixture.h"
#include "client/https_man.h"
#include "client/https_transport_curl.h"
#include "foundation/timers.h"
#include "platform/canvas.h"
#include "platform/png_image.h"
#include "render/avatars.h"
#include "support/event_loop.h"
#include "support/service_double.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

using namespace torva::test;

namespace
{

QImage Solid(int side, QRgb colour)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The colour in the middle of what DrawAvatar puts on a clear canvas, 0 when it drew nothing.
uint32_t DrawnCentre(const TVeltoAvatars &avatars, const TAvatarSlot *slot, uint8_t size = 0)
{
    // The 50 × 50 avatar sits 5 px inside the target, so the sampled pixel is near its middle,
    // well away from the cut corners. The inner scope ends the canvas before the pixel is read.
    Bitmap target(60, 60, pf32bit);
    {
        Canvas canvas(target);
        avatars.DrawAvatar(canvas, QRect(5, 5, 50, 50), slot, size, 255);
    }
    return PixelAt(target, 30, 30);
}

// Allows each of the four bytes, alpha included, to differ by up to 6, since JPEG coding and
// scaling shift colours slightly: 0xC0 matches 0xC6 but not 0xC7. The casts to int keep the
// difference from wrapping around when b is the larger.
bool Near(uint32_t a, uint32_t b)
{
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 6)
            return false;
    return true;
}

class AvatarCache : public AvatarFixture
{
protected:
    void SetUp() override
    {
        AvatarFixture::SetUp();
        // The cache is built on a reference to the timers, so they are created first and released
        // last. The members are declared in the same order, which gives the same result if
        // TearDown does not get to reset them.
        timers = std::make_unique<TMultiTimers>();
        avatars = std::make_unique<TVeltoAvatars>(*timers);
        // The placeholders are loaded in the background too; a test that started before the five
        // announcements could draw an empty one.
        ASSERT_TRUE(WaitTold(AM_DEFAULTAVATARSCHANGED, 0, 5));
    }

    void TearDown() override
    {
        avatars.reset();
        timers.reset();
        // These globals outlive the test: a slot pointer left here would point into the cache just
        // destroyed, and a session left ready would change the next test's polling.
        AccData.OwnAvatar = nullptr;
        VeltoWork.SessionReady = false;
        VeltoWork.SessionStart = 0;
        AvatarFixture::TearDown();
    }

    // Counts what has arrived since told was last cleared, so earlier announcements satisfy the
    // wait as well. To wait for a new one, pass the old count plus one, as Load does.
    bool WaitTold(uint32_t msg, int64_t peer, size_t count = 1)
    {
        return processEventsUntil([&] { return CountTold(msg, peer) >= count; });
    }

    // Loads the peer's photo file through the worker and waits until it is announced.
    TAvatarSlot *Load(int64_t peerId)
    {
        const size_t before = CountTold(AM_AVATARCHANGED, peerId);
        // RequestAvatar reads the file even when the peer already has a slot, whereas GetAvatar
        // would just return that slot. Tests that replace a photo depend on this.
        avatars->RequestAvatar(peerId);
        EXPECT_TRUE(WaitTold(AM_AVATARCHANGED, peerId, before + 1));
        return avatars->FindAvatar(peerId);
    }

    // Both parts are needed, because a job that has left the queue may still be running. Even then
    // its result may be waiting in the event loop, which is why tests process events a little
    // longer afterwards.
    bool Idle() const { return avatars->Man().QueuedCount() == 0 && !avatars->Man().IsBusy(); }

    bool Pending(int64_t peerId)
    {
        TPeerPhotoVK photo;
        return base->GetPeerPhoto(peerId, photo) && photo.PhotoChanged;
    }

    std::unique_ptr<TMultiTimers> timers;
    std::unique_ptr<TVeltoAvatars> avatars;
};

TEST_F(AvatarCache, PlaceholdersComeFromTheSkinElements)
{
    EXPECT_EQ(avatars->UserPlaceholder()->GetBigRect().size(), QSize(50, 50));
    EXPECT_TRUE(Near(DrawnCentre(*avatars, avatars->UserPlaceholder()), kUserColor));
    // The expected index is the peer's lowest two bits plus one: 2000000005 ends in 01 and gives
    // 2, and -5 ends in 11 and gives 4. The index starts at 1, hence the - 1 for the colour table.
    const struct {
        int64_t peer;
        int index;
    } cases[] = {{2000000005, 2}, {2000000004, 1}, {2000000007, 4}, {-5, 4}};
    for (const auto &c : cases) {
        EXPECT_EQ(TVeltoAvatars::PlaceholderIndex(c.peer), c.index) << c.peer;
        EXPECT_TRUE(Near(DrawnCentre(*avatars, avatars->GetChatPlaceholder(c.peer)),
                         kChatColors[c.index - 1]))
            << c.peer;
    }
}

TEST_F(AvatarCache, ReplacesInPlaceWhileTheSizeHoldsAndAnnouncesEachLoad)
{
    const QString url = "https://pp.example/5.jpg";
    AddPhoto(5, url, JpegBytes(Solid(100, 0xFFC00000)));
    // The first call finds no slot, returns null and queues the load itself, so callers draw a
    // placeholder until the announcement comes.
    EXPECT_EQ(avatars->GetAvatar(5), nullptr);
    ASSERT_TRUE(WaitTold(AM_AVATARCHANGED, 5));
    TAvatarSlot *slot = avatars->FindAvatar(5);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(avatars->GetAvatar(5), slot);
    EXPECT_EQ(slot->GetBigRect().size(), QSize(50, 50));
    EXPECT_EQ(slot->GetMidRect().size(), QSize(32, 32));
    EXPECT_EQ(slot->GetSmallRect().size(), QSize(25, 25));
    EXPECT_TRUE(Near(DrawnCentre(*avatars, slot), 0xFFC00000));
    const QRect big = slot->GetBigRect();

    // A new photo of the same size overwrites the same areas.
    ASSERT_TRUE(SaveStreamToFile(GetPhotoCachePath(url), JpegBytes(Solid(100, 0xFF0000C0))));
    EXPECT_EQ(Load(5), slot);
    EXPECT_EQ(slot->GetBigRect(), big);
    EXPECT_TRUE(Near(DrawnCentre(*avatars, slot), 0xFF0000C0));

    // Another DPI class gets areas of its own; the old class keeps its pictures.
    UseDpiClass(3);
    // The slot is known but has no area for this DPI class yet, so nothing is drawn until the
    // photo is loaded again.
    EXPECT_EQ(DrawnCentre(*avatars, slot), 0u);
    EXPECT_EQ(Load(5), slot);
    EXPECT_EQ(slot->GetBigRect().size(), QSize(100, 100));
    EXPECT_EQ(slot->Big[0], big);
}

TEST_F(AvatarCache, RemovedOrResetSlotsStayValidDrawNothingAndAreAnnounced)
{
    AddPhoto(5, "https://pp.example/5.jpg", JpegBytes(Solid(100, 0xFFC00000)));
    AddPhoto(6, "https://pp.example/6.jpg", JpegBytes(Solid(100, 0xFF00C000)));
    TAvatarSlot *held5 = Load(5);
    TAvatarSlot *held6 = Load(6);
    ASSERT_NE(held5, nullptr);
    ASSERT_NE(held6, nullptr);
    const QRect old5 = held5->GetBigRect();

    told.clear();
    avatars->RemoveAvatar(5);
    EXPECT_EQ(CountTold(AM_AVATARCHANGED, 5), 1u);
    EXPECT_EQ(avatars->FindAvatar(5), nullptr);
    // Removal empties the slot's areas but keeps the object alive, so a view still holding the
    // pointer draws nothing instead of another peer's picture.
    EXPECT_TRUE(held5->GetBigRect().isEmpty());
    EXPECT_EQ(DrawnCentre(*avatars, held5), 0u);
    // Loaded again, the peer gets new areas; the old ones are not handed out again.
    TAvatarSlot *again = Load(5);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, held5);
    EXPECT_FALSE(again->GetBigRect().intersects(old5));

    AccData.OwnAvatar = held6;
    told.clear();
    avatars->Reset();
    EXPECT_EQ(AccData.OwnAvatar, nullptr);
    // Peer 5 has had two slots, but held5 was already removed and announced, so Reset announces
    // the peer once.
    EXPECT_EQ(CountTold(AM_AVATARCHANGED, 5), 1u);
    EXPECT_EQ(CountTold(AM_AVATARCHANGED, 6), 1u);
    EXPECT_EQ(avatars->FindAvatar(6), nullptr);
    for (TAvatarSlot *held : {held5, again, held6})
        EXPECT_EQ(DrawnCentre(*avatars, held), 0u);
    // Reset empties the placeholders at once and reloads them in the background, so for a while
    // even they draw nothing.
    EXPECT_EQ(DrawnCentre(*avatars, avatars->UserPlaceholder()), 0u);
    ASSERT_TRUE(WaitTold(AM_DEFAULTAVATARSCHANGED, 0, 5));
    EXPECT_TRUE(Near(DrawnCentre(*avatars, avatars->UserPlaceholder()), kUserColor));
    EXPECT_EQ(DrawnCentre(*avatars, held6), 0u);
}

TEST_F(AvatarCache, ResetDropsJobsOfThePreviousAccount)
{
    AddPhoto(5, "https://pp.example/5.jpg", JpegBytes(Solid(400, 0xFFC00000)));
    AddPhoto(6, "https://pp.example/6.jpg", JpegBytes(Solid(100, 0xFF00C000)));
    avatars->GetAvatar(5);
    avatars->GetAvatar(6);
    avatars->Reset();
    ASSERT_TRUE(processEventsUntil([&] { return Idle(); }));
    // An idle worker may already have posted its result; these 50 ms give a stale one the chance
    // to show up before the checks below.
    processEventsFor(50);
    EXPECT_EQ(avatars->FindAvatar(5), nullptr);
    EXPECT_EQ(avatars->FindAvatar(6), nullptr);
    EXPECT_EQ(CountTold(AM_AVATARCHANGED, 5) + CountTold(AM_AVATARCHANGED, 6), 0u);
}

TEST_F(AvatarCache, AnUnusablePhotoIsNotLoadedAgainUntilAFreshDownload)
{
    const QString url = "https://pp.example/7.jpg";
    AddPhoto(7, url, "<html>503</html>");
    AddPhoto(8, "https://pp.example/8.jpg"); // not downloaded yet
    avatars->GetAvatar(7);
    avatars->GetAvatar(8);
    ASSERT_TRUE(
        processEventsUntil([&] { return Idle() && !QFileInfo::exists(GetPhotoCachePath(url)); }));
    processEventsFor(50);
    // The two failures part here. A file that cannot be decoded is deleted and not marked for
    // download, or the same bad data would be fetched over and over. A file that is absent marks
    // the photo as pending, so polling fetches it.
    EXPECT_FALSE(Pending(7));
    EXPECT_TRUE(Pending(8));
    EXPECT_EQ(avatars->GetAvatar(7), nullptr);
    EXPECT_TRUE(Idle());

    // A fresh download lifts the mark.
    ASSERT_TRUE(SaveStreamToFile(GetPhotoCachePath(url), JpegBytes(Solid(100, 0xFF00C000))));
    // Load goes through RequestAvatar, the call the download handler also makes; GetAvatar alone
    // would keep returning null for a marked peer.
    EXPECT_NE(Load(7), nullptr);
}

TEST_F(AvatarCache, DrawsTheAtlasOfTheSizeAtTheCurrentClass)
{
    AddPhoto(5, "https://pp.example/5.jpg", JpegBytes(GradientPhoto(100, 100)));
    const TAvatarSlot *slot = Load(5);
    ASSERT_NE(slot, nullptr);
    const struct {
        uint8_t size;
        QRect rect;
        uint8_t atlas;
    } cases[] = {{0, slot->GetBigRect(), 0},
                 {1, slot->GetMidRect(), 1},
                 {2, slot->GetSmallRect(), 2},
                 {9, slot->GetBigRect(), 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.size));
        const QRect r = c.rect;
        // The target has exactly the area's size, so nothing is scaled and the rows can be
        // compared byte for byte with the atlas. An unknown size such as 9 falls back to the big
        // picture.
        Bitmap target(r.width(), r.height(), pf32bit);
        {
            Canvas canvas(target);
            avatars->DrawAvatar(canvas, QRect(QPoint(0, 0), r.size()), slot, c.size, 255);
        }
        const TPhotoBitmap &atlas = avatars->Atlas(c.atlas);
        for (int y = 0; y < r.height(); ++y)
            ASSERT_EQ(0, std::memcmp(target.scanLine(y), atlas.scanLine(r.top() + y) + 4 * r.left(),
                                     size_t(r.width()) * 4))
                << "row " << y;
    }
    // Stretched to a larger place, it fills it but for the cut corners.
    Bitmap target(100, 100, pf32bit);
    {
        Canvas canvas(target);
        avatars->DrawAvatar(canvas, QRect(0, 0, 100, 100), slot, 2, 255);
    }
    EXPECT_EQ(PixelAt(target, 50, 50) >> 24, 255u);
    EXPECT_EQ(PixelAt(target, 1, 1), 0u);
    EXPECT_EQ(DrawnCentre(*avatars, nullptr), 0u);
    UseDpiClass(1);
    EXPECT_EQ(DrawnCentre(*avatars, slot), 0u);
}

TEST(PhotoAtlas, GrowsAcrossTheRowBreakKeepingEveryPicture)
{
    TPhotoBitmap atlas;
    std::vector<QRect> areas;
    for (int i = 0; i < 130; ++i) {
        Bitmap picture(100, 100, pf32bit);
        // Fills each picture with its own byte value, 1 to 130, so a picture that was moved,
        // overwritten or left blank when the atlas grew is noticed.
        std::memset(picture.bits(), i + 1, picture.byteCount());
        const QRect area = atlas.place(100, 100);
        ASSERT_FALSE(area.isEmpty());
        ASSERT_TRUE(atlas.put(area, picture));
        areas.push_back(area);
        // A picture may start just before the break and reach past it, so the atlas can be wider
        // than the break by up to one picture.
        EXPECT_LE(atlas.atlasWidth(), TPhotoBitmap::kRowBreak + 100);
    }
    EXPECT_EQ(areas.back().top(), 100);
    EXPECT_EQ(atlas.atlasHeight(), 200);
    for (int i = 0; i < 130; ++i)
        for (int y = areas[i].top(); y <= areas[i].bottom(); y += 33) {
            const uint8_t *row = atlas.scanLine(y) + 4 * areas[i].left();
            ASSERT_TRUE(std::all_of(row, row + 400, [i](uint8_t b) { return b == i + 1; }))
                << "picture " << i << " row " << y;
        }

    // An atlas that can't grow any more places nothing and keeps what it has.
    const QSize size(atlas.width(), atlas.height());
    // A picture 100 px high placed here would end 50 px past the largest side. The refusal must
    // come before the cursor or the bitmap changes.
    atlas.RowTop = kMaxPictureSide - 50;
    atlas.CursorX = TPhotoBitmap::kRowBreak + 1;
    EXPECT_TRUE(atlas.place(100, 100).isEmpty());
    EXPECT_EQ(QSize(atlas.width(), atlas.height()), size);
    EXPECT_EQ(atlas.CursorX, TPhotoBitmap::kRowBreak + 1);
}

TEST_F(AvatarCache, ToastPicturesPerKindOfPeer)
{
    const struct {
        int64_t peer;
        const char *key;
        QRgb colour;
    } cases[] = {
        {0, "com.torva.messenger", kLogoColor},
        {2000000005, "com.torva.messenger2", kChatColors[1]},
        {5, "com.torva.messengerTorva", kUserColor},
        {-5, "com.torva.messengerTorva", kUserColor},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.peer);
        const QString path = avatars->GetToastImage(c.peer);
        // The file name depends on the kind of peer, not on the peer: chats share one file per
        // placeholder index, and users and negative peers share another. Here -5 gets the user
        // picture, although its chat placeholder index would be 4.
        EXPECT_EQ(path, GetPhotoCachePath(c.key));
        QByteArray data;
        ASSERT_TRUE(LoadFileToStream(path, data));
        PngImage png;
        Bitmap picture;
        ASSERT_TRUE(png.load(data) && png.toBitmap(picture));
        EXPECT_EQ(picture.width(), 100);
        ASSERT_TRUE(picture.setPixelFormat(pf32bit));
        EXPECT_TRUE(Near(PixelAt(picture, 50, 50), c.colour));
    }
    // A file once written is used as it is.
    ASSERT_TRUE(SaveStreamToFile(GetPhotoCachePath("com.torva.messenger3"), "kept"));
    avatars->GetToastImage(2000000006);
    QByteArray kept;
    ASSERT_TRUE(LoadFileToStream(GetPhotoCachePath("com.torva.messenger3"), kept));
    EXPECT_EQ(kept, "kept");
}

TEST_F(AvatarCache, NoToastFileWithoutTheSkinPicture)
{
    UseSkin(AvatarSkinWriter(false));
    const QString path = avatars->GetToastImage(2000000004);
    // The path is returned even when no picture could be written, so a caller has to check that
    // the file exists.
    EXPECT_EQ(path, GetPhotoCachePath("com.torva.messenger1"));
    EXPECT_FALSE(QFileInfo::exists(path));
}

class AvatarPolling : public AvatarCache
{
protected:
    void SetUp() override
    {
        AvatarCache::SetUp();
        man = std::make_unique<THttpsMan>(std::make_unique<THttpsTransportCurl>(QByteArray()));
        HttpsMan = man.get();
    }
    void TearDown() override
    {
        // HttpsMan does not own the manager, so it is cleared before the manager is destroyed.
        HttpsMan = nullptr;
        man.reset();
        AvatarCache::TearDown();
    }

    // A user whose photo is waiting to be downloaded.
    void AddPending(int64_t peerId, const QString &url)
    {
        AddPhoto(peerId, url);
        ASSERT_TRUE(base->SetPhotoPending(peerId, nullptr, true));
    }

    std::unique_ptr<THttpsMan> man; // never started: requests stay queued
};

TEST_F(AvatarPolling, FivePhotosATickThenSlowerOnceQuiet)
{
    for (int64_t peer = 10; peer < 17; ++peer)
        AddPending(peer, QString("https://pp.example/%1.jpg").arg(peer));
    AddPending(17, "ftp://pp.example/17.jpg");
    const int64_t timer = avatars->PollTimer();

    avatars->StartPolling();
    EXPECT_TRUE(timers->IsEnabled(timer));
    EXPECT_EQ(timers->GetInterval(timer), 50u);
    avatars->PollPhotos();
    // Eight photos are pending. The first tick queues five; the second queues the other two https
    // ones and clears the mark of the ftp one, which can't be requested. Peer 16 stays pending, as
    // queuing a request is not yet a download.
    EXPECT_EQ(man->QueuedCount(), 5u);
    EXPECT_EQ(timers->GetInterval(timer), 1000u);
    avatars->PollPhotos();
    EXPECT_EQ(man->QueuedCount(), 7u);
    EXPECT_FALSE(Pending(17));
    EXPECT_TRUE(Pending(16));

    const struct {
        bool ready;
        int64_t readyFor;
        uint32_t interval;
        int32_t retry;
    } quiet[] = {{false, 500, 1000, 1}, {true, 100, 1000, 1}, {true, 181, 20000, 20}};
    // Polling slows down only when the session is ready and has been for long enough: 100 seconds
    // is too short, 181 will do. The timer counts milliseconds and the retry interval seconds, so
    // 20000 goes with 20. The queue stays at 7 because photos already requested are not queued
    // twice.
    for (const auto &q : quiet) {
        SCOPED_TRACE(q.readyFor);
        VeltoWork.SessionReady = q.ready;
        VeltoWork.SessionStart = now - q.readyFor;
        avatars->PollPhotos();
        EXPECT_EQ(man->QueuedCount(), 7u);
        EXPECT_EQ(timers->GetInterval(timer), q.interval);
        EXPECT_EQ(avatars->RetryInterval(), q.retry);
    }
    avatars->StopPolling();
    EXPECT_FALSE(timers->IsEnabled(timer));
}

// Downloads from the service double, as the controller hands them in.
TEST_F(AvatarPolling, DownloadedPhotosBecomeAvatarsAndBrokenOnesStop)
{
    ServiceDouble service;
    service.SetAccount({1, "Self", "", "", 1}, "l", "p", "t");
    ASSERT_TRUE(service.Start());
    service.AddPicture("ava20", JpegBytes(Solid(100, 0xFFC00000)).toStdString());
    service.AddPicture("ava21", "<html>error</html>");
    THttpsTransportSettings settings;
    settings.ConnectTo.append(service.ConnectTo());
    // Assigning the new manager destroys the old one, so the global pointer must not refer to it
    // meanwhile.
    HttpsMan = nullptr;
    // The transport is given the double's root certificate and a connection override, so requests
    // for the public host name end up at the double.
    man = std::make_unique<THttpsMan>(
        std::make_unique<THttpsTransportCurl>(service.RootsBlock(), settings));
    HttpsMan = man.get();
    man->OnImage = [this](THttpsMan *, int32_t tag, const THttpsError &error,
                          const TRequestInfo &req, Bitmap *) {
        if (tag != kImageAvatar || error.Code != 0 ||
            !QFileInfo::exists(GetPhotoCachePath(req.Url)))
            return;
        // Data1 carries the peer. The mark is cleared before the load is requested, so that a load
        // finding no file can set it again without being overruled here.
        base->SetPhotoPending(req.Data1, nullptr, false);
        avatars->RequestAvatar(req.Data1);
    };
    man->Start();
    const QString pics = "https://sun1.userapi.com/pics/";
    AddPending(20, pics + "ava20");
    AddPending(21, pics + "ava21");

    avatars->StartPolling();
    ASSERT_TRUE(WaitTold(AM_AVATARCHANGED, 20));
    EXPECT_TRUE(Near(DrawnCentre(*avatars, avatars->FindAvatar(20)), 0xFFC00000));
    // The broken picture downloads without error and fails only when decoded, so the wait covers
    // the whole path: one request made, worker idle, mark cleared and file deleted.
    ASSERT_TRUE(processEventsUntil([&] {
        return service.CallsOf("ava21").size() == 1 && Idle() && !Pending(21) &&
               !QFileInfo::exists(GetPhotoCachePath(pics + "ava21"));
    }));
    // Moves the clock well past the retry interval, so a photo still wanted would be requested
    // again on this tick. The 200 ms below give such a request time to reach the service.
    now += 100;
    avatars->PollPhotos();
    EXPECT_EQ(avatars->GetAvatar(21), nullptr);
    processEventsFor(200);
    EXPECT_EQ(service.CallsOf("ava21").size(), 1u);
    EXPECT_EQ(avatars->FindAvatar(21), nullptr);
}

} // namespace
