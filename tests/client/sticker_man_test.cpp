/*
 * Follows sticker packs from a parsed service answer to the picture requests they cause and the
 * messages the main window gets. The fixture replaces the global state the manager works with,
 * such as the clock, screen density, language and session flag, and restores or clears it
 * afterwards. Tests fill packs by hand or through TClientVK::Parse_Response, call the manager,
 * then read queued requests through sent() and window messages through toMain. Reading toMain
 * directly shows what was sent synchronously, while takeMain() first delivers posted messages too.
 */
#include "client/sticker_man.h"

#include "client/client_vk.h"
#include "foundation/lang_strings.h"
#include "foundation/message_bus.h"
#include "foundation/message_records.h"
#include "foundation/service_records.h"
#include "foundation/time_utils.h"
#include "foundation/work_record.h"
#include "platform/dpi_scale.h"
#include "platform/message_target.h"
#include "platform/resource_pack.h"
#include "sent_requests.h"
#include "support/qt_printers.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

namespace
{

using Received = std::vector<std::pair<uint32_t, uint64_t>>;
using Sticker = TStickerInfo;

// A sticker manager with a clock, a screen density, a language file and a sign-in state the test
// sets, the requests it queues and a main window that records what it receives.
class StickerManTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The tests count in seconds and the clock source is fed a thousand times that, so
        // LastRefresh can be compared with now directly.
        SetClockSource([this] { return now * 1000; });
        savedPpi_ = ScreenPixelsPerInch();
        // Pins the density, so tests that don't set their own get "64.png" and "thumb_34.png" on
        // any machine.
        SetScreenPixelsPerInch(96);
        savedSession_ = VeltoWork.SessionReady;
        VeltoWork.SessionReady = true;
        savedMsgParam_ = VeltoWork.MsgParam;
        savedMsgPeer_ = VeltoWork.MsgPeer;
        savedUser_ = AccData.User;

        ASSERT_TRUE(dir_.isValid());
        ResourcePackWriter writer;
        // The manager takes the recent pack's title from the language file, so this text comes
        // back as that pack's Title.
        writer.addString(334, "Recent stickers");
        ASSERT_TRUE(writer.save(dir_.filePath("Test.uil")));
        lang_ = std::make_unique<TLangMan>(dir_.path());
        ASSERT_TRUE(lang_->LoadLanguage("Test.uil"));
        savedLang_ = LangMan;
        LangMan = lang_.get();

        mainWnd_ = std::make_unique<MessageTarget>([this](AppMessage &m) {
            if (IsOwnMessage(m.LParam))
                toMain.emplace_back(m.Msg, m.WParam);
            return int64_t(0);
        });
        VeltoWork.GetMainWnd = [this] { return mainWnd_->handle(); };
    }

    void TearDown() override
    {
        // The getter captures the fixture and reads mainWnd_, so it is removed before the window
        // is destroyed.
        VeltoWork.GetMainWnd = nullptr;
        mainWnd_.reset();
        AccData.User = savedUser_;
        AccData.GroupMember = false;
        LangMan = savedLang_;
        VeltoWork.MsgParam = savedMsgParam_;
        VeltoWork.MsgPeer = savedMsgPeer_;
        VeltoWork.SessionReady = savedSession_;
        SetScreenPixelsPerInch(savedPpi_);
        // Drops the clock lambda, which captures this fixture and must not be called after it is
        // gone.
        SetClockSource({});
    }

    // What the main window received, posted messages included.
    Received takeMain()
    {
        QCoreApplication::sendPostedEvents();
        return std::exchange(toMain, {});
    }

    std::vector<TRequestInfo> sent()
    {
        // Draining completes the requests it returns, so a second call lists just those queued
        // since the first.
        std::vector<TRequestInfo> list;
        for (const auto &s : requests.drain())
            list.push_back(s.Request);
        return list;
    }

    // Picture requests as (tag, Data1, address, flags, Data2), sorted: the workers may take them
    // in any order.
    using Image = std::tuple<int32_t, int64_t, QString, uint32_t, int64_t>;
    std::vector<Image> sentImages()
    {
        std::vector<Image> images;
        for (const TRequestInfo &r : sent()) {
            EXPECT_EQ(r.Kind, rkImage);
            images.emplace_back(r.Tag, r.Data1, r.Url, r.Flags, r.Data2);
        }
        // Tuples compare from the left, so the order is by tag, then pack id, then address.
        std::sort(images.begin(), images.end());
        return images;
    }

    // A pack with base addresses of its own name.
    TStickerPack &addPack(int32_t id, std::vector<TStickerInfo> stickers)
    {
        // An id that already exists yields the existing pack, whose addresses and stickers are
        // then overwritten. The reference stays good while packs are added, but not after Clear.
        TStickerPack &pack = *man.GetPackOrAdd(id);
        const QString name = QString::number(id);
        pack.BaseUrl = "https://t.example/" + name + "/";
        pack.StickersBaseUrl = "https://s.example/";
        pack.Stickers = std::move(stickers);
        return pack;
    }

    static std::vector<int32_t> ids(const TStickerPack &pack)
    {
        std::vector<int32_t> list;
        for (const TStickerInfo &s : pack.Stickers)
            list.push_back(s.Id);
        return list;
    }

    int64_t now = 1700000000;
    // Declared before man, so the request manager is installed before the sticker manager is built
    // and is destroyed after it.
    torva::test::SentRequests requests;
    TStickerMan man;
    Received toMain;

