#include "support/area_fixture.h"

#include "client/client_vk.h"
#include "client/exchanger.h"
#include "client/user_cache.h"
#include "controls/mirn_button.h"
#include "controls/mirn_edit.h"
#include "controls/velto_viewer.h"
#include "conversation/finder.h"
#include "foundation/lang_strings.h"
#include "foundation/record_lists.h"
#include "foundation/string_hash.h"
#include "platform/dpi_scale.h"
#include "store/base_sql.h"
#include "store/velto_opts.h"

#include <QApplication>
#include <QTest>

namespace torva::test
{
namespace
{

constexpr int64_t kBoris = 301;
constexpr int64_t kBorislav = 302;
constexpr int64_t kBorka = 303; // known to the service only

class FinderFixture : public AreaFixture
{
protected:
    void SetUp() override
    {
        AreaFixture::SetUp();
        left = NewPanel(nullptr, 250, 500);
        headLeft = NewPanel(left, 250, 63);
        headLeft->SetAlign(alTop);
        contDlgs = NewPanel(left, 250, 437);
        contDlgs->SetAlign(alClient);
        auto *top = NewPanel(contDlgs, 250, 44);
        top->SetAlign(alTop);
        edit = new TMirnEdit(top);
        edit->SetAlign(alClient);
        button = new TMirnButton(top);
        button->resize(34, 34);
        button->SetAlign(alLeft);
        button->hide();
        finder =
            std::make_unique<TFinderHelper>(&hostWidget, left, headLeft, contDlgs, button, edit);
        Window().onMessage = [this](uint32_t msg, uint64_t) {
            if (msg == AM_SEARCHSTARTED)
                finder->ShowList();
            else if (msg == AM_SEARCHENDED)
                finder->HideList();
            else if (msg == AM_SEARCHRESULTCHOSEN)
                chosen.push_back(VeltoWork.MsgPeer);
        };
        hostWidget.show();
    }

    void TearDown() override
    {
        Window().onMessage = nullptr;
        finder.reset();
        VeltoOpts->Opts.CompactWnd.Value = false;
        VeltoWork.ListCollapsed = false;
        AreaFixture::TearDown();
    }

    // Signed in, with friends in the store, a friend and a stranger at the service, and the
    // service's search answers led to the search.
    void SignedInWithFriends()
    {
        service->AddUser({kBoris, "Boris", "Alpha", "", 2});
        service->AddUser({kBorka, "Borka", "Gamma", "", 2});
        SignIn();
        ASSERT_TRUE(RunUntil([&] { return Window().ListShown(); }));
        StoreFriends();
        ClientVK->OnSearchResults = [this](TClientVK *, const TSomeIdList &ids, int32_t tag) {
            finder->ResultsReceived(&ids, uint32_t(tag), false, false);
        };
    }

    // Boris and Borislav, friends of the user, in the store.
    void StoreFriends()
    {
        for (const auto &[id, first, last] :
             {std::tuple{kBoris, "Boris", "Alpha"}, std::tuple{kBorislav, "Borislav", "Beta"}}) {
            TUserVK user;
            user.Id = id;
            user.FirstName = QString::fromUtf8(first);
            user.LastName = QString::fromUtf8(last);
            user.FriendStatus = kFriendStatusFriend;
            ASSERT_TRUE(BaseSQL->SetUser(id, user, true));
            Exchanger->UserCache->PutUser(user);
        }
    }

    // Which rows take the focus: only results do.
    std::vector<bool> Focusable() const
    {
        std::vector<bool> focusable;
        TVeltoViewer *list = finder->List();
        for (TVirtualNode *node = list->GetFirst(); node; node = list->GetNext(node))
            focusable.push_back(list->SetFocusedNode(node));
        return focusable;
    }

    void Type(const QString &text) { edit->SetText(text); }

