#include "support/area_fixture.h"

#include "client/exchanger.h"
#include "client/user_cache.h"
#include "controls/mirn_button.h"
#include "controls/skin.h"
#include "conversation/dlg_info.h"
#include "foundation/display_format.h"
#include "foundation/dpi_metrics.h"
#include "foundation/lang_strings.h"
#include "foundation/time_utils.h"
#include "foundation/timers.h"
#include "foundation/vk_constants.h"
#include "platform/colors.h"
#include "platform/dpi_scale.h"
#include "store/base_sql.h"

#include <QTest>

namespace torva::test
{
namespace
{

constexpr int64_t kChatId = 5;
constexpr int64_t kChatPeer = ChatPeerBase + kChatId;
constexpr int64_t kIvan = 201;
constexpr int64_t kCommunity = -300;

class DlgInfoFixture : public AreaFixture
{
protected:
    void SetUp() override
    {
        AreaFixture::SetUp();
        savedSelf = AccData.User.Id;
        AccData.User.Id = kSelf;
        hostWidget.resize(800, 100);
        panel = NewPanel(nullptr, 800, 56);
        info = new TMirnButton(panel);
        info->resize(34, 34);
        info->SetAlign(alRight);
        info->SetAlignWithMargins(true);
        info->SetMargins({0, 11, 12, 11});
        del = NewCustom(100);
        reply = NewCustom(100);
        fwd = NewCustom(100);
        cancel = NewCustom(30);
        header = std::make_unique<TDlgInfoHelper>(panel, info, del, reply, fwd, cancel);
        hostWidget.show();
    }

    void TearDown() override
    {
        header.reset();
        AccData.User.Id = savedSelf;
        AreaFixture::TearDown();
    }

    TMirnButton *NewCustom(int width)
    {
        auto *button = new TMirnButton(panel);
        button->resize(width, 30);
        button->SetAlign(alCustom);
        return button;
    }

    static TUserVK User(int64_t id, const char *first, const char *last)
    {
        TUserVK user;
        user.Id = id;
        user.FirstName = QString::fromUtf8(first);
        user.LastName = QString::fromUtf8(last);
        return user;
    }

    // A user the store and the user cache know, online or not.
    void KnowUser(const TUserVK &user, bool online)
    {
        TUserVK stored = user;
        ASSERT_TRUE(BaseSQL->SetUser(user.Id, stored, true));
        TOnlineInfo presence;
        presence.Online = online;
        Exchanger->UserCache->PutUserOnline(user, presence);
    }

    // A chat of the own user and the given members, as the store keeps it.
    void StoreChat(const std::vector<int64_t> &members, int32_t flags)
    {
        TChatVK chat;
        chat.ChatId = kChatId;
        chat.Title = QStringLiteral("Team");
        chat.Flags = flags;
        chat.Users.push_back({kSelf, kSelf, {}});
        for (int64_t id : members)
            chat.Users.push_back({id, kSelf, {}});
        ASSERT_TRUE(BaseSQL->SetChat(kChatId, chat));
    }

    void Typing(int64_t userId, int64_t peerId)
    {
        Exchanger->UserCache->SetTyping(userId, {peerId, 5});
    }

    TUserCacheItem Cached(int64_t userId)
    {
        TUserCacheItem item;
        Exchanger->UserCache->TryGet(userId, item, false);
        return item;
    }