private:
    QTemporaryDir dir_;
    std::unique_ptr<TLangMan> lang_;
    TLangMan *savedLang_ = nullptr;
    std::unique_ptr<MessageTarget> mainWnd_;
    int32_t savedPpi_ = 96;
    bool savedSession_ = false;
    int64_t savedMsgParam_ = 0;
    int64_t savedMsgPeer_ = 0;
    TUserVK savedUser_;
};

TEST_F(StickerManTest, PacksAreFoundByIdAndStickersOutsideTheRecentPack)
{
    TStickerPack *recent = man.GetPackOrAdd(TStickerMan::kRecentPackId);
    ASSERT_NE(recent, nullptr);
    EXPECT_EQ(recent->Title, "Recent stickers");
    // Sticker 7 ends up in three packs and 9 in the recent one alone, which separates the lookup
    // cases below. The braces hold the id and the flags.
    recent->Stickers = {{7, 0}, {9, 0}};
    TStickerPack *first = man.GetPackOrAdd(3);
    first->Stickers = {{5, 0}, {7, 0}};
    EXPECT_TRUE(first->Title.isEmpty());
    // Packs handed out stay where they are while the list grows.
    for (int32_t id = 100; id < 200; ++id)
        man.GetPackOrAdd(id);
    TStickerPack *second = man.GetPackOrAdd(4);
    second->Stickers = {{7, 0}, {8, 0}};
    EXPECT_EQ(man.GetPackOrAdd(3), first);
    EXPECT_EQ(man.GetPackOrAdd(TStickerMan::kRecentPackId), recent);
    // The recent pack, pack 3, the hundred packs 100 to 199 and pack 4 make 103; asking again for
    // a known id adds nothing.
    EXPECT_EQ(man.Packs.size(), 103u);
    EXPECT_EQ(man.Packs.front().Id, TStickerMan::kRecentPackId);
    EXPECT_EQ(man.Packs.back().Id, 4);

    EXPECT_EQ(man.FindPack(4), second);
    EXPECT_EQ(man.FindPack(5), nullptr);
    EXPECT_EQ(TStickerMan::FindSticker(*second, 8), &second->Stickers[1]);
    EXPECT_EQ(TStickerMan::FindSticker(*second, 5), nullptr);
    // The search skips the recent pack and takes the first match in list order, so 7 gives pack 3
    // rather than pack 4, and 9, known only as recent, gives null.
    EXPECT_EQ(man.FindPackOfSticker(7), first);
    EXPECT_EQ(man.FindPackOfSticker(8), second);
    EXPECT_EQ(man.FindPackOfSticker(9), nullptr);
    EXPECT_EQ(man.FindPackOfSticker(1), nullptr);
}