    TMirnPanel *left = nullptr;
    TMirnPanel *headLeft = nullptr;
    TMirnPanel *contDlgs = nullptr;
    TMirnEdit *edit = nullptr;
    TMirnButton *button = nullptr;
    std::unique_ptr<TFinderHelper> finder;
    std::vector<int64_t> chosen;
};

// Each keystroke searches the store at once; only the text that stayed for the pause goes to the
// service, whose results follow the local ones without repeating them, then the count.
TEST_F(FinderFixture, TypingSearchesTheStoreAtOnceAndTheServiceOnce)
{
    SignedInWithFriends();
    Type(QStringLiteral("B"));
    EXPECT_TRUE(finder->List()->isVisible());
    Type(QStringLiteral("Bo"));
    Type(QStringLiteral("Bor"));
    EXPECT_EQ(finder->List()->TotalCount(), 3u) << "two friends and the searching row";
    EXPECT_EQ(Focusable(), (std::vector<bool>{true, true, false}));

    ASSERT_TRUE(RunUntil([&] { return !finder->StatusText().isEmpty(); }));
    const std::vector<ServiceCall> calls = service->CallsOf("messages.searchDialogs");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Param("q"), "Bor");
    EXPECT_EQ(finder->List()->TotalCount(), 4u) << "Boris once, Borislav, Borka, the count";
    EXPECT_EQ(finder->StatusText(), LangText(243) + QStringLiteral(" \u2013 3"));
    EXPECT_EQ(Focusable(), (std::vector<bool>{true, true, true, false}));
    finder->List()->grab();