    int64_t savedSelf = 0;
    TMirnPanel *panel = nullptr;
    TMirnButton *info = nullptr;
    TMirnButton *del = nullptr;
    TMirnButton *reply = nullptr;
    TMirnButton *fwd = nullptr;
    TMirnButton *cancel = nullptr;
    std::unique_ptr<TDlgInfoHelper> header;
};

// A user: online state, then "typing" while the user types here; a user the cache does not know
// has no second line.
TEST_F(DlgInfoFixture, AUserShowsPresenceAndTyping)
{
    KnowUser(User(kIvan, "Ivan", "Petrov"), true);
    header->SetPeer(kIvan, false);
    EXPECT_EQ(header->SecondLine(), FormatPeerStatus(Cached(kIvan)));
    EXPECT_FALSE(header->SecondLine().isEmpty());
    Typing(kIvan, kChatPeer);
    EXPECT_EQ(header->SecondLine(), FormatPeerStatus(Cached(kIvan)))
        << "typing elsewhere is not shown here";
    Typing(kIvan, kIvan);
    EXPECT_EQ(header->SecondLine(), LangText(211));
    EXPECT_EQ(header->Layout().Slots, 0);
    panel->grab();

    TUserVK stranger = User(202, "Olga", "Sidorova");
    ASSERT_TRUE(BaseSQL->SetUser(202, stranger, true));
    header->SetPeer(202, false);
    EXPECT_TRUE(header->SecondLine().isEmpty());
}

// A chat of three members shows the two others and a member count of three; members typing
// here are named, two of the same first name by the initials of their last names.
TEST_F(DlgInfoFixture, AChatShowsItsMembersAndWhoIsTyping)
{
    KnowUser(User(kIvan, "Anna", "Ivanova"), true);
    KnowUser(User(202, "Anna", "Petrova"), false);
    StoreChat({kIvan, 202}, kChatFullInfoRead);
    header->SetPeer(kChatPeer, false);
    ASSERT_EQ(header->Members().size(), 2u);
    EXPECT_EQ(header->Members()[0].UserId, kIvan);
    EXPECT_EQ(header->Layout().Slots, 2);
    EXPECT_EQ(header->SecondLine(), PluralText(3, LangText(165)));

    Typing(kIvan, kChatPeer);
    EXPECT_EQ(header->SecondLine(), LangMan->GetStringFmtS(212, QStringLiteral("Anna I.")));
    Typing(202, kChatPeer);
    EXPECT_EQ(header->SecondLine(),
              LangMan->GetStringFmtS(213, QStringLiteral("Anna I., Anna P.")));
    panel->grab();
}

// What the second line of a chat says when the member list is unknown or the user is out.
TEST_F(DlgInfoFixture, AChatTheUserLeftSaysSo)
{
    const std::pair<int32_t, uint16_t> cases[] = {{0, 166},
                                                  {kChatFullInfoRead | kChatUserKicked, 168},
                                                  {kChatFullInfoRead | kChatUserLeft, 169}};
    for (const auto &[flags, text] : cases) {
        SCOPED_TRACE(flags);
        StoreChat({kIvan}, flags);
        header->SetPeer(kChatPeer, false);
        EXPECT_EQ(header->SecondLine(), LangText(text));
        EXPECT_EQ(header->IsChatInactive(), (flags & (kChatUserKicked | kChatUserLeft)) != 0);
    }
}

// The member strip takes the room half the panel leaves; a narrow panel has no slots, never a
// negative number of them, and the text stays inside the panel.
TEST_F(DlgInfoFixture, TheMemberStripFitsThePanel)
{
    int32_t lastSlots = 0;
    for (int width : {60, 120, 200, 400, 600, 900, 1400}) {
        SCOPED_TRACE(width);
        const QRect client(0, 0, ScaleByDpi(width), ScaleByDpi(56));
        const TDlgInfoLayout layout = ComputeDlgInfoLayout(client, ScaleByDpi(46), 12);
        EXPECT_GE(layout.Slots, lastSlots);
        EXPECT_LE(layout.Slots, 12);
        EXPECT_GE(layout.Strip.width(), 0);
        EXPECT_LE(layout.TextBox.right(), client.right());
        EXPECT_EQ(layout.Strip.width(), layout.Slots * layout.Step);
        if (layout.Slots > 0) {
            EXPECT_LT(layout.TextBox.right(), layout.Strip.left());
        }
        lastSlots = layout.Slots;
    }
    EXPECT_EQ(ComputeDlgInfoLayout(QRect(0, 0, 60, 56), 46, 12).Slots, 0);
    EXPECT_EQ(ComputeDlgInfoLayout(QRect(0, 0, 1400, 56), 46, 2).Slots, 2);
    EXPECT_EQ(ComputeDlgInfoLayout(QRect(0, 0, 1400, 56), 46, -1).Strip.width(), 0);
}

// An overfull strip ends with the "more" mark, whose hint lists the rest, at most 30, and "+N"
// for those left out; a regular slot names its member.
TEST_F(DlgInfoFixture, TheLastSlotOfAFullStripListsTheRest)
{
    std::vector<int64_t> members;
    for (int64_t id = 1001; id <= 1045; ++id) {
        members.push_back(id);
        // Five members are not in the cache with a name.
        if (id <= 1040) {
            const std::string first = "M" + std::to_string(id);
            Exchanger->UserCache->PutUser(User(id, first.c_str(), "X"));
        }
    }
    StoreChat(members, kChatFullInfoRead);
    header->SetPeer(kChatPeer, false);
    const TDlgInfoLayout layout = header->Layout();
    ASSERT_GT(layout.Slots, 1);
    ASSERT_LT(layout.Slots, 45);

    QString text;
    int64_t id = 0;
    const int mid = layout.Strip.top() + layout.Strip.height() / 2;
    header->GetHint(QPoint(layout.Strip.left() + 2, mid), text, id);
    EXPECT_EQ(id, 1001);
    EXPECT_TRUE(text.startsWith(QChar(1) + QStringLiteral("M1001 X") + QChar(1)));

    const int last = layout.Strip.left() + (layout.Slots - 1) * layout.Step + 2;
    header->GetHint(QPoint(last, mid), text, id);
    EXPECT_EQ(id, kChatPeer);
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    const int rest = 45 - (layout.Slots - 1);
    // The five members without a cached name are all among the rest.
    const int listed = std::min(30, rest - 5);
    ASSERT_EQ(lines.size(), listed + 1);
    EXPECT_EQ(lines.last(), QChar(1) + QStringLiteral("+%1").arg(rest - listed) + QChar(1));

    header->GetHint(QPoint(layout.Strip.left() - 10, mid), text, id);
    EXPECT_EQ(id, -1);
    panel->grab();
}

// Selecting messages shows the count and the buttons that act on them, placed from the right;
// the same peer again keeps the selection, another peer ends it and becomes the previous one.
TEST_F(DlgInfoFixture, SelectedMessagesShowTheirBar)
{
    KnowUser(User(kIvan, "Ivan", "Petrov"), false);
    header->SetPeer(kIvan, false);
    header->SetSelectionCount(3);
    EXPECT_TRUE(header->SelectionMode());
    EXPECT_FALSE(info->isVisibleTo(panel));
    for (TMirnButton *button : {del, reply, fwd, cancel})
        EXPECT_TRUE(button->isVisibleTo(panel));
    EXPECT_TRUE(reply->isEnabled());
    TAlignHost::Of(panel)->AlignControls();
    EXPECT_EQ(cancel->geometry().right() + 1, panel->width() - ScaleByDpi(12));
    EXPECT_EQ(fwd->geometry().right() + 1, cancel->x() - ScaleByDpi(10));
    EXPECT_EQ(reply->geometry().right() + 1, fwd->x() - ScaleByDpi(10));
    EXPECT_EQ(del->geometry().right() + 1, reply->x() - ScaleByDpi(10));
    EXPECT_EQ(cancel->y(), (panel->height() - cancel->height()) / 2);

    const QImage picture = panel->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(picture.pixel(ScaleByDpi(14), panel->height() / 2) & 0xFFFFFF,
              ToQRgb(MirnSkin->DlgInfoCounter) & 0xFFFFFF);

    header->SetPeer(kIvan, true);
    EXPECT_EQ(header->SelectedCount(), 3);
    StoreChat({kIvan}, kChatFullInfoRead | kChatUserLeft);
    header->SetPeer(kChatPeer, false);
    EXPECT_EQ(header->SelectedCount(), 0);
    EXPECT_EQ(header->PrevPeer(), kIvan);
    EXPECT_TRUE(info->isVisibleTo(panel));
    header->SetSelectionCount(1);
    EXPECT_FALSE(reply->isEnabled()) << "no reply into a chat the user left";

    header->SetPeer(0, false);
    EXPECT_TRUE(header->Members().empty());
    EXPECT_EQ(header->OpenPeer(), 0);
}

// Each button tells the window its command.
TEST_F(DlgInfoFixture, TheButtonsSendTheirCommands)
{
    TakeToMain();
    for (TMirnButton *button : {info, cancel, del, reply, fwd})
        button->Click();
    EXPECT_EQ(TakeToMain(), (TMessages{{AM_HEADERCOMMAND, 1},
                                       {AM_HEADERCOMMAND, 2},
                                       {AM_HEADERCOMMAND, 3},
                                       {AM_HEADERCOMMAND, 4},
                                       {AM_HEADERCOMMAND, 5}}));
}

// Opening asks the service 200 ms later only for what is unknown or old, or when forced; a chat
// asks for its members' presence.
TEST_F(DlgInfoFixture, OpeningAsksTheServiceForWhatIsMissing)
{
    service->AddUser({kIvan, "Ivan", "Petrov", "", 1});
    service->AddChat({kChatId, "Team", kSelf, {kSelf, kIvan}, ""});
    SignIn();
    ASSERT_TRUE(RunUntil([&] { return Window().ListShown(); }));

    KnowUser(User(kIvan, "Ivan", "Petrov"), false);
    const size_t users = service->CountOf("users.get");
    header->SetPeer(kIvan, false);
    processEventsFor(400);
    EXPECT_EQ(service->CountOf("users.get"), users) << "a fresh user is not asked for";
    header->SetPeer(kIvan, true);
    ASSERT_TRUE(RunUntil([&] { return service->CountOf("users.get") == users + 1; }));
    EXPECT_EQ(service->CallsOf("users.get").back().Param("user_ids"), "201");

    StoreChat({kIvan}, 0);
    const size_t chats = service->CountOf("messages.getChat");
    header->SetPeer(kChatPeer, false);
    ASSERT_TRUE(RunUntil([&] { return service->CountOf("messages.getChat") == chats + 1; }));
    EXPECT_EQ(service->CallsOf("messages.getChat").back().Param("chat_ids"), "5");
    ASSERT_TRUE(RunUntil([&] {
        TChatVK chat;
        return BaseSQL->GetChat(kChatId, chat) && (chat.Flags & kChatFullInfoRead);
    }));
    header->ChatInfoLoaded(kChatPeer);
    EXPECT_EQ(header->SecondLine(), PluralText(2, LangText(165)));

    TUserVK community = User(kCommunity, "Club", "");
    ASSERT_TRUE(BaseSQL->SetUser(kCommunity, community, false));
    const size_t groups = service->CountOf("groups.getById");
    header->SetPeer(kCommunity, false);
    ASSERT_TRUE(RunUntil([&] { return service->CountOf("groups.getById") == groups + 1; }));
    EXPECT_EQ(service->CallsOf("groups.getById").back().Param("group_ids"), "300");
    panel->grab();
}

// The dots run while anyone types and stop at the first frame.
TEST_F(DlgInfoFixture, TheTypingDotsRunWhileAnyoneTypes)
{
    EXPECT_EQ(TDlgInfoHelper::TypingDots(0), QStringLiteral("\u25CF"));
    EXPECT_EQ(TDlgInfoHelper::TypingDots(3), QStringLiteral("\u25CF\u25CF\u25CF"));
    EXPECT_TRUE(TDlgInfoHelper::TypingDots(4).isEmpty());
    header->SetTypingAnimation(true);
    ASSERT_TRUE(processEventsUntil([&] { return header->TypingFrame() == 2; }, 2000));
    header->SetTypingAnimation(false);
    EXPECT_EQ(header->TypingFrame(), 0);
    processEventsFor(400);
    EXPECT_EQ(header->TypingFrame(), 0);
    for (int i = 0; i < 5; ++i)
        header->TypingTick();
    EXPECT_EQ(header->TypingFrame(), 0) << "after frame 4 the dots start again";
}

} // namespace
} // namespace torva::test