TEST_F(StickerManTest, PictureAddressesFollowTheScreenDensity)
{
    struct Case {
        int32_t Ppi;
        const char *Picker;
        const char *Thumb;
        int32_t AttachSide;
    };
    // The rows sit on both sides of the steps, which come just above 96, 120 and 144. At 96 the
    // picker still uses 64.png and at 97 it uses 128.png, while the attachment side stays 256 up
    // to 120, is 352 up to 144 and 512 beyond.
    const Case cases[] = {
        {72, "64.png", "thumb_34.png", 256},   {96, "64.png", "thumb_34.png", 256},
        {97, "128.png", "thumb_44.png", 256},  {120, "128.png", "thumb_44.png", 256},
        {121, "128.png", "thumb_51.png", 352}, {144, "128.png", "thumb_51.png", 352},
        {145, "128.png", "thumb_68.png", 512}, {192, "128.png", "thumb_68.png", 512},
    };
    TStickerPack &pack = addPack(3, {{55, 0}});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Ppi);
        // The pack is not touched between rounds, so the addresses have to follow the density at
        // the time of the call.
        SetScreenPixelsPerInch(c.Ppi);
        EXPECT_EQ(TStickerMan::GetStickerUrl(pack, 55),
                  QString("https://s.example/55/") + c.Picker);
        EXPECT_EQ(TStickerMan::GetPackThumbUrl(pack), QString("https://t.example/3/") + c.Thumb);
        TAttachSticker attach;
        ASSERT_TRUE(man.MakeStickerAttach(55, attach));
        EXPECT_EQ(attach.Width, c.AttachSide);
        EXPECT_EQ(attach.Height, c.AttachSide);
    }
}

TEST_F(StickerManTest, AddressesAreEmptyWithoutABaseAddress)
{
    TStickerPack pack;
    pack.Id = 2;
    pack.Stickers = {{5, 0}};
    EXPECT_TRUE(TStickerMan::StickerBaseUrl(pack, 5).isEmpty());
    EXPECT_TRUE(TStickerMan::GetStickerUrl(pack, 5).isEmpty());
    EXPECT_TRUE(TStickerMan::GetPackThumbUrl(pack).isEmpty());
    // The two base addresses are independent: this one enables sticker addresses and leaves the
    // thumbnail empty. The base brings its own slash, so "s/" and 5 give "s/5/".
    pack.StickersBaseUrl = "s/";
    EXPECT_EQ(TStickerMan::StickerBaseUrl(pack, 5), "s/5/");
    EXPECT_TRUE(TStickerMan::GetPackThumbUrl(pack).isEmpty());
}

TEST_F(StickerManTest, StickerAttachmentNamesThePackAndEveryPictureSize)
{
    SetScreenPixelsPerInch(144);
    // Sticker 55 is in the recent pack and in pack 3, and the attachment has to name 3. Sticker 77
    // is in the recent pack alone.
    man.GetPackOrAdd(TStickerMan::kRecentPackId)->Stickers = {{77, 4}, {55, 4}};
    addPack(3, {{55, 0}});
    man.GetPackOrAdd(8)->Stickers = {{66, 0}}; // no base addresses

    TAttachSticker attach;
    ASSERT_TRUE(man.MakeStickerAttach(55, attach));
    TAttachSticker expected;
    expected.Id = 55;
    expected.ProductId = 3;
    // At 144 pixels per inch the attachment side is 352; the picture addresses below cover all
    // five sizes whatever the density.
    expected.Width = expected.Height = 352;
    expected.Photo64 = "https://s.example/55/64b.png";
    expected.Photo128 = "https://s.example/55/128b.png";
    expected.Photo256 = "https://s.example/55/256b.png";
    expected.Photo352 = "https://s.example/55/352b.png";
    expected.Photo512 = "https://s.example/55/512b.png";
    EXPECT_EQ(attach, expected);

    // attach still holds the addresses of sticker 55, so the empty fields show that old contents
    // are cleared. A pack without a base address still makes an attachment, just without pictures.
    ASSERT_TRUE(man.MakeStickerAttach(66, attach));
    EXPECT_EQ(attach.ProductId, 8);
    EXPECT_TRUE(attach.Photo64.isEmpty());
    EXPECT_TRUE(attach.Photo512.isEmpty());

    // Known only from the recent pack, which names no product the service would accept.
    EXPECT_FALSE(man.MakeStickerAttach(77, attach));
    // A refused sticker leaves a default attachment, not the data of sticker 66 from the call
    // before.
    EXPECT_EQ(attach, TAttachSticker());
    EXPECT_FALSE(man.MakeStickerAttach(12345, attach));
}