    // Choosing the third row opens Borka and ends the search.
    TVeltoViewer *list = finder->List();
    ASSERT_TRUE(list->SetFocusedNode(list->GetNext(list->GetNext(list->GetFirst()))));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(chosen, (std::vector<int64_t>{kBorka}));
    EXPECT_TRUE(edit->Text().isEmpty());
    EXPECT_TRUE(finder->Query().isEmpty());
    EXPECT_FALSE(list->isVisible());
}

// The search tag is the text's hash taken as unsigned: a text whose hash has the top bit set gets
// its own answer, and an answer for an older text is dropped.
TEST_F(FinderFixture, AnswersAreMatchedToTheirTextByAnUnsignedTag)
{
    SignedInWithFriends();
    QString text;
    for (const QString &candidate :
         {QStringLiteral("Bor"), QStringLiteral("Bork"), QStringLiteral("orka"),
          QStringLiteral("rka"), QStringLiteral("Borka"), QStringLiteral("amma")}) {
        if (StrHash(candidate) >= 0x80000000u) {
            text = candidate;
            break;
        }
    }
    ASSERT_FALSE(text.isEmpty()) << "no candidate text has a hash with the top bit";
    Type(text);
    ASSERT_TRUE(RunUntil([&] { return !finder->StatusText().isEmpty(); }));
    EXPECT_EQ(finder->StatusText().startsWith(LangText(243)), true)
        << finder->StatusText().toStdString();

    const size_t rows = finder->List()->TotalCount();
    TSomeIdList stale;
    stale.Add({999});
    finder->ResultsReceived(&stale, StrHash(QStringLiteral("something older")), false, false);
    EXPECT_EQ(finder->List()->TotalCount(), rows);
}

// Without answers: nothing found says so, an offline search says it can't be done, and the
// local rows stay when the service adds none.
TEST_F(FinderFixture, EmptyAndFailedSearchesSaySo)
{
    SignedInWithFriends();
    Type(QStringLiteral("zzz"));
    finder->SearchServer();
    ASSERT_TRUE(RunUntil([&] { return !finder->StatusText().isEmpty(); }));
    EXPECT_EQ(finder->StatusText(), LangText(242));
    EXPECT_EQ(finder->List()->TotalCount(), 1u);

    Type(QStringLiteral("Borislav"));
    EXPECT_EQ(finder->List()->TotalCount(), 2u);
    finder->ResultsReceived(nullptr, StrHash(QStringLiteral("Borislav")), false, false);
    EXPECT_EQ(finder->List()->TotalCount(), 2u) << "the friend and the count";
    EXPECT_EQ(finder->StatusText(), LangText(243) + QStringLiteral(" \u2013 1"));

    Type(QStringLiteral("qqq"));
    VeltoWork.SessionReady = false;
    finder->SearchServer();
    VeltoWork.SessionReady = true;
    EXPECT_EQ(finder->StatusText(), LangText(244));
    EXPECT_EQ(finder->List()->TotalCount(), 1u);
}

// Spaces are no text: the search ends and the conversation list comes back.
TEST_F(FinderFixture, OnlySpacesEndTheSearch)
{
    SignedInWithFriends();
    Type(QStringLiteral("Bo"));
    ASSERT_TRUE(finder->List()->isVisible());
    TakeToMain();
    Type(QStringLiteral("   "));
    EXPECT_EQ(Count(TakeToMain(), AM_SEARCHENDED), 1u);
    EXPECT_FALSE(finder->List()->isVisible());
    EXPECT_EQ(finder->List()->TotalCount(), 0u);
    EXPECT_TRUE(finder->Query().isEmpty());
}

// Not signed in, typing says so once and empties the box.
TEST_F(FinderFixture, TypingWhileSignedOutSaysSoOnce)
{
    ASSERT_FALSE(VeltoWork.SessionReady);
    std::vector<QString> alerts;
    const TProcShowAlert saved = VeltoWork.ShowAlert;
    VeltoWork.ShowAlert = [&](const QString &text, bool) { alerts.push_back(text); };
    Type(QStringLiteral("a"));
    VeltoWork.ShowAlert = saved;
    EXPECT_EQ(alerts, (std::vector<QString>{LangText(263)}));
    EXPECT_TRUE(edit->Text().isEmpty());
    EXPECT_FALSE(finder->List()->isVisible());
}

// Signed in while the session is not ready (the service out of reach): the store is searched as
// the user types, nothing goes to the service, and the service's part ends as an offline search
// does, with the count after local rows and the failure when the store found nothing.
TEST_F(FinderFixture, SignedInWithoutASessionSearchesTheStore)
{
    VeltoOpts->SetUserId(100);
    VeltoOpts->SetAccessToken(QStringLiteral("stored-token"));
    StoreFriends();
    ASSERT_FALSE(VeltoWork.SessionReady);
    // Given back however the test ends.
    struct Alerts {
        std::vector<QString> Texts;
        TProcShowAlert Saved = VeltoWork.ShowAlert;
        Alerts()
        {
            VeltoWork.ShowAlert = [this](const QString &text, bool) { Texts.push_back(text); };
        }
        ~Alerts() { VeltoWork.ShowAlert = Saved; }
    } alerts;

    Type(QStringLiteral("Bor"));
    EXPECT_EQ(edit->Text(), QStringLiteral("Bor"));
    EXPECT_TRUE(finder->List()->isVisible());
    EXPECT_EQ(finder->List()->TotalCount(), 3u) << "two friends and the searching row";
    ASSERT_TRUE(RunUntil([&] { return !finder->StatusText().isEmpty(); }));
    EXPECT_EQ(finder->StatusText(), LangText(243) + QStringLiteral(" \u2013 2"));
    EXPECT_EQ(finder->List()->TotalCount(), 3u) << "two friends and the count";

    Type(QStringLiteral("Borz"));
    finder->SearchServer();
    EXPECT_EQ(finder->StatusText(), LangText(244));
    EXPECT_EQ(finder->List()->TotalCount(), 1u);
    EXPECT_EQ(alerts.Texts, std::vector<QString>{});
    EXPECT_EQ(service->CountOf("messages.searchDialogs"), 0u);
}

// In the compact window the search opens the list as a drop-down beside the collapsed pane; a
// press outside closes it and empties the search, and so does Esc in the box.
TEST_F(FinderFixture, TheCompactWindowsDropDownOpensAndCloses)
{
    VeltoOpts->Opts.CompactWnd.Value = true;
    VeltoWork.ListCollapsed = true;
    edit->hide();
    button->show();
    finder->StartSearch();
    EXPECT_EQ(contDlgs->parentWidget(), &hostWidget);
    EXPECT_EQ(contDlgs->geometry(), QRect(headLeft->mapTo(&hostWidget, QPoint(0, 63)),
                                          QSize(ScaleByDpi(250), left->height() - 63)));
    EXPECT_FALSE(VeltoWork.ListCollapsed);
    EXPECT_TRUE(edit->isVisible());
    EXPECT_FALSE(button->isVisible());

    finder->CollapseSearchIfOutside(edit->InnerEdit());
    EXPECT_FALSE(VeltoWork.ListCollapsed) << "a press inside keeps it open";
    finder->CollapseSearchIfOutside(&hostWidget);
    EXPECT_TRUE(VeltoWork.ListCollapsed);
    EXPECT_EQ(contDlgs->parentWidget(), left);
    EXPECT_TRUE(button->isVisible());

    finder->StartSearch();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&hostWidget));
    edit->ShowEditor();
    VeltoWork.SessionReady = true;
    edit->InnerEdit()->setText(QStringLiteral("x"));
    EXPECT_EQ(finder->Query(), QStringLiteral("x"));
    ASSERT_TRUE(edit->InnerEdit()->hasFocus());
    EXPECT_TRUE(finder->CancelSearch());
    EXPECT_TRUE(edit->Text().isEmpty());
    EXPECT_TRUE(VeltoWork.ListCollapsed);
    EXPECT_EQ(QApplication::focusWidget(), nullptr) << "the closed drop-down keeps no control";
    EXPECT_FALSE(finder->CancelSearch());
    VeltoWork.SessionReady = false;
}

} // namespace
} // namespace torva::test