TEST_F(StickerManTest, AddRecentMovesToTheFrontAndKeepsForty)
{
    // Without a recent pack the call does nothing; it does not create one.
    man.AddRecent({1, 0});
    EXPECT_TRUE(man.Packs.empty());

    TStickerPack &recent = *man.GetPackOrAdd(TStickerMan::kRecentPackId);
    recent.Stickers = {{10, 4}, {11, 0}, {12, 4}, {13, 0}, {12, 4}};
    // The entry handed in may be the pack's own.
    man.AddRecent(recent.Stickers[2]);
    // Both entries with id 12 are removed before one goes to the front, so five entries become
    // four. The argument refers into the same vector, so its value has to be copied before the
    // removal.
    EXPECT_EQ(recent.Stickers, (std::vector<Sticker>{{12, 4}, {10, 4}, {11, 0}, {13, 0}}));
    man.AddRecent({14, 4});
    EXPECT_EQ(ids(recent), (std::vector<int32_t>{14, 12, 10, 11, 13}));

    recent.Stickers.clear();
    // Each id goes in at the front, so after the loop 40 is first and 1 is last.
    for (int32_t id = 1; id <= 40; ++id)
        man.AddRecent({id, 0});
    ASSERT_EQ(recent.Stickers.size(), 40u);
    EXPECT_EQ(recent.Stickers.front().Id, 40);
    EXPECT_EQ(recent.Stickers.back().Id, 1);
    // The list is full, so the new entry pushes out the oldest, 1, and 2 becomes the last.
    man.AddRecent({41, 4});
    ASSERT_EQ(recent.Stickers.size(), 40u);
    EXPECT_EQ(recent.Stickers.front(), (Sticker{41, 4}));
    EXPECT_EQ(recent.Stickers.back().Id, 2);
    // Moving an entry that is already listed does not change the count, so nothing is pushed out
    // and 2 stays last.
    man.AddRecent({20, 0});
    ASSERT_EQ(recent.Stickers.size(), 40u);
    EXPECT_EQ(ids(recent)[0], 20);
    EXPECT_EQ(ids(recent)[1], 41);
    EXPECT_EQ(recent.Stickers.back().Id, 2);
}

TEST_F(StickerManTest, RefreshIfOldAsksOnceTheLastLoadIsOverHalfAnHourOld)
{
    struct Case {
        const char *Name;
        bool SignedIn;
        int64_t LastRefresh;
        bool Asks;
    };
    // The limit is strict: an age of 1800 seconds is still fresh and 1801 is not. A load time in
    // the future counts as old, otherwise a clock set back would hold off the refresh until time
    // caught up. Signed out, nothing is asked even if nothing was ever loaded.
    const Case cases[] = {
        {"never loaded", true, 0, true},         {"just loaded", true, now, false},
        {"1800 s ago", true, now - 1800, false}, {"1801 s ago", true, now - 1801, true},
        {"signed out", false, 0, false},         {"clock set back", true, now + 3600, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        VeltoWork.SessionReady = c.SignedIn;
        man.LastRefresh = c.LastRefresh;
        man.RefreshIfOld();
        // Emptying the queue in each round keeps one case's request from being counted in the
        // next.
        const auto list = sent();
        if (c.Asks) {
            ASSERT_EQ(list.size(), 1u);
            EXPECT_EQ(list[0].Tag, 207);
        } else {
            EXPECT_TRUE(list.empty());
        }
    }
    man.LastRefresh = now;
    // With a load time of now the manager would stay silent; the reset makes the next check ask
    // again.
    man.ResetRefreshTime();
    VeltoWork.SessionReady = true;
    man.RefreshIfOld();
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(StickerManTest, LoadedPacksAskForTheirThumbnailsAndTellTheMainWindow)
{
    SetScreenPixelsPerInch(120);
    // Neither this pack nor pack 5 has a base address, so neither appears among the requests. Pack
    // 4 has no stickers but still gets its thumbnail.
    man.GetPackOrAdd(TStickerMan::kRecentPackId)->Stickers = {{1, 0}};
    addPack(3, {{2, 0}});
    man.GetPackOrAdd(5); // no thumbnail address
    addPack(4, {});

    man.PacksLoaded();
    // Sent, not posted: the window has it before the call returns.
    EXPECT_EQ(toMain, (Received{{AM_STICKERPACKSCHANGED, 0}}));
    // The load time is set by PacksLoaded itself, which is what keeps RefreshIfOld quiet
    // afterwards.
    EXPECT_EQ(man.LastRefresh, now);
    EXPECT_EQ(sentImages(), (std::vector<Image>{
                                {kImagePackIcon, 3, "https://t.example/3/thumb_44.png", 7u, 0},
                                {kImagePackIcon, 4, "https://t.example/4/thumb_44.png", 7u, 0},
                            }));
}

TEST_F(StickerManTest, ClearingWithNoticeForgetsTheLoadAndThePictures)
{
    Bitmap picture(2, 2, pf24bit);
    addPack(3, {{2, 0}});
    man.LastRefresh = now;
    ASSERT_TRUE(man.ImageCache.Add("https://s.example/2/64.png", picture));

    // Without notice just the packs go. The load time and the downloaded pictures stay, and the
    // window hears nothing.
    man.Clear(false);
    EXPECT_TRUE(man.Packs.empty());
    EXPECT_EQ(man.LastRefresh, now);
    EXPECT_EQ(man.ImageCache.Count(), 1u);
    EXPECT_TRUE(takeMain().empty());

    // The first Clear emptied the list, so a pack is needed again to show that the second one
    // removes it.
    addPack(3, {{2, 0}});
    man.Clear(true);
    EXPECT_TRUE(man.Packs.empty());
    // A load time of 0 counts as never loaded, so the next RefreshIfOld asks for the list again if
    // the user is signed in.
    EXPECT_EQ(man.LastRefresh, 0);
    EXPECT_EQ(man.ImageCache.Count(), 0u);
    EXPECT_EQ(takeMain(), (Received{{AM_STICKERPACKSCHANGED, 0}}));
}

TEST_F(StickerManTest, StickerPicturesAreAskedUntilTheyArrive)
{
    // Sticker 22 starts with flag 4 and is left out of the requests; 21 and 23 have no flags and
    // are asked for.
    TStickerPack &pack = addPack(3, {{21, 0}, {22, 4}, {23, 0}});
    man.RequestStickerImages(pack);
    EXPECT_EQ(sentImages(), (std::vector<Image>{
                                {kImageSticker, 3, "https://s.example/21/64.png", 15u, 21},
                                {kImageSticker, 3, "https://s.example/23/64.png", 15u, 23},
                            }));

    man.ImageLoaded(kImageSticker, 3, 21);
    // The flag is set by ImageLoaded, not by a request being finished: 21 is dropped from the next
    // round, while 23, whose request also completed, is asked for again.
    EXPECT_EQ(pack.Stickers[0].Flags, TStickerMan::kImageLoaded);
    // The message carries 0, so the pack and sticker ids are passed to the receiver through these
    // two fields.
    EXPECT_EQ(VeltoWork.MsgParam, 3);
    EXPECT_EQ(VeltoWork.MsgPeer, 21);
    EXPECT_EQ(toMain, (Received{{AM_STICKERLOADED, 0}}));
    toMain.clear();
    man.RequestStickerImages(pack);
    EXPECT_EQ(sentImages(), (std::vector<Image>{
                                {kImageSticker, 3, "https://s.example/23/64.png", 15u, 23},
                            }));

    // Sticker 23 is still missing its picture, but without a base address there is nothing to ask
    // for.
    pack.StickersBaseUrl.clear();
    man.RequestStickerImages(pack);
    EXPECT_TRUE(sent().empty());
}

TEST_F(StickerManTest, PictureArrivalsMarkOnlyWhatIsStillThere)
{
    TStickerPack &recent = *man.GetPackOrAdd(TStickerMan::kRecentPackId);
    recent.Stickers = {{21, 0}};
    TStickerPack &pack = addPack(3, {{21, 0}, {22, 0}});
    // Marker values: any arrival that wrongly reports a sticker would overwrite them.
    VeltoWork.MsgParam = 77;
    VeltoWork.MsgPeer = 78;

    // A thumbnail flags the pack and has its own message. It leaves MsgParam and MsgPeer alone, as
    // the first round of the loop below confirms.
    man.ImageLoaded(kImagePackIcon, 3, 0);
    EXPECT_EQ(pack.Flags, TStickerMan::kThumbLoaded);
    EXPECT_EQ(takeMain(), (Received{{AM_PACKICONLOADED, 0}}));

    struct Case {
        const char *Name;
        int32_t Tag;
        int32_t PackId;
        int64_t StickerId;
    };
    // Each row misses in one way. Cut to 32 bits, (1 << 32) + 22 would become 22, a sticker pack 3
    // does have, so the id must be compared at full width. Sticker 21 reported for the missing
    // pack 9 must not be looked up in another pack.
    const Case ignored[] = {
        {"sticker gone from its pack", kImageSticker, 3, 25},
        {"pack gone", kImageSticker, 9, 21},
        {"thumbnail of a pack gone", kImagePackIcon, 9, 0},
        {"id beyond 32 bits", kImageSticker, 3, (int64_t(1) << 32) + 22},
        {"other picture kind", kImagePreview, 3, 22},
    };
    const TStickerPack before = pack;
    for (const Case &c : ignored) {
        SCOPED_TRACE(c.Name);
        man.ImageLoaded(c.Tag, c.PackId, c.StickerId);
        EXPECT_EQ(pack, before);
        EXPECT_EQ(recent.Stickers, (std::vector<Sticker>{{21, 0}}));
        EXPECT_EQ(VeltoWork.MsgParam, 77);
        EXPECT_EQ(VeltoWork.MsgPeer, 78);
        EXPECT_TRUE(takeMain().empty());
    }

    // The recent pack's own copy is marked by its own request.
    man.ImageLoaded(kImageSticker, TStickerMan::kRecentPackId, 21);
    EXPECT_EQ(recent.Stickers[0].Flags, TStickerMan::kImageLoaded);
    // Pack 3 has its own copy of sticker 21, which stays unmarked: the flag belongs to the entry
    // in one pack, not to the sticker id.
    EXPECT_EQ(pack.Stickers[0].Flags, 0);
    EXPECT_EQ(VeltoWork.MsgParam, TStickerMan::kRecentPackId);
    EXPECT_EQ(takeMain(), (Received{{AM_STICKERLOADED, 0}}));
}

TEST_F(StickerManTest, StickerAnswerRebuildsThePacksThroughTheParser)
{
    TClientVK client;
    // The parser fills the manager through this pointer, so the checks below see the packs it
    // built.
    client.Stickers = &man;
    // Wraps the response in the service's envelope. A failed ASSERT_TRUE leaves just this lambda,
    // and the test goes on after the call.
    auto answer = [&client](int32_t methodId, const QByteArray &response) {
        int32_t code = 0;
        QString msg, redirect;
        ASSERT_TRUE(client.Parse_Response(methodId, "{\"response\": " + response + "}", code, msg,
                                          redirect, TRequestInfo(), nullptr));
    };
    // Pack 9 is not in the coming answer: the pack has to disappear while its cached picture
    // stays.
    addPack(9, {{90, 4}});
    Bitmap picture(2, 2, pf24bit);
    ASSERT_TRUE(man.ImageCache.Add("https://s.example/90/64.png", picture));

    // Sticker 12 is listed as recent and in pack 1, 31 as recent alone. Pack 2 has no address of
    // its own, so no thumbnail is requested for it.
    answer(207, R"({"recent": {"base_url": "https://s.example/", "sticker_ids": [12, 31]},
        "stickers": {"items": [
            {"id": 1, "title": "Cats", "base_url": "https://t.example/1/",
             "stickers": {"base_url": "https://s.example/", "sticker_ids": [11, 12]}},
            {"id": 2, "title": "Dogs",
             "stickers": {"base_url": "https://s.example/", "sticker_ids": [21]}}]}})");
    ASSERT_EQ(man.Packs.size(), 3u);
    EXPECT_EQ(man.Packs[0].Id, TStickerMan::kRecentPackId);
    EXPECT_EQ(man.Packs[0].Title, "Recent stickers");
    EXPECT_EQ(ids(man.Packs[0]), (std::vector<int32_t>{12, 31}));
    EXPECT_EQ(man.Packs[1].Title, "Cats");
    EXPECT_EQ(ids(man.Packs[2]), (std::vector<int32_t>{21}));
    EXPECT_EQ(man.LastRefresh, now);
    // The pictures already downloaded stay for the packs that come back.
    EXPECT_EQ(man.ImageCache.Count(), 1u);
    EXPECT_EQ(toMain, (Received{{AM_STICKERPACKSCHANGED, 0}}));
    EXPECT_EQ(sentImages(), (std::vector<Image>{
                                {kImagePackIcon, 1, "https://t.example/1/thumb_34.png", 7u, 0},
                            }));

    TAttachSticker attach;
    // Sticker 12 is also first in the recent pack, yet the product named is pack 1; 31 has no
    // other pack and is refused.
    ASSERT_TRUE(man.MakeStickerAttach(12, attach));
    EXPECT_EQ(attach.ProductId, 1);
    EXPECT_FALSE(man.MakeStickerAttach(31, attach));
    man.AddRecent({21, 0});
    EXPECT_EQ(ids(man.Packs[0]), (std::vector<int32_t>{21, 12, 31}));

    // Sent half an hour later inside the account answer, the list replaces the one before.
    now += 1801;
    man.RefreshIfOld();
    ASSERT_EQ(sent().size(), 1u);
    // This answer has no recent list, so the old recent pack goes too and pack 2 is all that
    // remains. Sticker 12 then belongs to no pack.
    answer(200, R"({"st": {"stickers": {"items": [{"id": 2, "title": "Dogs"}]}}})");
    ASSERT_EQ(man.Packs.size(), 1u);
    EXPECT_EQ(man.Packs[0].Id, 2);
    EXPECT_EQ(man.LastRefresh, now);
    EXPECT_FALSE(man.MakeStickerAttach(12, attach));
    // The answer renewed the load time, so nothing is asked. Pack 2 has no thumbnail address, so
    // no picture request is in the queue either.
    man.RefreshIfOld();
    EXPECT_TRUE(sent().empty());
}

} // namespace

TEST_F(StickerManTest, AnAnswerWithTooManyPacksOrStickersIsCutToItsBounds)
{
    TClientVK client;
    client.Stickers = &man;
    // Hides the fixture's ids() helper in this test. The list counts up from 1, so the entry at
    // position n has id n and the last one kept tells where the cut was made.
    QByteArray ids = "1";
    for (size_t i = 2; i <= kMaxPackStickers + 50; ++i)
        ids += "," + QByteArray::number(qulonglong(i));
    QByteArray items;
    // Pack 1 alone carries the overlong sticker list; the others hold the single sticker 7, which
    // keeps the answer small.
    for (size_t id = 1; id <= kMaxStickerPacks + 20; ++id) {
        items += (id > 1 ? "," : "") + QByteArray(R"({"id": )") +
                 QByteArray::number(qulonglong(id)) +
                 R"(, "stickers": {"base_url": "https://s.example/", "sticker_ids": [)" +
                 (id == 1 ? ids : QByteArray("7")) + "]}}";
    }
    int32_t code = 0;
    QString msg, redirect;
    // Too many entries are not a parse error: the call succeeds and the surplus is dropped.
    ASSERT_TRUE(
        client.Parse_Response(207,
                              R"({"response": {"recent": {"base_url": "", "sticker_ids": [)" + ids +
                                  R"(]}, "stickers": {"items": [)" + items + "]}}}",
                              code, msg, redirect, TRequestInfo(), nullptr));
    // The recent pack and the first packs of the answer, each with its first stickers.
    ASSERT_EQ(man.Packs.size(), kMaxStickerPacks + 1);
    // The recent pack is held to the same sticker limit, but it comes on top of the pack limit,
    // hence the + 1 above.
    EXPECT_EQ(man.Packs[0].Stickers.size(), kMaxPackStickers);
    EXPECT_EQ(man.Packs[1].Stickers.size(), kMaxPackStickers);
    EXPECT_EQ(man.Packs[1].Stickers.back().Id, int32_t(kMaxPackStickers));
    // Ids count up from 1 here too, so a last id equal to the limit shows that the surplus was cut
    // from the end.
    EXPECT_EQ(man.Packs.back().Id, int32_t(kMaxStickerPacks));
}
