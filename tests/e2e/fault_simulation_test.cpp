#include "fault_schedule.h"

#include "client/chat_cache.h"
#include "client/exchanger.h"
#include "client/methods_vk.h"
#include "client/send_queue.h"
#include "client/user_cache.h"
#include "conversation/dialog_list.h"
#include "conversation/dlg_info.h"
#include "conversation/message_view.h"
#include "conversation/popup_menus.h"
#include "foundation/message_bus.h"
#include "foundation/message_records.h"
#include "foundation/text_utils.h"
#include "foundation/time_utils.h"
#include "foundation/timers.h"
#include "foundation/vk_constants.h"
#include "platform/json_tree.h"
#include "store/base_sql.h"
#include "store/velto_opts.h"
#include "support/core_harness.h"
#include "support/event_loop.h"
#include "support/edited_answer.h"
#include "support/test_pictures.h"
#include "support/window_with_view.h"

#include <gmock/gmock.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// One test drives the program's core through random schedules of what the service, the network,
// the account's other devices, other people and the user do, each fixed by a seed, and checks
// what must hold once the faults have stopped and every wait has run out, and how soon it held.
//
// Its time is the retry clock's, and a seed is a function of its number alone, however loaded
// the machine. The program's timers run on that clock (the simulation moves it a second at a
// time), so that minutes of faults pass in milliseconds; the service answers each request in its
// turn, one at a time, in an order the seed draws among those waiting once the program has done
// all it can without another answer; what it holds back is a poll while nothing happens, which
// it answers when something does, or when the seconds the program asks it to wait have passed on
// the clock. What the program draws by chance is drawn from the seed too. What the user and the
// others pick is drawn from the world the simulation keeps (its conversations and the messages
// the others wrote), never from what the program happens to show.

namespace torva::test
{
namespace
{

using ::testing::IsEmpty;

constexpr char kProxyPage[] = "<html><body>Sign in to the hotel network</body></html>";
// Enough seeds to find the faults of a change within a few minutes of the suite, played by
// kSeedShards tests that run beside each other; scripts/simulate plays thousands.
constexpr int kDefaultSeeds = 120;
constexpr int kSeedShards = 8;
constexpr int kStepsPerSeed = 50;

// The scenes bring together what comes rarely by chance alone. Each has seeds of its own that
// lean on it, a thousand from kSceneSeedBase + kSeedsOfAScene * its number. A scene keeps its
// number for good, and a number is never given twice, so that a scene added or taken away moves
// no other scene's seeds. The suite plays kSeedsPerScene of each beside its random seeds.
struct Scene {
    const char *Name;
    uint64_t Number;
};
const Scene kScenes[] = {
    {"reset", 0},
    {"catch-up beside the poll", 1},
    {"account unreadable", 2},
    {"changed on the way", 3},
    {"asked again", 4},
    {"signed out twice", 5},
    {"catch-up while the list pages", 6},
    {"list top owed", 7},
    {"copy owed", 8},
    {"check owed", 9},
    {"reset, a page on its way", 10},
    {"fetch refused", 11},
    {"signed out, a fetch owed", 12},
    {"list page given up", 13},
    {"names owed", 14},
    {"renamed twice", 15},
    {"read and marked while closed", 16},
    {"closed", 17},
    {"session ends", 18},
    {"answered", 19},
    {"answered, failed", 20},
    {"finds a stranger", 21},
    {"failed where nothing is left", 22},
    {"restored at the list's end", 23},
    {"reset, a copy owed", 24},
    {"reset, reads waiting for the session", 25},
    {"position comes, a page on its way", 26},
    {"given up, the top owed", 27},
    {"read again, the top owed", 28},
    {"a member's name owed", 29},
    {"history given up, the store emptied", 30},
    {"restored behind a page on its way", 31},
    {"a chat written, the store emptied", 32},
    {"emptied again, its check on its way", 33},
};
constexpr uint64_t kSceneSeedBase = 1000000;
constexpr uint64_t kSeedsOfAScene = 1000;
constexpr int kSeedsPerScene = 4;
// A scene's seed takes its scene in about one step of this many.
constexpr int kSceneEvery = 5;

// The scene a seed leans on; nullptr for a random seed, or a number no scene has.
const char *SceneOf(uint64_t seed)
{
    if (seed < kSceneSeedBase)
        return nullptr;
    const uint64_t number = (seed - kSceneSeedBase) / kSeedsOfAScene;
    for (const Scene &scene : kScenes) {
        if (scene.Number == number)
            return scene.Name;
    }
    return nullptr;
}

bool IsScene(const std::string &name)
{
    return std::any_of(std::begin(kScenes), std::end(kScenes),
                       [&](const Scene &scene) { return scene.Name == name; });
}

// Seeds the long runs of scripts/simulate found failing, played by the suite once the fault they
// found was mended: each went down a road no other seed of the suite takes.
constexpr uint64_t kFoundSeeds[] = {30286, 40156, 40232, 45582, 69965};

// The suite's seeds: the random ones, each scene's, then those the long runs found.
std::vector<uint64_t> SuiteSeeds()
{
    std::vector<uint64_t> seeds;
    for (int seed = 1; seed <= kDefaultSeeds; ++seed)
        seeds.push_back(uint64_t(seed));
    for (const Scene &scene : kScenes) {
        for (int k = 1; k <= kSeedsPerScene; ++k)
            seeds.push_back(kSceneSeedBase + scene.Number * kSeedsOfAScene + uint64_t(k));
    }
    seeds.insert(seeds.end(), std::begin(kFoundSeeds), std::end(kFoundSeeds));
    return seeds;
}

// The account: friends with a conversation each, more than the list's first page holds; two
// chats of three of them each, so that a title renamed in one must not show in the other;
// strangers, whom the program meets only when they write.
constexpr int64_t kFirstFriend = 1000;
constexpr int kFriends = 36;
struct SimChat {
    int64_t Id;
    std::string Title;
    int64_t FirstMember; // a friend, and the two after them
};
const std::vector<SimChat> kChats = {{7, "Weekend plans", kFirstFriend},
                                     {8, "Book club", kFirstFriend + 3}};
// The chat a peer id names; nullptr for any other peer.
const SimChat *ChatOf(int64_t peer)
{
    for (const SimChat &chat : kChats) {
        if (peer == ServiceDouble::kChatBase + chat.Id)
            return &chat;
    }
    return nullptr;
}
constexpr int64_t kFirstStranger = 3000;
constexpr int kStrangers = 12;
// Members who join a chat and write there, with no conversation of their own: no list page names
// them unless their message is a chat's newest.
constexpr int64_t kFirstNewMember = 5000;

// The roads the session's work takes to the service, each as likely to meet a fault as its weight
// says: those that carry the stored position more than those that only fill a view.
struct Road {
    std::string Name;
    int Weight;
};
const std::vector<Road> kRoads = {
    {"messages.getLongPollHistory", 3},
    {"messages.getLongPollServer", 3},
    {"messages.getById", 3},
    {"execute.getDlgsMore", 2},
    {"execute.getAccInfo", 2},
    {"messages.markAsRead", 2},
    {"execute.sendMsg", 2},
    {"users.get", 2},
    {"messages.getHistory", 1},
    {"messages.getChat", 1},
    {"longpoll", 2},
};

// The error codes that pass (an internal error, too many requests, flood control, an error
// inside the service's procedure), and, as 0 and -1, two "error" members without a code that can
// be read.
const std::vector<int> kPassingErrors = {1, 6, 9, 10, 0, -1};
// The service's refusals: access denied, a parameter it does not take, an invalid user id, a
// conversation the account may not reach. The program must not ask again for these.
const std::vector<int> kRefusals = {15, 100, 113, 917};

ServiceFault PassingError(int code)
{
    if (code == 0)
        return ServiceFault::Answer(R"({"error":{"error_code":0,"error_msg":"Internal error"}})");
    if (code < 0)
        return ServiceFault::Answer(R"({"error":"Internal server error"})");
    return ServiceFault::Error(code);
}

bool Passing(int code)
{
    return std::find(kPassingErrors.begin(), kPassingErrors.end(), code) != kPassingErrors.end();
}

// How a seed leans (swarm testing): each kind of step may be left out, and the others come more
// often by a factor of their own; one road may meet most of the faults. Seeds that leave out
// much go deep into what remains.
constexpr int kStepLeftOutPercent = 25;
constexpr int kMostFactor = 4;
constexpr int kFavouredRoadPercent = 50;
constexpr int kFavouredRoadFactor = 10;

// How soon what the user waits for comes once the faults have stopped, on the retry clock.
// A session: the reconnect tries every 3 s at first and every 15 s once the failures last; the
// account's answer then comes at once, and a second of the clock may pass before the try.
constexpr int kSessionBound = 15 + 1;
// A list page: the list's road asks again after 1 s, then 5 s, and every 20 s once the failures
// last; a page asked for before the session is ready goes out once it is.
constexpr int kListPageBound = kSessionBound + 20 + 1;
// A message on its way: its send is asked again after a second, twice, or it fails where the
// user sees it; one written before the session is ready waits for it.
constexpr int kSendBound = kSessionBound + 2 + 1;

// A message the user wrote, where, and its local id in the queue.
struct Written {
    int64_t Peer = 0;
    std::string Body;
    int64_t Local = 0;
};

// The store as the simulation reads it: what it holds, without the read asking the service for
// the names and pictures the store lacks, which would mend what a check is there to find.
class StoreAsItIs
{
public:
    StoreAsItIs() : queue_(std::exchange(BaseSQL->FetchQueue, nullptr)) {}
    ~StoreAsItIs() { BaseSQL->FetchQueue = queue_; }
    StoreAsItIs(const StoreAsItIs &) = delete;
    StoreAsItIs &operator=(const StoreAsItIs &) = delete;
    TBaseSQL *operator->() const { return BaseSQL; }

private:
    TStoreFetchQueue *queue_;
};

class Simulation : public CoreHarness
{
public:
    explicit Simulation(uint64_t seed);
    ~Simulation()
    {
        SetMenuChooser(nullptr);
        SetClockSource({});
    }

    // Plays the seed's schedule; the checks report through gtest.
    void Play();
    // What happened, step by step, on the retry clock.
    std::string Steps() const;

private:
    struct Action {
        const char *Name;
        int Weight;
        void (Simulation::*Run)();
        // Played by its scene's seeds alone: a random seed neither draws its leaning nor takes
        // it, so that adding it moved no random seed's schedule.
        bool OwnSeedsOnly = false;
    };
    static const Action kActions[];
    // What the others change at the service, also while the program is closed.
    static const std::vector<void (Simulation::*)()> kWorldChanges;

    // ---- how the seed leans ----
    // False when the seed leans on a scene no step plays.
    bool DrawLeaning();
    // A scene's seed: the scene comes often, the other scenes never.
    bool LeanOn(const std::string &scene);

    // ---- what the service and the network do ----
    void UnreadableRoad();
    void SlowRoad();
    void MalformedAnswers();
    void ServiceErrors();
    void Refusal();
    void DroppedConnection();
    void ExpiredKey();
    void CatchUpRefused();
    // The service's procedures put false, or nothing, where a part of an answer failed.
    void ListPageWithoutUsers();
    void ServerWithoutKey();
    void ServerWithoutPosition();
    void SessionEnds();
    void ClosedForLong();
    void CatchUpBesideTheLivePoll();
    void AccountUnreadableAfterAReset();
    void ResetWithAnOldConversationOpen();
    void ChangedWhileItsAnswerIsOnItsWay();
    void AskedAgainWhileTheUserMovesOn();
    void SignedOutTwiceWithinAPoll();
    void CatchUpWhileTheListPages();
    void ListTopOwedWhileTheUserWrites();
    void WritesBehindAMessageWhoseCopyIsOwed();
    // The next send is answered without its message, whose copy the fetches then cannot read for
    // seconds.
    void CopyOfTheNextSendOwed(int seconds);
    bool ScrollToItsOnlyStoredMessage(int64_t peer, int64_t msgId);
    void EmptiedWhileItsCheckIsOwed();
    void EmptiedAgainWhileItsCheckIsOnItsWay();
    void ResetWhileAPageIsOnItsWay();
    void FetchRefused();
    void SignedOutWithAFetchOwed();
    void ListPageGivenUp();
    void NamesOfAListPageOwed();
    void ChatRenamedTwiceWhileItsReadIsLate();
    void ReadAndMarkedWhileClosed();
    void FailedWhereNothingIsLeft();
    void ResetWhileACopyIsOwed();
    void PositionComesWhileAPageIsOnItsWay();
    void RestoredAtTheListsEnd();
    void AMembersNameOwed();
    void GivenUpWhileTheTopIsOwed();
    void ReadAgainWhileTheTopIsOwed();
    // The store emptied by a refused catch-up, until the live poll runs while the list's top is
    // still owed, which it does once the top's page is given up; false when it did not.
    bool AwaitTheLivePollWhileTheTopIsOwed();
    // Each of peers writes, and another device deletes the message once the program has it: a
    // store that holds nothing else of them lists each by what the service has left there.
    void WrittenAndDeletedElsewhere(const std::vector<int64_t> &peers);
    void ResetWhileReadsWaitForTheSession();
    void HistoryGivenUpOverAnEmptiedStore();
    void RestoredBehindAPageOnItsWay();
    void ChatWrittenOverAnEmptiedStore();
    // The faults stop for a while: every wait runs out, and what holds at the end holds now.
    void FaultsPause();
    // As FaultsPause, the user doing first before the checks once every wait has run out.
    void FaultsPauseAndFirst(const std::function<void()> &first);

    // ---- what the others do ----
    void MessagesArrive();
    void ReadElsewhere();
    void ReadByPeer();
    void DeletedElsewhere();
    void RestoredElsewhere();
    void MarkedElsewhere();
    void ChatRenamed();
    void RenameChat(const SimChat &chat);
    void UserRenamed();
    void MutedElsewhere();

    // ---- what the user does ----
    void UserWrites();
    void UserIsAnswered();
    // A friend whose conversation is not the open one writes a line.
    void AFriendWritesElsewhere();
    // The user sends the failed message again at once, from its menu in the open view.
    void SendAgainFromTheView(const Written &note);
    void AnsweredWhileTheSendFails();
    void UserOpens();
    void UserCloses();
    void UserFindsAStranger();
    void UserReads();
    void UserScrollsTheList();
    void UserScrollsTheView();
    void TimePasses();

    // ---- the world ----
    // A road of kRoads; of the service's methods alone, the long poll left out, when methods.
    const std::string &PickRoad(bool methods);
    void SeedAccount();
    // Count messages from friends, the chats and strangers.
    std::vector<ServiceMessage> DrawMessages(int count);
    ServiceMessage StrangersMessage();
    // A stranger writes while each messages.getById meets fault for seconds, said as how; the
    // stranger's id.
    int64_t StrangerWritesWhileTheFetch(const ServiceFault &fault, const std::string &how,
                                     int seconds);
    // Messages of the conversations the list's first page shows, newest first, that the others
    // wrote and the user has not open.
    std::vector<ServiceMessage> NewestOfTheFirstPage() const;
    // Another device reads, deletes or marks one of the newest messages of peer.
    void ChangeANewestMessage(int64_t peer);
    void Arrive(const std::vector<ServiceMessage> &batch);
    // A message the others wrote that the service holds deleted, or not; nullopt when there is
    // none.
    std::optional<ServiceMessage> DrawWorldMessage(bool deleted);
    // A message of the account's history from before, or one the others wrote: the user's
    // notes are checked as sent, and stay.
    bool WrittenBefore(const ServiceMessage &m) const;
    // The copies the service holds of a message the user wrote, oldest first.
    std::vector<ServiceMessage> CopiesAtService(const Written &note) const;
    // The service's conversations, newest message first.
    std::vector<int64_t> ServiceList() const;
    // The conversation pick names among those the service lists below the list's first page;
    // nullopt when there are none.
    std::optional<int64_t> BelowTheFirstPage(size_t pick) const;
    // Count friends the service lists at first or further down, from the one pick draws on, none
    // twice.
    std::vector<int64_t> FriendsListedFrom(size_t first, size_t count, size_t pick) const;
    TViewerHelper &View() { return static_cast<WindowWithView &>(Window()).View(); }
    // The messages the open view shows, from the top.
    std::vector<const TMessageVK *> ShownMessages();
    // The user opens a conversation: from the list when the list shows its row, else as the
    // search finds it.
    void Open(int64_t peer, bool note = true);
    void ScrollTheList();
    // The user signs out: what is on its way may fail, and the conversation closes.
    void SignOut();
    void Note(const std::string &what);

    // ---- the program's runs ----
    // The program ends: the messages it had not sent yet fail, as it tells at its next start.
    void EndTheProgram();
    // The program ends, meanwhile arrives while it is closed, and the catch-up of its next start
    // is refused with code (907, 908).
    void EndAndRefuseTheNextCatchUp(int code, const std::vector<ServiceMessage> &meanwhile);
    bool StartTheProgram();
    // What the queue holds now, failed or on its way.
    std::vector<int64_t> Queued();
    // The local ids of the queue's failed messages.
    std::set<int64_t> FailedInQueue();
    // The conversations of the failed messages the user wrote.
    std::set<int64_t> WithFailedMessages();

    // ---- the clock ----
    void Wire();
    void ForgetTheEndedCore();
    bool Quiet() const;
    void PaintNow();
    void PollIfDue();
    void Settle();
    void PassSecond();
    void Pass(int seconds);
    bool Await(const std::function<bool()> &done, int seconds);

    // ---- once the faults have stopped ----
    bool NothingWaits();
    bool QueueWorking();
    // With sendAgain, the user then sends again what failed while the faults lasted.
    bool WaitsRunOut(bool sendAgain);
    // The user sends again what failed, with the view's own command.
    bool SendAgain();
    // What holds whenever the faults have stopped and every wait has run out; with failedMayWait,
    // before the user sent again what failed.
    void CheckTheSession(bool failedMayWait);
    // What holds as well once the program has run on for hours after the faults.
    void CheckHoursLater();
    // Each leaves out the messages of unsent: copies the service holds of messages the program
    // holds failed, as their sends' answers were lost, until the user sends them again.
    std::vector<std::string> Holes(const std::set<int64_t> &unsent);
    // With failedMayWait, a message that failed and waits in the queue for the user to send it
    // again passes.
    std::vector<std::string> NotSentOnce(bool failedMayWait);
    std::vector<std::string> FailedWithoutCause(const std::vector<int64_t> &failed);
    std::vector<std::string> StoreNotAsTheService();
    std::vector<std::string> UnreadCountsNotAsTheService();
    // An incoming message at or below the highest a refused read mark of its conversation named.
    bool ReadRefused(const ServiceMessage &m) const;
    std::vector<std::string> TitlesNotAsTheService();
    std::vector<std::string> WaitsForAnswers();
    std::vector<std::string> OpenConversationNotShown(const std::set<int64_t> &unsent);
    std::vector<std::string> NotInTheView(const std::set<int64_t> &unsent);
    // The messages of the open view signed otherwise than the service names their authors; of
    // one author alone, when given, who must have a message there.
    std::vector<std::string> AuthorsNotAsTheService(int64_t onlyAuthor = 0);
    // The service's copies of the messages that failed here.
    std::set<int64_t> CopiesOfTheFailed();
    // The messages sent again from the open view stand where the service's time puts them.
    std::vector<std::string> SentAgainOutOfPlace();
    // The peers without the conversations whose failed message waits for the user: such a
    // conversation stands where that message's time puts it, which the service does not know.
    std::vector<int64_t> WithoutFailed(std::vector<int64_t> peers);
    std::vector<std::string> ListNotAsTheService();
    // With formerNamesPass, a user may still be listed under a name it had: no event tells a
    // rename, and the program asks again only for users it stored hours ago.
    std::vector<std::string> Nameless(bool formerNamesPass);
    // The name the service gives a user, or a chat's title.
    std::string ServiceName(int64_t peer) const;
    // Whether the user was named so before a rename.
    bool FormerName(int64_t user, const std::string &name) const;

    // The longest the program may take to answer while the clock stands: more than a loaded
    // machine takes by far.
    static constexpr int kSettleMs = 20000;
    static constexpr int kAwaitMs = 20000;
    // How late a slow road's answers come, at most.
    static constexpr int kLateSeconds = 5;
    // Longer than the longest wait of the retry clock and a catch-up's minutes.
    static constexpr int kQuietSeconds = 600;

    uint64_t seed_;
    SimRandom random_;
    FaultSchedule faults_;
    // How the seed leans: each step's weight, and the road that meets most faults (none: -1).
    std::vector<int> weights_;
    int favouredRoad_ = -1;
    // The retry clock, in seconds from the start; the program's clock is it too, from a
    // moment fixed for every run, so that what the program stamps with it (a send's guid) is
    // the same each time.
    int64_t now_ = 0;
    static constexpr int64_t kClockBase = 1767225600; // 2026-01-01
    // The second of the retry clock at which the timers of this run of the program started
    // counting: their clock is the retry clock, but for the hours the machine slept.
    int64_t timersFrom_ = 0;
    // Which of the requests waiting at the service is answered first, among those that waited
    // when the program had done all it could without an answer.
    SimRandom turns_;
    std::vector<int64_t> peers_; // every conversation the service has
    std::vector<Written> written_;
    // The bodies of the messages the user sent again, and in which conversation.
    std::vector<Written> sentAgain_;
    // Why a queued message may end failed: a refusal, a send given up or a program that ended;
    // by local id.
    std::map<int64_t, std::string> mayFail_;
    // The highest message of each conversation a refused read mark named: the program keeps
    // what the user read though the service holds it unread, as a refusal is not asked again.
    std::map<int64_t, int64_t> readRefused_;
    // The service refused the last page of the list asked for: the list ends where the store
    // ends, and asks no more until it is read again.
    bool listPageRefused_ = false;
    // The users a refused call for the list's peers named: the program asks for them again only
    // when the list is read again, at the next start or catch-up, and until then they may be
    // listed unnamed or under a name they had.
    std::set<int64_t> namesRefused_;
    // The authors a refused call for the names the view's messages lack named: the program asks
    // for them again when a view reads those messages again, and until then may sign them
    // unnamed.
    std::set<int64_t> authorsRefused_;
    // The bodies of the messages the others wrote, in the order written.
    std::vector<std::string> world_;
    // The names the users had before they were renamed, by user.
    std::map<int64_t, std::set<std::string>> formerNames_;
    // The conversation the user opened last; 0 before the first.
    int64_t open_ = 0;
    // Every conversation the user opened, in this run of the program or an earlier one.
    std::set<int64_t> opened_;
    int arrived_ = 0;
    int renames_ = 0;
    int newMembers_ = 0;
    std::vector<std::string> steps_;
    // TORVA_SIM_TRACE=1 puts the calls the service took between the steps among them.
    const bool traceCalls_ = qEnvironmentVariableIntValue("TORVA_SIM_TRACE") != 0;
    size_t callsNoted_ = 0;
};

// The heart of the simulation: what may happen in a step, and how often. A fault of single calls
// waits at the service until a call of its road comes; a stretch lasts for seconds of the retry
// clock. Each step is followed by a second of the user's time.
const Simulation::Action Simulation::kActions[] = {
    // What the service and the network do.
    {"unreadable", 6, &Simulation::UnreadableRoad},  // a proxy's page for up to five minutes
    {"late", 3, &Simulation::SlowRoad},              // answers seconds late for up to two minutes
    {"malformed", 2, &Simulation::MalformedAnswers}, // JSON cut short, once or twice
    {"errors", 6, &Simulation::ServiceErrors},       // 1, 6, 9, 10 or an unreadable "error"
    {"refusal", 2, &Simulation::Refusal},            // 15, 100, 113 or 917, once
    {"dropped", 4, &Simulation::DroppedConnection},  // before or after the service carried it out
    {"expired", 3, &Simulation::ExpiredKey},         // the long poll answers "failed" 2 or 3
    {"catch-up refused", 3, &Simulation::CatchUpRefused}, // 907 or 908
    {"no users", 2, &Simulation::ListPageWithoutUsers},
    {"no key", 1, &Simulation::ServerWithoutKey},
    {"no position", 1, &Simulation::ServerWithoutPosition}, // while messages arrive untold
    {"session ends", 3, &Simulation::SessionEnds}, // sign-out or program end, and a start again
    {"closed", 2, &Simulation::ClosedForLong},     // and much happens meanwhile
    // What comes together rarely by chance alone.
    {"reset", 2, &Simulation::ResetWithAnOldConversationOpen},
    {"catch-up beside the poll", 2, &Simulation::CatchUpBesideTheLivePoll},
    {"account unreadable", 1, &Simulation::AccountUnreadableAfterAReset},
    {"changed on the way", 3, &Simulation::ChangedWhileItsAnswerIsOnItsWay},
    {"asked again", 2, &Simulation::AskedAgainWhileTheUserMovesOn},
    {"signed out twice", 2, &Simulation::SignedOutTwiceWithinAPoll},
    {"catch-up while the list pages", 2, &Simulation::CatchUpWhileTheListPages},
    {"list top owed", 2, &Simulation::ListTopOwedWhileTheUserWrites},
    {"copy owed", 2, &Simulation::WritesBehindAMessageWhoseCopyIsOwed},
    {"check owed", 2, &Simulation::EmptiedWhileItsCheckIsOwed},
    {"reset, a page on its way", 2, &Simulation::ResetWhileAPageIsOnItsWay},
    {"fetch refused", 2, &Simulation::FetchRefused},
    {"signed out, a fetch owed", 2, &Simulation::SignedOutWithAFetchOwed},
    {"list page given up", 2, &Simulation::ListPageGivenUp},
    {"names owed", 2, &Simulation::NamesOfAListPageOwed},
    {"renamed twice", 2, &Simulation::ChatRenamedTwiceWhileItsReadIsLate},
    {"read and marked while closed", 2, &Simulation::ReadAndMarkedWhileClosed},
    {"failed where nothing is left", 2, &Simulation::FailedWhereNothingIsLeft, true},
    {"restored at the list's end", 2, &Simulation::RestoredAtTheListsEnd, true},
    {"reset, a copy owed", 2, &Simulation::ResetWhileACopyIsOwed, true},
    {"position comes, a page on its way", 2, &Simulation::PositionComesWhileAPageIsOnItsWay, true},
    {"a member's name owed", 2, &Simulation::AMembersNameOwed, true},
    {"given up, the top owed", 2, &Simulation::GivenUpWhileTheTopIsOwed, true},
    {"read again, the top owed", 2, &Simulation::ReadAgainWhileTheTopIsOwed, true},
    {"reset, reads waiting for the session", 2, &Simulation::ResetWhileReadsWaitForTheSession,
     true},
    {"history given up, the store emptied", 2, &Simulation::HistoryGivenUpOverAnEmptiedStore,
     true},
    {"restored behind a page on its way", 2, &Simulation::RestoredBehindAPageOnItsWay, true},
    {"a chat written, the store emptied", 2, &Simulation::ChatWrittenOverAnEmptiedStore, true},
    {"emptied again, its check on its way", 2, &Simulation::EmptiedAgainWhileItsCheckIsOnItsWay,
     true},
    {"pause", 2, &Simulation::FaultsPause},
    // What the others do.
    {"arrive", 8, &Simulation::MessagesArrive},
    {"read elsewhere", 3, &Simulation::ReadElsewhere},
    {"read by peer", 3, &Simulation::ReadByPeer},
    {"deleted", 2, &Simulation::DeletedElsewhere},
    {"restored", 2, &Simulation::RestoredElsewhere},
    {"marked", 2, &Simulation::MarkedElsewhere},
    {"chat renamed", 2, &Simulation::ChatRenamed},
    {"user renamed", 2, &Simulation::UserRenamed},
    {"muted", 1, &Simulation::MutedElsewhere},
    // What the user does.
    {"writes", 6, &Simulation::UserWrites},
    {"answered", 2, &Simulation::UserIsAnswered}, // a send cut off, and the other replies
    {"answered, failed", 2, &Simulation::AnsweredWhileTheSendFails}, // and sent again at once
    {"opens", 5, &Simulation::UserOpens},
    {"closes", 1, &Simulation::UserCloses},
    {"finds a stranger", 1, &Simulation::UserFindsAStranger},
    {"reads", 4, &Simulation::UserReads},
    {"scrolls the list", 4, &Simulation::UserScrollsTheList},
    {"scrolls the view", 3, &Simulation::UserScrollsTheView},
    {"time", 10, &Simulation::TimePasses},
};

const std::vector<void (Simulation::*)()> Simulation::kWorldChanges = {
    &Simulation::MessagesArrive,   &Simulation::ReadElsewhere,     &Simulation::ReadByPeer,
    &Simulation::DeletedElsewhere, &Simulation::RestoredElsewhere, &Simulation::MarkedElsewhere,
    &Simulation::ChatRenamed,      &Simulation::UserRenamed,       &Simulation::MutedElsewhere,
};

Simulation::Simulation(uint64_t seed)
    : seed_(seed), random_(seed), faults_(*service), turns_(seed ^ 0x7475726e73ULL)
{
    makeWindow = [] { return std::make_unique<WindowWithView>(); };
    // The workers take the next call at once, and the service answers at once: only the
    // simulation's clock decides how long a wait lasts.
    callHold = std::chrono::milliseconds(0);
    service->SetLongPollServerDelay(std::chrono::milliseconds(0));
    // The service answers in the order the seed decides, and holds a poll until the clock
    // releases it; no transfer waits long enough on the machine's clock to be given up.
    service->AnswerInTurn();
    service->SetLongPollHold(std::chrono::hours(24));
    stallSec = 24 * 3600;
    SetClockSource([this] { return (kClockBase + now_) * 1000; });
    // What the program draws by chance, how long a peer's lookup waits, the seed draws.
    TMethodsVK::SeedPeerInfoDelays(uint32_t(seed));
}

void Simulation::Play()
{
    if (!DrawLeaning())
        return;
    SeedAccount();
    if (!Start()) {
        ADD_FAILURE() << "the program did not start: " << fatalText.toStdString();
        return;
    }
    Wire();
    // The sign-in meets no fault: its clock need not run.
    SignIn();
    Settle();
    if (!(VeltoWork.SessionReady && Window().ListShown() && LongPoll->Running() &&
          service->HeldPolls() > 0)) {
        ADD_FAILURE() << "the first sign-in did not make a session";
        return;
    }
    for (int step = 0; step < kStepsPerSeed && HttpsMan != nullptr; ++step) {
        const Action &action = kActions[random_.Weighted(weights_)];
        (this->*action.Run)();
        Settle();
        Pass(1);
    }
    Note("the faults stop");
    faults_.StopAll();
    if (HttpsMan != nullptr && WaitsRunOut(true)) {
        CheckTheSession(false);
        CheckHoursLater();
    }
}

std::string Simulation::Steps() const
{
    std::ostringstream text;
    for (const std::string &step : steps_)
        text << "  " << step << "\n";
    return text.str();
}

bool Simulation::DrawLeaning()
{
    if (const char *scene = SceneOf(seed_))
        return LeanOn(scene);
    std::string leaning;
    for (const Action &action : kActions) {
        if (action.OwnSeedsOnly) {
            weights_.push_back(0);
            continue;
        }
        const bool out = random_.Chance(kStepLeftOutPercent);
        const int factor = random_.Between(1, kMostFactor);
        weights_.push_back(out ? 0 : action.Weight * factor);
        leaning += std::string(" ") + action.Name + (out ? " -" : " x" + std::to_string(factor));
    }
    // Time passes in every seed, or a seed that left out everything would have no step to take.
    weights_.back() = std::max(weights_.back(), kActions[std::size(kActions) - 1].Weight);
    favouredRoad_ = random_.Chance(kFavouredRoadPercent) ? int(random_.Index(kRoads.size())) : -1;
    const bool keysKept = random_.Chance(50);
    service->KeepLongPollKey(keysKept);
    Note("the seed leans:" + leaning + "; faults favour " +
         (favouredRoad_ < 0 ? std::string("no road") : kRoads[size_t(favouredRoad_)].Name) +
         (keysKept ? "; a server asked again keeps its key" : "; every server has a new key"));
    return true;
}

bool Simulation::LeanOn(const std::string &scene)
{
    // Every step keeps its weight but the other scenes, which are left out: a scene added later
    // has no weight here and moves none of this seed's draws.
    int others = 0;
    size_t focus = std::size(kActions);
    for (size_t i = 0; i < std::size(kActions); ++i) {
        if (kActions[i].Name == scene)
            focus = i;
        weights_.push_back(IsScene(kActions[i].Name) ? 0 : kActions[i].Weight);
        others += weights_.back();
    }
    if (focus == std::size(kActions)) {
        ADD_FAILURE() << "no step is named \"" << scene << "\"";
        return false;
    }
    weights_[focus] = others / (kSceneEvery - 1);
    const bool keysKept = random_.Chance(50);
    service->KeepLongPollKey(keysKept);
    Note("the seed leans on \"" + scene + "\", one step of about " +
         std::to_string(kSceneEvery) +
         (keysKept ? "; a server asked again keeps its key" : "; every server has a new key"));
    return true;
}

// ---- what the service and the network do ----

void Simulation::UnreadableRoad()
{
    const std::string &road = PickRoad(false);
    const int seconds = random_.Between(5, 300);
    Note(road + " answers a proxy's page for " + std::to_string(seconds) + " s");
    faults_.Stretch(road, ServiceFault::Answer(kProxyPage), now_, seconds);
}

// The answers are made when the calls come and delivered seconds later: the world may have
// changed meanwhile.
void Simulation::SlowRoad()
{
    const std::string &road = PickRoad(true);
    const int seconds = random_.Between(5, 120);
    Note(road + " answers late for " + std::to_string(seconds) + " s");
    faults_.Stretch(road, ServiceFault::Delayed(), now_, seconds);
}

void Simulation::MalformedAnswers()
{
    const std::string &road = PickRoad(false);
    const int times = random_.Between(1, 2);
    Note(road + " answers JSON cut short, " + std::to_string(times) + " time(s)");
    faults_.Once(road, ServiceFault::BadJson(), times);
}

void Simulation::ServiceErrors()
{
    const std::string &road = PickRoad(true);
    const int code = random_.Pick(kPassingErrors);
    const int times = random_.Between(1, 2);
    Note(road + " answers error " + std::to_string(code) + ", " + std::to_string(times) +
         " time(s)");
    faults_.Once(road, PassingError(code), times);
}

void Simulation::Refusal()
{
    const std::string &road = PickRoad(true);
    const int code = random_.Pick(kRefusals);
    Note(road + " refuses the next call with error " + std::to_string(code));
    faults_.Once(road, ServiceFault::Error(code));
}

void Simulation::DroppedConnection()
{
    const std::string &road = PickRoad(false);
    const bool afterTheService = random_.Chance(50);
    Note(road + (afterTheService ? " carried out, its answer cut off" : " cut off"));
    faults_.Once(road, afterTheService ? ServiceFault::AnswerLost() : ServiceFault::Drop());
}

void Simulation::ExpiredKey()
{
    if (random_.Chance(50)) {
        Note("the long poll's key expires (\"failed\" 2)");
        service->ExpireLongPollKey();
    } else {
        Note("the long poll answers \"failed\" 3");
        faults_.Once("longpoll", ServiceFault::Error(3));
    }
}

void Simulation::CatchUpRefused()
{
    const int code = random_.Chance(50) ? 907 : 908;
    Note("the next catch-up is refused with " + std::to_string(code));
    faults_.Once("messages.getLongPollHistory", ServiceFault::Error(code));
}

void Simulation::ListPageWithoutUsers()
{
    Note("the next list page comes with its users and names false");
    faults_.Once("execute.getDlgsMore", Edited({{{"users"}, "false"}, {{"names"}, "false"}}));
}

void Simulation::ServerWithoutKey()
{
    switch (random_.Between(0, 2)) {
    case 0:
        Note("the next long-poll server comes with an empty key");
        faults_.Once("messages.getLongPollServer", Edited({{{"key"}, "\"\""}}));
        break;
    case 1:
        Note("the next long-poll server comes with an empty server");
        faults_.Once("messages.getLongPollServer", Edited({{{"server"}, "\"\""}}));
        break;
    default:
        Note("the next account answer comes with an empty long-poll key");
        faults_.Once("execute.getAccInfo", Edited({{{"lp", "key"}, "\"\""}}));
        break;
    }
}

// The long poll's key expires, and the next servers the service hands out are unreadable while
// messages arrive; the one after comes without the service's position, which alone tells that
// those messages are there.
void Simulation::ServerWithoutPosition()
{
    const int unreadable = random_.Between(1, 2);
    const std::vector<ServiceMessage> meanwhile = DrawMessages(random_.Between(1, 3));
    Note("the long poll's key expires; " + std::to_string(unreadable) +
         " long-poll server(s) answer a proxy's page while " + std::to_string(meanwhile.size()) +
         " message(s) arrive; the next comes without its position");
    service->ExpireLongPollKey();
    faults_.Once("messages.getLongPollServer", ServiceFault::Answer(kProxyPage), unreadable);
    faults_.Once("messages.getLongPollServer", Edited({{{"pts"}, "null"}}));
    service->ReleaseHeldPolls();
    Settle();
    Arrive(meanwhile);
}

void Simulation::SessionEnds()
{
    const bool programEnds = random_.Chance(50);
    const std::vector<ServiceMessage> meanwhile = DrawMessages(random_.Between(0, 3));
    // The session may end with a stranger's message still to be fetched.
    if (random_.Chance(30))
        StrangerWritesWhileTheFetch(ServiceFault::Answer(kProxyPage), "answers a proxy's page",
                                    random_.Between(5, 30));
    if (programEnds) {
        Note("the program ends; " + std::to_string(meanwhile.size()) +
             " message(s) arrive; it starts again");
        EndTheProgram();
        Arrive(meanwhile);
        StartTheProgram();
        return;
    }
    Note("the user signs out; " + std::to_string(meanwhile.size()) +
         " message(s) arrive; the user signs in again");
    SignOut();
    Arrive(meanwhile);
    SignIn();
}

// While the program is closed much happens, and the service hands the changes back in parts of a
// few messages each.
void Simulation::ClosedForLong()
{
    const int limit = random_.Between(2, 8);
    const int changes = random_.Between(10, 30);
    const int hours = random_.Between(1, 24);
    const bool partWithoutPosition = random_.Chance(30);
    Note("the program ends for " + std::to_string(hours) +
         " h; the service's catch-up parts hold " + std::to_string(limit) + " message(s)" +
         (partWithoutPosition ? ", the first without the position it reached" : ""));
    EndTheProgram();
    service->SetCatchUpLimit(limit);
    if (partWithoutPosition)
        faults_.Once("messages.getLongPollHistory", Edited({{{"new_pts"}, "null"}}));
    for (int i = 0; i < changes; ++i)
        (this->*random_.Pick(kWorldChanges))();
    now_ += hours * 3600;
    faults_.PassTo(now_);
    Note("the program starts again");
    StartTheProgram();
}

// Messages arrive while no server is there to poll, so that the next server's position is past
// the stored one; the catch-up from there is out while the live poll on the new server runs and
// tells what comes next. The catch-up then fails for long enough that the program ends before
// its answer, or is refused (907, 908) with a stranger's message still to be fetched.
void Simulation::CatchUpBesideTheLivePoll()
{
    const std::vector<ServiceMessage> untold = DrawMessages(random_.Between(1, 3));
    const std::vector<ServiceMessage> told = DrawMessages(random_.Between(1, 3));
    const bool refused = random_.Chance(50);
    const int code = random_.Chance(50) ? 907 : 908;
    const int seconds = random_.Between(5, 30);
    Note("the long poll's key expires; a long-poll server answers a proxy's page while " +
         std::to_string(untold.size()) + " message(s) arrive; the catch-up " +
         "answers a proxy's page for " + std::to_string(seconds) + " s" +
         (refused ? ", then is refused with " + std::to_string(code) +
                        " while a stranger's message is fetched"
                  : ", and the program ends") +
         "; meanwhile " + std::to_string(told.size()) + " message(s) arrive");
    service->ExpireLongPollKey();
    faults_.Once("messages.getLongPollServer", ServiceFault::Answer(kProxyPage));
    faults_.Stretch("messages.getLongPollHistory", ServiceFault::Answer(kProxyPage), now_,
                    seconds);
    service->ReleaseHeldPolls();
    Settle();
    Arrive(untold);
    Pass(2);
    Arrive(told);
    Settle();
    if (refused) {
        faults_.Stretch("messages.getById", ServiceFault::Answer(kProxyPage), now_, seconds);
        Arrive({StrangersMessage()});
        Settle();
        faults_.Once("messages.getLongPollHistory", ServiceFault::Error(code));
        return;
    }
    EndTheProgram();
    StartTheProgram();
}

// The store is emptied by a refused catch-up (907), and at the next start the account's answers
// are unreadable for minutes: a session the store holds starts with its stored account after about
// a minute instead of waiting as a fresh profile does.
void Simulation::AccountUnreadableAfterAReset()
{
    const std::vector<ServiceMessage> meanwhile = DrawMessages(random_.Between(1, 3));
    const int seconds = random_.Between(2 * kUnreadableSeconds, 5 * kUnreadableSeconds);
    Note("the program ends; " + std::to_string(meanwhile.size()) +
         " message(s) arrive; it starts again, its catch-up refused with 907; it ends and starts "
         "again with the account's answers a proxy's page for " +
         std::to_string(seconds) + " s");
    EndAndRefuseTheNextCatchUp(907, meanwhile);
    if (!StartTheProgram())
        return;
    Settle();
    Pass(1);
    EndTheProgram();
    faults_.Stretch("execute.getAccInfo", ServiceFault::Answer(kProxyPage), now_, seconds);
    if (!StartTheProgram())
        return;
    const int64_t started = now_;
    const int bound = kUnreadableSeconds + kSessionBound;
    EXPECT_TRUE(Await([&] { return VeltoWork.SessionReady; }, bound))
        << "[on time] the session of a stored account whose answers are unreadable did not start "
           "within "
        << bound << " s; " << now_ - started << " s passed";
}

// The catch-up after a start is refused (907 empties the store, to be filled again from the
// top; 908 starts the position again from the service's) while the user has a conversation open
// from below the list's first page, and writes there; the list's pages may fail meanwhile, and
// the send may answer late.
void Simulation::ResetWithAnOldConversationOpen()
{
    const int code = random_.Chance(50) ? 907 : 908;
    const std::vector<ServiceMessage> meanwhile = DrawMessages(random_.Between(1, 3));
    const std::vector<int64_t> top = ServiceList();
    const int pageSize = TDialogsHelper::kPageSize;
    const int64_t old = int(top.size()) > pageSize
                            ? top[size_t(random_.Between(pageSize, int(top.size()) - 1))]
                            : random_.Pick(peers_);
    const int listSeconds = random_.Chance(50) ? random_.Between(5, 60) : 0;
    const bool lateSend = random_.Chance(30);
    const bool opensFirst = random_.Chance(50);
    const bool writes = random_.Chance(60);
    Note("the program ends; " + std::to_string(meanwhile.size()) +
         " message(s) arrive; it starts again, its catch-up refused with " +
         std::to_string(code) + (listSeconds > 0 ? ", list pages unreadable for " +
                                                       std::to_string(listSeconds) + " s"
                                                 : std::string()) +
         (lateSend ? ", sends answered late" : "") + "; the user opens " + std::to_string(old) +
         (opensFirst ? " at once" : " once the start is done"));
    EndAndRefuseTheNextCatchUp(code, meanwhile);
    if (listSeconds > 0)
        faults_.Stretch("execute.getDlgsMore", ServiceFault::Answer(kProxyPage), now_,
                        listSeconds);
    if (lateSend)
        faults_.Stretch("execute.sendMsg", ServiceFault::Delayed(), now_, 2 * kLateSeconds);
    if (!StartTheProgram())
        return;
    if (!opensFirst)
        Settle();
    Open(old);
    if (writes)
        UserWrites();
    // The program may end again before the list's top page is stored.
    if (listSeconds > 0 && random_.Chance(40)) {
        Settle();
        Pass(1);
        Note("the program ends while the list's top is owed, and starts again");
        EndTheProgram();
        StartTheProgram();
    }
}

// One road's answers are made when the calls come and delivered seconds later, and meanwhile
// another device changes what they tell: a stranger's message being fetched, the history of the
// conversation being opened, the messages of a catch-up.
void Simulation::ChangedWhileItsAnswerIsOnItsWay()
{
    const int seconds = random_.Between(kLateSeconds, 4 * kLateSeconds);
    const std::string late = " answered late for " + std::to_string(seconds) + " s";
    int64_t peer = 0;
    switch (random_.Between(0, 2)) {
    case 0:
        peer = StrangerWritesWhileTheFetch(ServiceFault::Delayed(), "answered late", seconds);
        break;
    case 1:
        peer = random_.Pick(peers_);
        Note("the user opens " + std::to_string(peer) + ", messages.getHistory" + late);
        faults_.Stretch("messages.getHistory", ServiceFault::Delayed(), now_, seconds);
        Open(peer, false);
        break;
    default: {
        const std::vector<ServiceMessage> meanwhile = DrawMessages(random_.Between(1, 3));
        peer = meanwhile.front().PeerId;
        Note("the program ends; " + std::to_string(meanwhile.size()) +
             " message(s) arrive; it starts again, its catch-up" + late);
        EndTheProgram();
        Arrive(meanwhile);
        faults_.Stretch("messages.getLongPollHistory", ServiceFault::Delayed(), now_, seconds);
        if (!StartTheProgram())
            return;
        break;
    }
    }
    Settle();
    ChangeANewestMessage(peer);
}

// What the program asks again after a failure must not be dropped as the user moves on to
// another conversation: a renamed chat's title, or the name of a stranger who wrote.
void Simulation::AskedAgainWhileTheUserMovesOn()
{
    const bool chat = random_.Chance(50);
    const bool cutShort = random_.Chance(50);
    const std::string road = chat ? "messages.getChat" : "users.get";
    // The second unreadable answer puts the call on the retry clock for seconds.
    Note("the next two " + road +
         (cutShort ? " answer JSON cut short" : " answer a proxy's page"));
    faults_.Once(road, cutShort ? ServiceFault::BadJson() : ServiceFault::Answer(kProxyPage), 2);
    if (chat) {
        ChatRenamed();
    } else {
        const ServiceMessage message = StrangersMessage();
        Note(std::to_string(message.PeerId) + " writes");
        Arrive({message});
    }
    Settle();
    Open(random_.Pick(peers_));
    FaultsPause();
}

// The user signs out and in again while the ended session's poll is still held at the service,
// and once more before that poll is answered: the poll the first of the new sessions made waits
// behind it and goes with its session. The key expires meanwhile, so that the next sessions poll
// with a key of their own (the same one twice, where the service keeps its keys). A stranger's
// message may be fetched when the first session ends, its answer late.
void Simulation::SignedOutTwiceWithinAPoll()
{
    const bool fetchOwed = random_.Chance(50);
    const int seconds = random_.Between(kLateSeconds, 4 * kLateSeconds);
    if (fetchOwed)
        StrangerWritesWhileTheFetch(ServiceFault::Delayed(), "answered late", seconds);
    Note("the user signs out; the long poll's key expires; the user signs in, and at once signs "
         "out and in again");
    for (int round = 0; round < 2; ++round) {
        SignOut();
        if (round == 0)
            service->ExpireLongPollKey();
        SignIn();
        Settle();
    }
}

// While the program is closed messages arrive and another device reads and deletes older ones.
// The catch-up after the start answers a proxy's page while the user scrolls the list: a page of
// it comes and starts the live poll beside the catch-up, which tells what arrives next. Then the
// program ends before the catch-up is through, or the catch-up is refused (907, 908) and the
// store starts again from the top while the old poll is still out; the next long-poll server
// answers a proxy's page once while messages arrive. Before the refusal the user may open a
// conversation from below the list's first page whose history answers late, and another device
// changes its newest message meanwhile.
void Simulation::CatchUpWhileTheListPages()
{
    const std::vector<ServiceMessage> untold = DrawMessages(random_.Between(1, 3));
    const std::vector<ServiceMessage> told = DrawMessages(random_.Between(1, 3));
    const std::vector<ServiceMessage> afterTheReset = DrawMessages(random_.Between(1, 3));
    const bool refused = random_.Chance(50);
    const int code = random_.Chance(50) ? 907 : 908;
    const int seconds = random_.Between(30, 2 * kUnreadableSeconds);
    const bool lateHistory = refused && random_.Chance(60);
    const std::vector<int64_t> top = ServiceList();
    const int pageSize = TDialogsHelper::kPageSize;
    const int64_t old = int(top.size()) > pageSize
                            ? top[size_t(random_.Between(pageSize, int(top.size()) - 1))]
                            : random_.Pick(peers_);
    Note("the program ends; " + std::to_string(untold.size()) +
         " message(s) arrive; it starts again, its catch-up a proxy's page for " +
         std::to_string(seconds) + " s; the user scrolls the list; " +
         std::to_string(told.size()) + " message(s) arrive" +
         (lateHistory ? "; the user opens " + std::to_string(old) +
                            ", messages.getHistory answered late, and its newest is changed"
                      : std::string()) +
         (refused ? "; the catch-up is refused with " + std::to_string(code) +
                        ", the next long-poll server is a proxy's page while " +
                        std::to_string(afterTheReset.size()) + " message(s) arrive"
                  : "; the program ends and starts again"));
    EndTheProgram();
    Arrive(untold);
    // Changes to older messages, which no page of the list brings: only the catch-up does.
    ReadElsewhere();
    DeletedElsewhere();
    faults_.Stretch("messages.getLongPollHistory", ServiceFault::Answer(kProxyPage), now_,
                    seconds);
    if (!StartTheProgram())
        return;
    Settle();
    TDialogsHelper &list = Window().DialogList();
    for (int scroll = 0; scroll < 10 && !list.NoMore() && !list.ServerLoading(); ++scroll) {
        ScrollTheList();
        Settle();
    }
    Settle();
    Arrive(told);
    Settle();
    if (lateHistory) {
        faults_.Stretch("messages.getHistory", ServiceFault::Delayed(), now_, 2 * kLateSeconds);
        Open(old, false);
        Settle();
        ChangeANewestMessage(old);
        Settle();
    }
    if (!refused) {
        EndTheProgram();
        StartTheProgram();
        return;
    }
    faults_.Once("messages.getLongPollHistory", ServiceFault::Error(code));
    faults_.Once("messages.getLongPollServer", ServiceFault::Answer(kProxyPage));
    const size_t asked = service->CountOf("messages.getLongPollServer");
    // The catch-up is asked again on the retry clock; its refusal asks for a new server.
    Await([&] { return service->CountOf("messages.getLongPollServer") > asked; }, 30);
    Arrive(afterTheReset);
}

// The catch-up after a start is refused with 907, which empties the store, and the list's pages
// answer a proxy's page for longer than the list waits for one, while the user writes in a
// conversation from below the list's first page (before the start is done, or once it is) with
// the sends answered late, and then opens another from further down. The conversation written to
// is listed from the moment the user writes there, and the pages the list asks again start at the
// service's top, not below the conversations the store holds meanwhile.
void Simulation::ListTopOwedWhileTheUserWrites()
{
    const std::vector<ServiceMessage> meanwhile = DrawMessages(random_.Between(1, 3));
    const int listSeconds = random_.Between(90, 180);
    const bool writesFirst = random_.Chance(30);
    const size_t firstPick = random_.Index(1000);
    const size_t secondPick = random_.Index(1000);
    EndAndRefuseTheNextCatchUp(907, meanwhile);
    // Two conversations below the first page, the second further down than the first.
    const std::vector<int64_t> list = ServiceList();
    const size_t pageSize = size_t(TDialogsHelper::kPageSize);
    int64_t written = random_.Pick(peers_);
    int64_t further = random_.Pick(peers_);
    if (list.size() > pageSize + 1) {
        const size_t first = pageSize + firstPick % (list.size() - pageSize - 1);
        written = list[first];
        further = list[first + 1 + secondPick % (list.size() - first - 1)];
    }
    Note("the program ends; " + std::to_string(meanwhile.size()) +
         " message(s) arrive; it starts again, its catch-up refused with 907, list pages "
         "unreadable for " +
         std::to_string(listSeconds) + " s, sends answered late; the user writes to " +
         std::to_string(written) + (writesFirst ? " at once" : " once the start is done") +
         ", then opens " + std::to_string(further));
    faults_.Stretch("execute.getDlgsMore", ServiceFault::Answer(kProxyPage), now_, listSeconds);
    faults_.Stretch("execute.sendMsg", ServiceFault::Delayed(), now_, 2 * kLateSeconds);
    if (!StartTheProgram())
        return;
    // Opened at once, the conversation gets its row before the list is filled again.
    Open(written);
    if (!writesFirst)
        Settle();
    const size_t before = written_.size();
    UserWrites();
    if (written_.size() == before)
        return;
    const Written note = written_.back();
    const auto listed = [&] {
        const std::vector<int64_t> rows = Window().ListedPeers();
        return std::find(rows.begin(), rows.end(), note.Peer) != rows.end();
    };
    EXPECT_TRUE(listed()) << "[list] " << note.Peer << ", which the user wrote \"" << note.Body
                          << "\" to, is not listed";
    Settle();
    Open(further);
    // A catch-up reads the list's rows again, which leaves none while the top is owed. The
    // message's answer, late, comes after: its conversation is listed by it all the same.
    // Written at once, the message may instead come with the history the start read again.
    if (!writesFirst) {
        Note("the long poll's key expires while \"" + note.Body + "\" is on its way");
        service->ExpireLongPollKey();
        service->ReleaseHeldPolls();
        Settle();
        const auto copyStored = [&] {
            TMessageVK stored;
            for (const ServiceMessage &m : CopiesAtService(note)) {
                if (StoreAsItIs()->GetMessage(m.Id, stored, false, false))
                    return true;
            }
            return false;
        };
        if (Await(copyStored, kSendBound)) {
            EXPECT_TRUE(listed()) << "[list] " << note.Peer << " is not listed once \""
                                  << note.Body << "\" is stored";
        }
    }
    FaultsPause();
}

// The service takes a message and answers without its copy, which the program fetches while
// messages.getById answers a proxy's page; meanwhile maybe a friend writes elsewhere, and the user
// writes another message to the same conversation. The service holds the first: the second goes
// out at once, not once the copy came. The program may start again while the copy is owed, its
// row showing the first again. The copy, stored last, leaves the conversation's row on the second,
// above the friend's.
void Simulation::CopyOfTheNextSendOwed(int seconds)
{
    Note("the next execute.sendMsg answers without the message's copy; messages.getById answers "
         "a proxy's page for " +
         std::to_string(seconds) + " s");
    faults_.Once("execute.sendMsg", Edited({{{"message"}, "null"}}));
    faults_.Stretch("messages.getById", ServiceFault::Answer(kProxyPage), now_, seconds);
}

void Simulation::WritesBehindAMessageWhoseCopyIsOwed()
{
    const bool elsewhere = random_.Chance(60);
    const bool startsAgain = random_.Chance(50);
    const int seconds = random_.Between(4 * kSendBound, 8 * kSendBound);
    CopyOfTheNextSendOwed(seconds);
    const size_t before = written_.size();
    UserWrites();
    Settle();
    if (elsewhere)
        AFriendWritesElsewhere();
    UserWrites();
    if (written_.size() != before + 2)
        return;
    const Written first = written_[before];
    const Written second = written_[before + 1];
    const auto atService = [&](const Written &note) { return !CopiesAtService(note).empty(); };
    // The first is the one answered without its copy when the service holds it and the queue
    // still does too.
    const std::vector<int64_t> locals = Queued();
    if (!atService(first) || std::find(locals.begin(), locals.end(), first.Local) == locals.end())
        return;
    const int64_t from = now_;
    const bool out = Await(
        [&] {
            return atService(second) || mayFail_.count(second.Local) > 0 ||
                   !VeltoWork.SessionReady;
        },
        kSendBound);
    EXPECT_TRUE(out) << "[on time] \"" << second.Body << "\" waited " << now_ - from
                     << " s behind \"" << first.Body << "\", which the service holds but whose "
                     << "copy is owed";
    if (startsAgain) {
        Note("the program ends while the copy is owed, and starts again");
        EndTheProgram();
        if (!StartTheProgram())
            return;
    }
    FaultsPause();
}

// The user scrolls the list until it shows the conversation, or ends. Whether it shows it while
// the store holds only msgId of it: deleted elsewhere, that message leaves the store showing
// nothing of the conversation, and the program asks the service what is left there. The store is
// read while nothing is on its way.
bool Simulation::ScrollToItsOnlyStoredMessage(int64_t peer, int64_t msgId)
{
    TDialogsHelper &list = Window().DialogList();
    const auto listed = [&] { return list.FindRow(peer) != nullptr; };
    Await(
        [&] {
            ScrollTheList();
            return listed() || (list.NoMore() && !list.ServerLoading());
        },
        kListPageBound);
    Settle();
    TBaseSQL::TMsgList stored;
    return listed() && StoreAsItIs()->LoadMessages(&stored, peer, 0, 0, true, false, false) &&
           stored.size() == 1 && stored.front().Id == msgId;
}

// Another device deletes the newest message of a conversation listed below the list's first page
// that the user never opened, whose older messages the store has never held: the store shows
// nothing of it, and the program asks the service what is left there. That check is refused, or
// is on its way when the program ends. The service lists the conversation by its older messages,
// and so must the list, which will not page over it again.
void Simulation::EmptiedWhileItsCheckIsOwed()
{
    const std::vector<int64_t> top = ServiceList();
    std::vector<int64_t> candidates;
    for (size_t i = size_t(TDialogsHelper::kPageSize); i < top.size(); ++i) {
        const std::vector<ServiceMessage> shown = service->MessagesOf(top[i]);
        if (shown.size() >= 2 && WrittenBefore(shown.back()) && opened_.count(top[i]) == 0)
            candidates.push_back(top[i]);
    }
    const size_t pick = random_.Index(1000);
    const bool refused = random_.Chance(50);
    const int code = random_.Pick(kRefusals);
    const int seconds = random_.Between(kLateSeconds, 4 * kLateSeconds);
    if (candidates.empty()) {
        Note("another device would empty a conversation below the list's first page, but none "
             "is there to");
        return;
    }
    const int64_t peer = candidates[pick % candidates.size()];
    const ServiceMessage newest = service->MessagesOf(peer).back();
    Note("the user scrolls the list to " + std::to_string(peer) + "; another device deletes \"" +
         newest.Body + "\", " +
         (refused ? "messages.getHistory refusing the next call with error " + std::to_string(code)
                  : "messages.getHistory answered late for " + std::to_string(seconds) +
                        " s, and the program ends before the answer"));
    // Only the check may meet the refusal: one the view's next page met would end the paging
    // of the conversation the user opens, as the service's word.
    const bool checked = ScrollToItsOnlyStoredMessage(peer, newest.Id);
    if (refused && !checked)
        Note("the store holds more of " + std::to_string(peer) + ", or does not list it: no check "
             "goes out, and nothing is refused");
    else if (refused)
        faults_.Once("messages.getHistory", ServiceFault::Error(code));
    else
        faults_.Stretch("messages.getHistory", ServiceFault::Delayed(), now_, seconds);
    service->DeleteElsewhere(newest.Id);
    Settle();
    // The deletion is told only while a poll runs: with none, no check went out, and a refusal
    // left waiting would meet the history the user opens next instead.
    if (refused && service->WithdrawFaults("messages.getHistory"))
        Note("no check went out: the refusal is withdrawn");
    if (refused)
        return;
    EndTheProgram();
    StartTheProgram();
}

// Another device deletes the newest message of a conversation the user never opened, whose older
// messages the store has never held: the store shows nothing of it, and the program asks the
// service what is left there. The answer, made at once, shows the message before; it comes late,
// and before it does another device deletes that one too. The service lists the conversation by
// an older message still, and so must the list.
void Simulation::EmptiedAgainWhileItsCheckIsOnItsWay()
{
    const std::vector<int64_t> top = ServiceList();
    std::vector<int64_t> candidates;
    for (size_t i = 0; i < top.size(); ++i) {
        const std::vector<ServiceMessage> shown = service->MessagesOf(top[i]);
        if (shown.size() >= 3 && WrittenBefore(shown.back()) &&
            WrittenBefore(shown[shown.size() - 2]) && opened_.count(top[i]) == 0)
            candidates.push_back(top[i]);
    }
    const size_t pick = random_.Index(1000);
    const int seconds = random_.Between(kLateSeconds, 4 * kLateSeconds);
    if (candidates.empty()) {
        Note("another device would empty a conversation twice, but none is there to");
        return;
    }
    const int64_t peer = candidates[pick % candidates.size()];
    const std::vector<ServiceMessage> shown = service->MessagesOf(peer);
    const ServiceMessage newest = shown.back();
    const ServiceMessage before = shown[shown.size() - 2];
    Note("the user scrolls the list to " + std::to_string(peer) + "; another device deletes \"" +
         newest.Body + "\", messages.getHistory answered late for " + std::to_string(seconds) +
         " s, and deletes \"" + before.Body + "\" before the answer comes");
    if (!ScrollToItsOnlyStoredMessage(peer, newest.Id)) {
        Note("the store holds more of " + std::to_string(peer) + ", or does not list it: no check "
             "goes out, and nothing is deleted");
        return;
    }
    faults_.Stretch("messages.getHistory", ServiceFault::Delayed(), now_, seconds);
    service->DeleteElsewhere(newest.Id);
    Settle();
    service->DeleteElsewhere(before.Id);
    Settle();
}

// The history of the conversation the user opens is answered late; before it comes, another
// device deletes a message of it while no poll is out to tell, and the catch-up that would is
// refused with 907: the cache starts again from the top. The page made before the deletion must
// not put the message back, shown, into the new cache, whose own pages leave it out.
void Simulation::ResetWhileAPageIsOnItsWay()
{
    const int64_t peer = random_.Pick(peers_);
    const int seconds = random_.Between(3 * kLateSeconds, 6 * kLateSeconds);
    Note("the user opens " + std::to_string(peer) + ", messages.getHistory answered late for " +
         std::to_string(seconds) +
         " s; the long poll's key expires, the next server answers a proxy's page, and the "
         "catch-up after it is refused with 907");
    faults_.Stretch("messages.getHistory", ServiceFault::Delayed(), now_, seconds);
    Open(peer, false);
    Settle();
    faults_.Once("messages.getLongPollServer", ServiceFault::Answer(kProxyPage));
    faults_.Once("messages.getLongPollHistory", ServiceFault::Error(907));
    service->ExpireLongPollKey();
    service->ReleaseHeldPolls();
    Settle();
    const std::vector<ServiceMessage> shown = service->MessagesOf(peer);
    if (shown.empty() || !WrittenBefore(shown.back()))
        return;
    Note("another device deletes \"" + shown.back().Body + "\"");
    service->DeleteElsewhere(shown.back().Id);
}

// A friend whose conversation the list's first page shows sends a photo, which only a fetch
// brings; the service refuses that fetch once, and the friend writes again. The service has the
// photo: the fetch is asked again until it comes, and the store holds both messages.
void Simulation::FetchRefused()
{
    std::vector<int64_t> friends;
    for (const ServiceMessage &m : NewestOfTheFirstPage()) {
        if (m.PeerId >= kFirstFriend && m.PeerId < kFirstFriend + kFriends)
            friends.push_back(m.PeerId);
    }
    const size_t pick = random_.Index(1000);
    const int code = random_.Pick(kRefusals);
    if (friends.empty()) {
        Note("a friend of the list's first page would send a photo, but none is there to");
        return;
    }
    const int64_t peer = friends[pick % friends.size()];
    const std::string name = "photo-" + std::to_string(seed_) + "-" + std::to_string(arrived_);
    service->AddPicture(name, PictureOf("JPG", 64, 48, 0xFF3080C0).toStdString());
    const std::string url = "https://sun1.userapi.com/pics/" + name;
    const std::string photo = R"([{"type":"photo","photo":{"id":)" +
                              std::to_string(arrived_ + 1) + R"(,"owner_id":)" +
                              std::to_string(peer) + R"(,"photo_130":")" + url +
                              R"(","photo_604":")" + url + R"(","width":64,"height":48}}])";
    Note(std::to_string(peer) + " sends a photo, messages.getById refusing the next call with "
         "error " + std::to_string(code) + "; " + std::to_string(peer) + " writes again");
    faults_.Once("messages.getById", ServiceFault::Error(code));
    Arrive({{0, peer, 0, 0, false, true, "news " + std::to_string(++arrived_), photo, 0, 0}});
    Settle();
    Arrive({{0, peer, 0, 0, false, true, "news " + std::to_string(++arrived_), "", 0, 0}});
    FaultsPause();
}

// The user signs out while a stranger's message is fetched in vain, and signs in again: the new
// session owes nothing the old one did, and its catch-up brings the message.
void Simulation::SignedOutWithAFetchOwed()
{
    const int seconds = random_.Between(5, 30);
    const std::vector<ServiceMessage> meanwhile = DrawMessages(random_.Between(0, 3));
    StrangerWritesWhileTheFetch(ServiceFault::Answer(kProxyPage), "answers a proxy's page",
                                seconds);
    Note("the user signs out; " + std::to_string(meanwhile.size()) +
         " message(s) arrive; the user signs in again");
    SignOut();
    Arrive(meanwhile);
    SignIn();
    FaultsPause();
}

// The list's pages answer a proxy's page for longer than the list waits for one while the user
// scrolls the list, after a start whose catch-up was refused with 907 (the store holds nothing of
// the list; a start asks for a catch-up only when something changed while it was closed, so
// mostly none is refused) or in the session as it is. A page given up does not end the list:
// scrolled once the faults pause, it goes on to the service's end.
void Simulation::ListPageGivenUp()
{
    const bool reset = random_.Chance(60);
    const int seconds = random_.Between(kUnreadableSeconds + 5, 3 * kUnreadableSeconds);
    const bool opensOld = random_.Chance(50);
    const size_t oldPick = random_.Index(1000);
    Note(std::string(reset ? "the program ends and starts again, its catch-up refused with 907; "
                           : "") +
         "list pages unreadable for " + std::to_string(seconds) + " s while the user " +
         (reset && opensOld ? "opens a conversation from below the list's first page and " : "") +
         "scrolls the list");
    if (reset)
        EndAndRefuseTheNextCatchUp(907, {});
    faults_.Stretch("execute.getDlgsMore", ServiceFault::Answer(kProxyPage), now_, seconds);
    if (reset && !StartTheProgram())
        return;
    // Its history gives the emptied store no row of the list: the list's next pages still start
    // at the service's top.
    const std::optional<int64_t> old = BelowTheFirstPage(oldPick);
    if (reset && opensOld && old) {
        Settle();
        Open(*old);
    }
    for (int passed = 0; passed < seconds && HttpsMan != nullptr; passed += 5) {
        ScrollTheList();
        Pass(5);
    }
    FaultsPause();
}

// While the program is closed a stranger writes; at the start the catch-up is refused with 907,
// which empties the store and what the program knows of names, and the list's first page comes
// without its users and names while users.get answers a proxy's page for longer than two quick
// tries last. The names are asked again on the retry clock until they come.
void Simulation::NamesOfAListPageOwed()
{
    const int seconds = random_.Between(10, 2 * kUnreadableSeconds);
    const ServiceMessage message = StrangersMessage();
    Note("the program ends; " + std::to_string(message.PeerId) +
         " writes; it starts again, its catch-up refused with 907, the list's pages without "
         "their users and names, users.get a proxy's page for " +
         std::to_string(seconds) + " s");
    EndAndRefuseTheNextCatchUp(907, {message});
    faults_.Once("execute.getDlgsMore", Edited({{{"users"}, "false"}, {{"names"}, "false"}}), 2);
    faults_.Stretch("users.get", ServiceFault::Answer(kProxyPage), now_, seconds);
    if (!StartTheProgram())
        return;
    Pass(seconds);
    FaultsPause();
}

// A chat is renamed while messages.getChat answers late, and renamed again before that answer
// came: the title the service gives last is the one that stays.
void Simulation::ChatRenamedTwiceWhileItsReadIsLate()
{
    const SimChat &chat = random_.Pick(kChats);
    const int seconds = random_.Between(kLateSeconds, 4 * kLateSeconds);
    Note("messages.getChat answered late for " + std::to_string(seconds) + " s");
    faults_.Stretch("messages.getChat", ServiceFault::Delayed(), now_, seconds);
    RenameChat(chat);
    Settle();
    RenameChat(chat);
    FaultsPause();
}

// While the program is closed another device reads a conversation of the list's first page and
// marks its newest message unread again, or marks it unread and then reads the conversation: the
// catch-up tells both, and their order decides.
void Simulation::ReadAndMarkedWhileClosed()
{
    const std::vector<ServiceMessage> newest = NewestOfTheFirstPage();
    std::vector<ServiceMessage> incoming;
    std::copy_if(newest.begin(), newest.end(), std::back_inserter(incoming),
                 [](const ServiceMessage &m) { return !m.Out; });
    const size_t pick = random_.Index(1000);
    const bool readFirst = random_.Chance(50);
    if (incoming.empty()) {
        Note("another device would read and mark a conversation, but none is there to");
        return;
    }
    const ServiceMessage &m = incoming[pick % incoming.size()];
    Note("the program ends; another device " +
         std::string(readFirst ? "reads " + std::to_string(m.PeerId) + " and marks \"" + m.Body +
                                     "\" unread"
                               : "marks \"" + m.Body + "\" unread and reads " +
                                     std::to_string(m.PeerId)) +
         "; it starts again");
    EndTheProgram();
    if (readFirst)
        service->ReadElsewhere(m.PeerId, m.Id);
    service->MarkUnreadElsewhere(m.Id);
    if (!readFirst)
        service->ReadElsewhere(m.PeerId, m.Id);
    if (StartTheProgram())
        FaultsPause();
}

// The user's message to a conversation whose every message is of the others or from before is
// refused, and waits failed for the user to send it again; another device then deletes each of
// those messages. The service shows nothing there, but the failed message is the user's: it
// stays, to be sent again.
void Simulation::FailedWhereNothingIsLeft()
{
    std::vector<int64_t> candidates;
    for (const int64_t peer : peers_) {
        const std::vector<ServiceMessage> shown = service->MessagesOf(peer);
        if (!shown.empty() && shown.size() <= 3 &&
            std::all_of(shown.begin(), shown.end(),
                        [&](const ServiceMessage &m) { return WrittenBefore(m); }))
            candidates.push_back(peer);
    }
    const size_t pick = random_.Index(1000);
    const int code = random_.Pick(kRefusals);
    if (candidates.empty()) {
        Note("the user would write where another device then deletes everything, but no "
             "conversation is there for it");
        return;
    }
    const int64_t peer = candidates[pick % candidates.size()];
    Note("execute.sendMsg refuses the next call with error " + std::to_string(code));
    faults_.Once("execute.sendMsg", ServiceFault::Error(code));
    Open(peer);
    UserWrites();
    Settle();
    Note("another device deletes every message of " + std::to_string(peer));
    for (const ServiceMessage &m : service->MessagesOf(peer))
        service->DeleteElsewhere(m.Id);
    Settle();
    FaultsPause();
}

// The service takes the user's message and answers without its copy, which the program fetches
// while messages.getById answers a proxy's page; the user moves on to another conversation, the
// other party writes two or three times below the message, and maybe others write elsewhere.
// Then the long poll's key expires and the catch-up is refused with 907 while the copy is still
// owed: the cache starts again from the top. The copy comes with its conversation's history, not
// alone below the messages the new store does not hold.
void Simulation::ResetWhileACopyIsOwed()
{
    const int seconds = random_.Between(4 * kSendBound, 8 * kSendBound);
    const int replies = random_.Between(2, 3);
    const int member = random_.Between(0, 2);
    const std::vector<ServiceMessage> elsewhere = DrawMessages(random_.Between(0, 3));
    const size_t nextPick = random_.Index(1000);
    const int owedFor = random_.Between(1, kSendBound);
    CopyOfTheNextSendOwed(seconds);
    const size_t before = written_.size();
    UserWrites();
    Settle();
    if (written_.size() == before)
        return;
    const Written note = written_.back();
    std::vector<int64_t> others;
    std::copy_if(peers_.begin(), peers_.end(), std::back_inserter(others),
                 [&](int64_t peer) { return peer != note.Peer; });
    // Left open, the conversation would be read again from the top with the copy in it.
    Open(others[nextPick % others.size()]);
    const SimChat *chat = ChatOf(note.Peer);
    const int64_t from = chat != nullptr ? chat->FirstMember + member : 0;
    Note(std::to_string(note.Peer) + " replies " + std::to_string(replies) + " times; " +
         std::to_string(elsewhere.size()) + " message(s) arrive elsewhere");
    for (int i = 0; i < replies; ++i)
        Arrive({{0, note.Peer, from, 0, false, true, "news " + std::to_string(++arrived_), "", 0,
                 0}});
    Arrive(elsewhere);
    Pass(owedFor);
    const std::vector<int64_t> queued = Queued();
    const bool owed = !CopiesAtService(note).empty() &&
                      std::find(queued.begin(), queued.end(), note.Local) != queued.end();
    Note(std::string(owed ? "the copy of \"" + note.Body + "\" is owed"
                          : "\"" + note.Body + "\" left the queue, or was not taken") +
         "; the long poll's key expires, the next server answers a proxy's page, and the "
         "catch-up after it is refused with 907");
    faults_.Once("messages.getLongPollServer", ServiceFault::Answer(kProxyPage));
    faults_.Once("messages.getLongPollHistory", ServiceFault::Error(907));
    const size_t asked = service->CountOf("messages.getLongPollHistory");
    service->ExpireLongPollKey();
    service->ReleaseHeldPolls();
    // The server is asked again on the retry clock, and the catch-up after it.
    Await([&] { return service->CountOf("messages.getLongPollHistory") > asked; }, 30);
    FaultsPause();
}

// The catch-up after a start is refused (907, 908), and the store waits for the service's present
// position, which the first try of the long-poll server cannot read. Once it failed the user opens
// a conversation whose history is answered late: its page is made at the service before one or two
// messages arrive there, and the position the server's next try brings is past them. The page
// lands after the position, older than it: no catch-up from the position tells what came between,
// and the list's page brings only the newest.
void Simulation::PositionComesWhileAPageIsOnItsWay()
{
    const int code = random_.Chance(50) ? 907 : 908;
    // A change while the program is closed, so that the start asks for a catch-up to refuse.
    const std::vector<ServiceMessage> meanwhile = DrawMessages(random_.Between(1, 3));
    const int64_t peer = random_.Pick(peers_);
    const int arriving = random_.Between(1, 2);
    const SimChat *chat = ChatOf(peer);
    const int64_t from = chat != nullptr ? chat->FirstMember + random_.Between(0, 2) : 0;
    Note("the program ends; " + std::to_string(meanwhile.size()) +
         " message(s) arrive; it starts again, its catch-up refused with " + std::to_string(code) +
         ", the next long-poll server a proxy's page; the user opens " + std::to_string(peer) +
         ", messages.getHistory answered late, and " + std::to_string(arriving) +
         " message(s) arrive there before the position comes");
    EndAndRefuseTheNextCatchUp(code, meanwhile);
    faults_.Once("messages.getLongPollServer", ServiceFault::Answer(kProxyPage));
    faults_.Stretch("messages.getHistory", ServiceFault::Delayed(), now_, 4 * kLateSeconds);
    const size_t servers = service->CountOf("messages.getLongPollServer");
    if (!StartTheProgram())
        return;
    // The refused catch-up asks for a new server a few seconds later. Opened once that try has
    // failed, the conversation's page is still on its way when the next try comes a second later,
    // as late answers come only every few seconds.
    Await([&] { return service->CountOf("messages.getLongPollServer") > servers; }, kSessionBound);
    Open(peer, false);
    Settle();
    for (int i = 0; i < arriving; ++i)
        Arrive({{0, peer, from, 0, false, true, "news " + std::to_string(++arrived_), "", 0, 0}});
    // The faults pause only once the position came, as their end delivers the late page at once.
    Await([&] { return VeltoOpts->Opts.CurPts.Value != 0; }, kSessionBound);
    FaultsPause();
}

// While the program is closed another device deletes every message of a conversation at the
// bottom of the service's list, of the others or from before; the catch-up at the start is
// refused with 907, which empties the store, and the user scrolls the list to the service's end,
// whose last page holds fewer conversations than asked. The store never held the conversation,
// which the service no longer listed. Another device then restores one of its messages, older
// than the newest of every listed conversation: below the list's stored end, where nothing else
// lies at the service, so the conversation ends the list.
void Simulation::RestoredAtTheListsEnd()
{
    const size_t peerPick = random_.Index(1000);
    const size_t messagePick = random_.Index(1000);
    // A conversation the user wrote to keeps a row by the message the queue holds.
    std::set<int64_t> queuedTo;
    for (const int64_t local : Queued()) {
        for (const Written &note : written_) {
            if (note.Local == local)
                queuedTo.insert(note.Peer);
        }
    }
    // The messages of each candidate that a restore puts below every other listed conversation.
    const std::vector<int64_t> top = ServiceList();
    std::vector<std::pair<int64_t, std::vector<ServiceMessage>>> candidates;
    for (const int64_t peer : top) {
        int64_t end = std::numeric_limits<int64_t>::max();
        for (const int64_t other : top) {
            if (other != peer)
                end = std::min(end, service->MessagesOf(other).back().Id);
        }
        const std::vector<ServiceMessage> shown = service->MessagesOf(peer);
        std::vector<ServiceMessage> below;
        std::copy_if(shown.begin(), shown.end(), std::back_inserter(below),
                     [&](const ServiceMessage &m) { return m.Id < end; });
        if (!below.empty() && queuedTo.count(peer) == 0 &&
            std::all_of(shown.begin(), shown.end(),
                        [&](const ServiceMessage &m) { return WrittenBefore(m); }))
            candidates.emplace_back(peer, below);
    }
    if (candidates.empty()) {
        Note("another device would empty a conversation at the bottom of the list and restore a "
             "message of it, but none is there to");
        return;
    }
    const int64_t peer = candidates[peerPick % candidates.size()].first;
    const std::vector<ServiceMessage> &below = candidates[peerPick % candidates.size()].second;
    const ServiceMessage restored = below[messagePick % below.size()];
    Note("the program ends; another device deletes every message of " + std::to_string(peer) +
         "; it starts again, its catch-up refused with 907; the user scrolls the list to its end; "
         "another device restores \"" +
         restored.Body + "\"");
    EndAndRefuseTheNextCatchUp(907, {});
    for (const ServiceMessage &m : service->MessagesOf(peer))
        service->DeleteElsewhere(m.Id);
    if (!StartTheProgram())
        return;
    TDialogsHelper &list = Window().DialogList();
    const bool ended = Await(
        [&] {
            ScrollTheList();
            return list.NoMore() && !list.ServerLoading();
        },
        kListPageBound);
    if (!ended)
        Note("the list does not come to its end while the faults last");
    Settle();
    service->RestoreElsewhere(restored.Id);
    Settle();
    FaultsPause();
}

// A member with no conversation of their own, whom no list page names, joins a chat and writes
// there while the user has it open. The store does not know the author: the program asks for the
// name, and for the chat, whose answer names its members; each road answers with what cannot be
// read twice, and the calls wait on the retry clock. The user stays, or opens another
// conversation meanwhile and comes back once the faults have paused, when the name, asked for
// while they lasted, shows with the message at once.
void Simulation::AMembersNameOwed()
{
    const SimChat &chat = random_.Pick(kChats);
    const bool cutShort = random_.Chance(50);
    const bool leaves = random_.Chance(50);
    const size_t otherPick = random_.Index(1000);
    const int64_t peer = ServiceDouble::kChatBase + chat.Id;
    std::vector<int64_t> others;
    std::copy_if(peers_.begin(), peers_.end(), std::back_inserter(others),
                 [&](int64_t other) { return other != peer; });
    const int64_t other = others[otherPick % others.size()];
    const int64_t member = kFirstNewMember + newMembers_;
    service->AddUser({member, "Member", std::to_string(newMembers_++), "", 2});
    ServiceChat joined = service->Chat(chat.Id);
    joined.Members.push_back(member);
    service->AddChat(joined);
    Open(peer);
    Settle();
    Note(std::to_string(member) + " joins chat " + std::to_string(chat.Id) +
         " and writes; the next two users.get and messages.getChat answer " +
         (cutShort ? "JSON cut short" : "a proxy's page"));
    const ServiceFault unreadable =
        cutShort ? ServiceFault::BadJson() : ServiceFault::Answer(kProxyPage);
    faults_.Once("users.get", unreadable, 2);
    faults_.Once("messages.getChat", unreadable, 2);
    Arrive({{0, peer, member, 0, false, true, "news " + std::to_string(++arrived_), "", 0, 0}});
    Settle();
    Pass(2);
    const std::vector<const TMessageVK *> messages = ShownMessages();
    const bool shown = std::any_of(messages.begin(), messages.end(),
                                   [&](const TMessageVK *m) { return m->UserId == member; });
    if (leaves && !shown)
        Note("the chat does not show the message yet, and the user stays");
    if (!leaves || !shown) {
        FaultsPause();
        return;
    }
    Open(other);
    // The session's checks read the store as the program does, which asks anew for the names it
    // lacks: the user comes back before they run.
    FaultsPauseAndFirst([&] {
        Open(peer);
        EXPECT_THAT(AuthorsNotAsTheService(member), IsEmpty())
            << "[names] at once in the chat opened again once every wait had run out";
    });
}

// While the program is closed messages arrive; at the start the catch-up is refused with 907,
// which empties the store, and the list's pages answer a proxy's page for minutes while the user
// scrolls the list. Once the list's first page is given up, the live poll starts: one to three
// friends from below the list's first page write, and another device deletes what they wrote. The
// store lists them by what the service has left there, below conversations it does not hold, and
// the list reads them when its next page is given up. The list asks for the service's top again,
// not for the page below them, and once the faults pause it lists the service's conversations
// from the top.
void Simulation::GivenUpWhileTheTopIsOwed()
{
    const std::vector<ServiceMessage> meanwhile = DrawMessages(random_.Between(1, 3));
    const int seconds = random_.Between(3 * kUnreadableSeconds, 4 * kUnreadableSeconds);
    const int count = random_.Between(1, 3);
    const size_t pick = random_.Index(1000);
    EndAndRefuseTheNextCatchUp(907, meanwhile);
    const std::vector<int64_t> peers =
        FriendsListedFrom(size_t(TDialogsHelper::kPageSize), size_t(count), pick);
    Note("the program ends; " + std::to_string(meanwhile.size()) +
         " message(s) arrive; it starts again, its catch-up refused with 907, list pages "
         "unreadable for " +
         std::to_string(seconds) +
         " s while the user scrolls the list; once the first is given up " +
         ::testing::PrintToString(peers) + " write and another device deletes it");
    faults_.Stretch("execute.getDlgsMore", ServiceFault::Answer(kProxyPage), now_, seconds);
    const int64_t started = now_;
    if (!StartTheProgram() || !AwaitTheLivePollWhileTheTopIsOwed())
        return;
    WrittenAndDeletedElsewhere(peers);
    while (now_ < started + seconds && HttpsMan != nullptr) {
        ScrollTheList();
        Pass(5);
    }
    FaultsPause();
}

// While the program is closed messages arrive; at the start the catch-up is refused with 907,
// which empties the store, and the list's pages answer a proxy's page for minutes. Once the
// list's first page is given up, the live poll starts: more friends than the list shows at once,
// none of the service's newest, write, and another device deletes what they wrote. The store
// lists them by what the service has left there, below conversations it does not hold. The list
// is read again while its top is still owed: the program ends and starts again, or the long
// poll's key expires while messages arrive untold and their catch-up reads the list again. Once
// the network is back the list shows the service's newest conversations at its top without being
// scrolled: read from the store, it would show the scattered ones and ask for nothing until the
// user scrolled to their end.
void Simulation::ReadAgainWhileTheTopIsOwed()
{
    const std::vector<ServiceMessage> meanwhile = DrawMessages(random_.Between(1, 3));
    const std::vector<ServiceMessage> untold = DrawMessages(random_.Between(1, 3));
    const int seconds = random_.Between(2 * kUnreadableSeconds, 3 * kUnreadableSeconds);
    const bool startsAgain = random_.Chance(50);
    const int count = random_.Between(14, 18);
    const size_t pick = random_.Index(1000);
    EndAndRefuseTheNextCatchUp(907, meanwhile);
    // Below the service's newest few, so that the untold messages, three at most, cannot bring
    // every conversation above them to the top.
    const std::vector<int64_t> peers = FriendsListedFrom(4, size_t(count), pick);
    Note("the program ends; " + std::to_string(meanwhile.size()) +
         " message(s) arrive; it starts again, its catch-up refused with 907, list pages "
         "unreadable for " +
         std::to_string(seconds) + " s; once the first is given up " +
         ::testing::PrintToString(peers) + " write and another device deletes it; " +
         (startsAgain ? std::string("the program ends and starts again")
                      : "the long poll's key expires while " + std::to_string(untold.size()) +
                            " message(s) arrive untold") +
         "; the network is back");
    faults_.Stretch("execute.getDlgsMore", ServiceFault::Answer(kProxyPage), now_, seconds);
    if (!StartTheProgram() || !AwaitTheLivePollWhileTheTopIsOwed())
        return;
    WrittenAndDeletedElsewhere(peers);
    if (startsAgain) {
        EndTheProgram();
        if (!StartTheProgram())
            return;
    } else {
        service->ExpireLongPollKey();
        faults_.Once("messages.getLongPollServer", ServiceFault::Answer(kProxyPage));
        service->ReleaseHeldPolls();
        Settle();
        Arrive(untold);
        Await([&] { return VeltoOpts->Opts.CurPts.Value == service->Pts(); }, seconds / 2);
    }
    faults_.StopAll();
    // How the list's first rows, not scrolled, differ from the service's first page; empty when
    // alike. A conversation whose failed message stands where that message's time puts it is left
    // out, and takes a row of the page.
    const auto topUnlikeTheService = [&]() -> std::string {
        const std::set<int64_t> failed = WithFailedMessages();
        const std::vector<int64_t> listed = WithoutFailed(Window().ListedPeers());
        const std::vector<int64_t> expected = WithoutFailed(ServiceList());
        const size_t pageSize = size_t(TDialogsHelper::kPageSize);
        const auto pageEnd =
            expected.begin() +
            std::ptrdiff_t(std::min(expected.size(), pageSize - std::min(failed.size(), pageSize)));
        const auto differ = std::mismatch(listed.begin(), listed.end(), expected.begin(), pageEnd);
        if (differ.second == pageEnd)
            return {};
        return "from row " + std::to_string(differ.second - expected.begin()) + " it shows " +
               (differ.first != listed.end() ? std::to_string(*differ.first)
                                             : std::string("nothing")) +
               " where the service has " + std::to_string(*differ.second);
    };
    const int64_t back = now_;
    Await([&] { return listPageRefused_ || topUnlikeTheService().empty(); }, kListPageBound);
    if (HttpsMan == nullptr)
        return;
    if (!listPageRefused_) {
        EXPECT_THAT(topUnlikeTheService(), IsEmpty())
            << "[list] " << now_ - back << " s after the network is back, not scrolled";
    }
    FaultsPause();
}

bool Simulation::AwaitTheLivePollWhileTheTopIsOwed()
{
    const bool started = Await(
        [&] {
            return VeltoWork.SessionReady && LongPoll->Running() &&
                   BaseSQL->ListReach() == TBaseSQL::kListReachOwed;
        },
        kUnreadableSeconds + kListPageBound);
    if (!started)
        Note("the live poll did not start while the list's top was owed");
    return started;
}

void Simulation::WrittenAndDeletedElsewhere(const std::vector<int64_t> &peers)
{
    std::vector<ServiceMessage> batch;
    for (const int64_t peer : peers)
        batch.push_back(
            {0, peer, 0, 0, false, true, "news " + std::to_string(++arrived_), "", 0, 0});
    Arrive(batch);
    Settle();
    for (const int64_t peer : peers) {
        const std::vector<ServiceMessage> shown = service->MessagesOf(peer);
        if (!shown.empty())
            service->DeleteElsewhere(shown.back().Id);
    }
    Settle();
}

// The program starts again and its account answer comes without the account, a part the service
// could not make: the session waits for the next try, but the answer's server is taken and the
// live poll runs. Meanwhile a stranger writes a few lines, which only fetches bring, and they wait
// for the session; the user may open a conversation from below the list's first page and scroll.
// The next account answer asks for the cache to be emptied. What waited was asked for the emptied
// store: the stranger's first line must not stand alone in the new one, below a hole where the
// lines after it belong.
void Simulation::ResetWhileReadsWaitForTheSession()
{
    const int withoutAccount = random_.Between(1, 2);
    const ServiceMessage first = StrangersMessage();
    const int lines = random_.Between(3, 4);
    const bool opensOld = random_.Chance(50);
    const size_t oldPick = random_.Index(1000);
    // With the stored position the service's, the start's server starts the live poll at once,
    // as no catch-up is owed first.
    FaultsPause();
    if (HttpsMan == nullptr)
        return;
    Note("the program ends; it starts again, " + std::to_string(withoutAccount) +
         " account answer(s) without the account, the next asking for the cache to be emptied; "
         "meanwhile " + std::to_string(first.PeerId) + " writes " + std::to_string(lines) +
         " lines" +
         (opensOld ? ", and the user opens a conversation from below the list's first page"
                   : std::string()));
    EndTheProgram();
    faults_.Once("execute.getAccInfo", Edited({{{"ac"}, "false"}}), withoutAccount);
    if (!StartTheProgram())
        return;
    Settle();
    service->RequestCacheReset();
    for (int i = 0; i < lines; ++i) {
        ServiceMessage line = first;
        if (i > 0)
            line.Body = "news " + std::to_string(++arrived_);
        Arrive({line});
        Settle();
    }
    const std::optional<int64_t> old = BelowTheFirstPage(oldPick);
    if (opensOld && old) {
        Open(*old);
        UserScrollsTheView();
        UserScrollsTheList();
    }
    const int64_t started = now_;
    EXPECT_TRUE(Await([&] { return VeltoWork.SessionReady; }, withoutAccount * kSessionBound))
        << "[on time] the session did not start within " << withoutAccount * kSessionBound
        << " s of its account answers without the account; " << now_ - started << " s passed";
    FaultsPause();
}

// While the program is closed messages arrive; at the start the catch-up is refused with 907,
// which empties the store, and the user opens a conversation from below the list's first page,
// of which the store now holds nothing. Its history answers a proxy's page for longer than the
// view waits for a page: given up, the page ends the view's wait, not its history, and once the
// network is back the view shows the conversation without the user doing anything.
void Simulation::HistoryGivenUpOverAnEmptiedStore()
{
    const std::vector<ServiceMessage> meanwhile = DrawMessages(random_.Between(1, 3));
    const int seconds = random_.Between(kUnreadableSeconds + 30, 3 * kUnreadableSeconds);
    const size_t oldPick = random_.Index(1000);
    Note("the program ends; " + std::to_string(meanwhile.size()) +
         " message(s) arrive; it starts again, its catch-up refused with 907; the user opens a "
         "conversation from below the list's first page, messages.getHistory a proxy's page for " +
         std::to_string(seconds) + " s");
    EndAndRefuseTheNextCatchUp(907, meanwhile);
    faults_.Stretch("messages.getHistory", ServiceFault::Answer(kProxyPage), now_, seconds);
    if (!StartTheProgram())
        return;
    Settle();
    if (const std::optional<int64_t> old = BelowTheFirstPage(oldPick))
        Open(*old);
    Pass(seconds);
    FaultsPause();
}

// Another device deletes an older message of a conversation the store holds only the newest of;
// the user opens the conversation, whose first history page, made then, comes seconds late; the
// message is restored meanwhile, where the store holds nothing to put it beside. The page lacks
// the message: once the page is stored, the history it reaches is whole only with it.
void Simulation::RestoredBehindAPageOnItsWay()
{
    const int seconds = random_.Between(kLateSeconds, 4 * kLateSeconds);
    const size_t pick = random_.Index(1000);
    const size_t messagePick = random_.Index(1000);
    std::vector<std::vector<ServiceMessage>> older;
    for (const int64_t peer : peers_) {
        const std::vector<ServiceMessage> shown = service->MessagesOf(peer);
        TBaseSQL::TMsgList stored;
        if (peer == Window().OpenPeer() || shown.size() < 3 ||
            !StoreAsItIs()->LoadMessages(&stored, peer, 0, 0, true, false, false) ||
            stored.size() != 1)
            continue;
        // Neither its oldest nor its newest, and within the first page the view asks for.
        std::vector<ServiceMessage> between;
        for (size_t i = std::max<size_t>(1, shown.size() - std::min<size_t>(shown.size(), 29));
             i + 1 < shown.size(); ++i) {
            if (WrittenBefore(shown[i]))
                between.push_back(shown[i]);
        }
        if (!between.empty())
            older.push_back(std::move(between));
    }
    if (older.empty()) {
        Note("no conversation the store holds only the newest of has an older message to "
             "delete and restore");
        return;
    }
    const std::vector<ServiceMessage> &between = older[pick % older.size()];
    const ServiceMessage m = between[messagePick % between.size()];
    Note("another device deletes \"" + m.Body + "\"; the user opens " +
         std::to_string(m.PeerId) + ", messages.getHistory answered late for " +
         std::to_string(seconds) + " s; meanwhile another device restores the message");
    service->DeleteElsewhere(m.Id);
    Settle();
    faults_.Stretch("messages.getHistory", ServiceFault::Delayed(), now_, seconds);
    Open(m.PeerId, false);
    Settle();
    service->RestoreElsewhere(m.Id);
    Settle();
    Pass(seconds);
    FaultsPause();
}

// The user writes to a chat while sends are unreadable; the program ends, a friend of each of
// the list's first page's rows writes, and the next start's catch-up is refused with 907. The
// emptied store lists the chat by the user's message still queued there alone: the chat's record
// went with the store, and the service's first page no longer lists the chat.
void Simulation::ChatWrittenOverAnEmptiedStore()
{
    const int seconds = random_.Between(kUnreadableSeconds / 2, kUnreadableSeconds);
    const SimChat &chat = random_.Pick(kChats);
    std::vector<ServiceMessage> meanwhile;
    for (int i = 0; i < std::min(kFriends, TDialogsHelper::kPageSize); ++i)
        meanwhile.push_back({0, kFirstFriend + i, 0, 0, false, true,
                             "news " + std::to_string(++arrived_), "", 0, 0});
    const int64_t peer = ServiceDouble::kChatBase + chat.Id;
    Note("execute.sendMsg a proxy's page for " + std::to_string(seconds) + " s; the user opens " +
         std::to_string(peer) + "; the program ends once the user wrote there, " +
         std::to_string(meanwhile.size()) +
         " friends write; it starts again, its catch-up refused with 907");
    faults_.Stretch("execute.sendMsg", ServiceFault::Answer(kProxyPage), now_, seconds);
    Open(peer, false);
    Settle();
    UserWrites();
    Settle();
    EndAndRefuseTheNextCatchUp(907, meanwhile);
    if (!StartTheProgram())
        return;
    Pass(seconds);
    FaultsPause();
}

void Simulation::FaultsPause()
{
    FaultsPauseAndFirst({});
}

void Simulation::FaultsPauseAndFirst(const std::function<void()> &first)
{
    Note("the faults pause");
    faults_.StopAll();
    if (HttpsMan == nullptr || !WaitsRunOut(false))
        return;
    if (first)
        first();
    CheckTheSession(true);
}

// ---- what the others do ----

void Simulation::MessagesArrive()
{
    const std::vector<ServiceMessage> batch = DrawMessages(random_.Between(1, 3));
    Note(std::to_string(batch.size()) + " message(s) arrive");
    Arrive(batch);
}

// The user reads a conversation on another device up to its newest message, or to one a little
// older.
void Simulation::ReadElsewhere()
{
    const int64_t peer = random_.Pick(peers_);
    const int older = random_.Between(0, 2);
    std::vector<int64_t> incoming;
    for (const ServiceMessage &m : service->MessagesOf(peer)) {
        if (!m.Out)
            incoming.push_back(m.Id);
    }
    Note("another device reads " + std::to_string(peer) + " but for its " + std::to_string(older) +
         " newest");
    if (size_t(older) < incoming.size())
        service->ReadElsewhere(peer, incoming[incoming.size() - 1 - size_t(older)]);
}

// The other party reads what the user wrote, up to the newest or a little older.
void Simulation::ReadByPeer()
{
    const int64_t peer = random_.Pick(peers_);
    const int older = random_.Between(0, 2);
    std::vector<int64_t> outgoing;
    for (const ServiceMessage &m : service->MessagesOf(peer)) {
        if (m.Out)
            outgoing.push_back(m.Id);
    }
    Note(std::to_string(peer) + " reads the user's messages but for the " + std::to_string(older) +
         " newest");
    if (size_t(older) < outgoing.size())
        service->ReadByPeer(peer, outgoing[outgoing.size() - 1 - size_t(older)]);
}

void Simulation::DeletedElsewhere()
{
    const std::optional<ServiceMessage> m = DrawWorldMessage(false);
    const bool asCodeZero = random_.Chance(30);
    if (!m) {
        Note("another device would delete a message, but none is there to");
        return;
    }
    Note("another device deletes \"" + m->Body + "\"" + (asCodeZero ? " (told as 0)" : ""));
    service->DeleteElsewhere(m->Id, asCodeZero);
}

void Simulation::RestoredElsewhere()
{
    const std::optional<ServiceMessage> m = DrawWorldMessage(true);
    if (!m) {
        Note("another device would restore a message, but none is there to");
        return;
    }
    Note("another device restores \"" + m->Body + "\"");
    service->RestoreElsewhere(m->Id);
}

void Simulation::MarkedElsewhere()
{
    const std::optional<ServiceMessage> m = DrawWorldMessage(false);
    const int mark = random_.Between(0, 2);
    if (!m) {
        Note("another device would mark a message, but none is there to");
        return;
    }
    if (mark == 2 && !m->Out) {
        Note("another device marks \"" + m->Body + "\" unread");
        service->MarkUnreadElsewhere(m->Id);
        return;
    }
    const bool important = mark == 0;
    Note("another device marks \"" + m->Body + "\"" +
         (important ? " important" : " not important"));
    service->MarkImportantElsewhere(m->Id, important);
}

void Simulation::ChatRenamed()
{
    RenameChat(random_.Pick(kChats));
}

void Simulation::RenameChat(const SimChat &chat)
{
    const int64_t by = chat.FirstMember + random_.Between(0, 2);
    const std::string title = chat.Title + " " + std::to_string(++renames_);
    Note(std::to_string(by) + " renames chat " + std::to_string(chat.Id) + " \"" + title + "\"");
    service->RenameChat(chat.Id, title, by);
}

void Simulation::UserRenamed()
{
    const int64_t user = kFirstFriend + random_.Between(0, kFriends - 1);
    const std::string last = "Renamed " + std::to_string(++renames_);
    Note(std::to_string(user) + " takes the name \"Friend " + last + "\"");
    const ServiceUser before = service->User(user);
    formerNames_[user].insert(before.FirstName + " " + before.LastName);
    service->RenameUser(user, "Friend", last);
}

void Simulation::MutedElsewhere()
{
    const int64_t peer = random_.Pick(peers_);
    const int64_t until = random_.Pick(std::vector<int64_t>{-1, 0, 1900000000});
    const bool sound = random_.Chance(50);
    Note("another device mutes " + std::to_string(peer) + " until " + std::to_string(until));
    service->MuteElsewhere(peer, until, sound);
}

// ---- what the user does ----

// As the composer sends: to the open conversation, into the queue, and the window is told.
void Simulation::UserWrites()
{
    const int64_t other = random_.Pick(peers_);
    // The program closes a conversation nothing is left of at the service, and the composer goes
    // with it: the user opens one to write in, as with nothing open.
    if (Window().OpenPeer() == 0 && service->MessagesOf(open_).empty())
        open_ = 0;
    if (open_ == 0)
        Open(other);
    const std::string body =
        "note " + std::to_string(seed_) + "." + std::to_string(written_.size() + 1);
    const int64_t local =
        ClientVK->SendQueue->AddMessage(open_, QString::fromStdString(body), false, nullptr);
    Note("the user writes \"" + body + "\" to " + std::to_string(open_));
    if (local == 0) {
        ADD_FAILURE() << "the queue did not take \"" << body << "\"";
        return;
    }
    written_.push_back({open_, body, local});
    VeltoWork.MsgPeer = local;
    SendToMainWnd(AM_MESSAGEQUEUED, 0);
}

// The user's message is cut off on its way, and the other party writes meanwhile, and maybe a
// friend elsewhere after them: sent again, the message goes below the reply, and its
// conversation above the friend's.
void Simulation::UserIsAnswered()
{
    const bool elsewhere = random_.Chance(60);
    Note("execute.sendMsg cut off");
    faults_.Once("execute.sendMsg", ServiceFault::Drop());
    UserWrites();
    Settle();
    const SimChat *chat = ChatOf(open_);
    const int64_t from = chat != nullptr ? chat->FirstMember + random_.Between(0, 2) : 0;
    Note(std::to_string(open_) + " replies");
    Arrive({{0, open_, from, 0, false, true, "news " + std::to_string(++arrived_), "", 0, 0}});
    if (elsewhere)
        AFriendWritesElsewhere();
    FaultsPause();
}

void Simulation::AFriendWritesElsewhere()
{
    int64_t peer = kFirstFriend + random_.Between(0, kFriends - 1);
    if (peer == open_)
        peer = kFirstFriend + (peer - kFirstFriend + 1) % kFriends;
    Note(std::to_string(peer) + " writes");
    Arrive({{0, peer, 0, 0, false, true, "news " + std::to_string(++arrived_), "", 0, 0}});
}

// The service fails inside its procedure at each of the three tries of the user's message, and the
// other party writes meanwhile, below the failed message in the open view; the user sends it again
// from there at once.
void Simulation::AnsweredWhileTheSendFails()
{
    Note("execute.sendMsg fails with 10 three times");
    faults_.Once("execute.sendMsg", ServiceFault::Error(10), 3);
    const size_t before = written_.size();
    UserWrites();
    Pass(3);
    const SimChat *chat = ChatOf(open_);
    const int64_t from = chat != nullptr ? chat->FirstMember + random_.Between(0, 2) : 0;
    const int replies = random_.Between(1, 2);
    Note(std::to_string(open_) + " replies " + std::to_string(replies) + " time(s)");
    for (int i = 0; i < replies; ++i)
        Arrive({{0, open_, from, 0, false, true, "news " + std::to_string(++arrived_), "", 0, 0}});
    Settle();
    if (written_.size() > before)
        SendAgainFromTheView(written_.back());
}

void Simulation::SendAgainFromTheView(const Written &note)
{
    TVirtualNode *row = View().FindRowByLocalId(note.Local);
    const bool failed = Scalar(QStringLiteral("SELECT COUNT(*) FROM mqueue WHERE msg_id=%1 AND "
                                              "(flags & %2) <> 0")
                                   .arg(note.Local)
                                   .arg(kMsgFailed)) != 0;
    if (!failed || row == nullptr || Window().OpenPeer() != note.Peer) {
        Note("the user would send \"" + note.Body + "\" again, but the view shows it not failed");
        return;
    }
    Note("the user sends \"" + note.Body + "\" again at once");
    bool offered = false;
    SetMenuChooser([&](QMenu &menu, const QPoint &) {
        for (QAction *action : menu.actions())
            offered = offered || (action->data().isValid() && action->data().toInt() == 8);
        return offered ? 8 : 0;
    });
    TVeltoViewer &rows = *View().List();
    rows.ScrollIntoView(row);
    bool handled = false;
    rows.OnContextPopup(&rows, rows.GetDisplayRect(row).center(), handled);
    SetMenuChooser(nullptr);
    EXPECT_TRUE(offered) << "[sent once] the menu of the failed message " << note.Local
                         << " offers no \"send again\"";
    sentAgain_.push_back(note);
    Await(
        [&] {
            const std::vector<int64_t> locals = Queued();
            return std::find(locals.begin(), locals.end(), note.Local) == locals.end();
        },
        kSendBound);
    EXPECT_THAT(SentAgainOutOfPlace(), IsEmpty()) << "[open conversation] sent again at once";
}

void Simulation::UserOpens()
{
    Open(random_.Pick(peers_));
}

// As Ctrl+W closes it.
void Simulation::UserCloses()
{
    if (open_ == 0) {
        Note("the user would close the conversation, but none is open");
        return;
    }
    Note("the user closes " + std::to_string(open_));
    VeltoWork.MsgPeer = 0;
    SendToMainWnd(AM_SELECTDIALOG, 0);
    // Closed at once, whether or not the list has a row of it: what the user sees next must not
    // wait for anything.
    EXPECT_EQ(Window().OpenPeer(), 0) << "[open conversation] the user closed " << open_;
    open_ = 0;
}

// The user finds someone who never wrote by the search, looks at the empty conversation and may
// close it: the list has no row of it to leave.
void Simulation::UserFindsAStranger()
{
    const int64_t stranger = kFirstStranger + random_.Between(0, kStrangers - 1);
    const bool closes = random_.Chance(50);
    Open(stranger);
    Settle();
    if (closes)
        UserCloses();
}

// What the view does once the conversation's messages were on the screen long enough: what the
// service holds unread there is read.
void Simulation::UserReads()
{
    Note(open_ != 0 ? "the user reads " + std::to_string(open_)
                    : std::string("the user looks, with nothing open"));
    std::vector<int64_t> ids;
    for (const ServiceMessage &m : service->MessagesOf(open_)) {
        if (!m.Out && m.Unread)
            ids.push_back(m.Id);
    }
    if (!ids.empty())
        ReadInTheView(open_, ids);
}

void Simulation::UserScrollsTheList()
{
    Note("the user scrolls the list down");
    ScrollTheList();
}

void Simulation::UserScrollsTheView()
{
    if (open_ == 0) {
        Note("the user would scroll a conversation, but none is open");
        return;
    }
    Note("the user scrolls the conversation up");
    View().List()->ScrollToTop();
    View().CheckLoadMore();
}

void Simulation::TimePasses()
{
    const int seconds = random_.Between(1, 90);
    Note(std::to_string(seconds) + " s pass");
    Pass(seconds);
}

// ---- the world ----

const std::string &Simulation::PickRoad(bool methods)
{
    std::vector<int> weights;
    for (size_t i = 0; i < kRoads.size(); ++i) {
        const int factor = int(i) == favouredRoad_ ? kFavouredRoadFactor : 1;
        weights.push_back(methods && kRoads[i].Name == "longpoll" ? 0 : kRoads[i].Weight * factor);
    }
    if (std::all_of(weights.begin(), weights.end(), [](int w) { return w == 0; }))
        weights.assign(weights.size(), 1);
    return kRoads[random_.Weighted(weights)].Name;
}

void Simulation::SeedAccount()
{
    for (int i = 0; i < kFriends; ++i) {
        const int64_t friendId = kFirstFriend + i;
        service->AddUser({friendId, "Friend", std::to_string(i), "", 1 + i % 2});
        peers_.push_back(friendId);
    }
    for (int i = 0; i < kStrangers; ++i)
        service->AddUser({kFirstStranger + i, "Stranger", std::to_string(i), "", 2});
    for (const SimChat &chat : kChats) {
        service->AddChat({chat.Id,
                          chat.Title,
                          chat.FirstMember,
                          {kSelf, chat.FirstMember, chat.FirstMember + 1, chat.FirstMember + 2},
                          ""});
        peers_.push_back(ServiceDouble::kChatBase + chat.Id);
    }
    // A history from before, some of it read: one to four messages a conversation.
    for (int round = 0; round < 4; ++round) {
        for (const int64_t peer : peers_) {
            if (round > 0 && random_.Chance(50))
                continue;
            const bool out = random_.Chance(30);
            const int64_t member = random_.Between(0, 2);
            const SimChat *chat = ChatOf(peer);
            const int64_t from = chat != nullptr ? chat->FirstMember + member : 0;
            const std::string body = "before " + std::to_string(world_.size() + 1);
            world_.push_back(body);
            service->AddMessage(
                {0, peer, from, 0, out, !out && random_.Chance(40), body, "", 0, 0});
        }
    }
}

// Three are drawn whatever the count, so that the draws after them stay the same whatever the
// program did: a seed keeps its schedule.
std::vector<ServiceMessage> Simulation::DrawMessages(int count)
{
    std::vector<ServiceMessage> batch;
    for (int i = 0; i < 3; ++i) {
        const int kind = random_.Between(0, 9);
        const int index = random_.Between(0, kFriends - 1);
        const SimChat &chat = kChats[size_t(index) % kChats.size()];
        const int64_t peer = kind < 7   ? kFirstFriend + index
                             : kind < 8 ? ServiceDouble::kChatBase + chat.Id
                                        : kFirstStranger + index % kStrangers;
        const int64_t from = kind == 7 ? chat.FirstMember + index % 3 : 0;
        batch.push_back(
            {0, peer, from, 0, false, true, "news " + std::to_string(++arrived_), "", 0, 0});
    }
    batch.resize(size_t(count));
    return batch;
}

ServiceMessage Simulation::StrangersMessage()
{
    const int64_t peer = kFirstStranger + random_.Between(0, kStrangers - 1);
    return {0, peer, 0, 0, false, true, "news " + std::to_string(++arrived_), "", 0, 0};
}

int64_t Simulation::StrangerWritesWhileTheFetch(const ServiceFault &fault, const std::string &how,
                                                int seconds)
{
    const ServiceMessage message = StrangersMessage();
    Note(std::to_string(message.PeerId) + " writes, messages.getById " + how + " for " +
         std::to_string(seconds) + " s");
    faults_.Stretch("messages.getById", fault, now_, seconds);
    Arrive({message});
    Settle();
    return message.PeerId;
}

std::vector<ServiceMessage> Simulation::NewestOfTheFirstPage() const
{
    const std::vector<int64_t> top = ServiceList();
    std::vector<ServiceMessage> newest;
    for (size_t i = 0; i < top.size() && i < size_t(TDialogsHelper::kPageSize); ++i) {
        const std::vector<ServiceMessage> shown = service->MessagesOf(top[i]);
        if (top[i] != open_ && !shown.empty() && WrittenBefore(shown.back()))
            newest.push_back(shown.back());
    }
    return newest;
}

void Simulation::ChangeANewestMessage(int64_t peer)
{
    const int change = random_.Between(0, 2);
    std::optional<ServiceMessage> newest;
    for (const ServiceMessage &m : service->MessagesOf(peer)) {
        if (!m.Out && WrittenBefore(m))
            newest = m;
    }
    if (!newest) {
        Note("another device would change a message of " + std::to_string(peer) +
             ", but none is there to");
        return;
    }
    switch (change) {
    case 0:
        Note("another device reads " + std::to_string(peer));
        service->ReadElsewhere(peer, newest->Id);
        break;
    case 1:
        Note("another device deletes \"" + newest->Body + "\"");
        service->DeleteElsewhere(newest->Id, false);
        break;
    default:
        Note("another device marks \"" + newest->Body + "\" important");
        service->MarkImportantElsewhere(newest->Id, true);
        break;
    }
}

void Simulation::Arrive(const std::vector<ServiceMessage> &batch)
{
    if (batch.empty())
        return;
    for (const ServiceMessage &message : batch) {
        if (std::find(peers_.begin(), peers_.end(), message.PeerId) == peers_.end())
            peers_.push_back(message.PeerId);
        world_.push_back(message.Body);
    }
    service->DeliverMessages(batch);
}

// Only the others delete and restore: which of their messages are deleted is the world's.
std::optional<ServiceMessage> Simulation::DrawWorldMessage(bool deleted)
{
    const size_t pick = random_.Index(1000);
    std::vector<ServiceMessage> candidates;
    for (const ServiceMessage &m : service->AllMessages()) {
        if (m.Deleted == deleted && WrittenBefore(m))
            candidates.push_back(m);
    }
    if (candidates.empty())
        return std::nullopt;
    return candidates[pick % candidates.size()];
}

std::vector<ServiceMessage> Simulation::CopiesAtService(const Written &note) const
{
    std::vector<ServiceMessage> copies;
    for (const ServiceMessage &m : service->MessagesOf(note.Peer)) {
        if (m.Out && m.Body == note.Body)
            copies.push_back(m);
    }
    return copies;
}

bool Simulation::WrittenBefore(const ServiceMessage &m) const
{
    return m.Action.empty() && std::find(world_.begin(), world_.end(), m.Body) != world_.end();
}

std::vector<int64_t> Simulation::ServiceList() const
{
    std::vector<std::pair<int64_t, int64_t>> newest; // newest message, peer
    for (const int64_t peer : service->Peers()) {
        const std::vector<ServiceMessage> messages = service->MessagesOf(peer);
        if (!messages.empty())
            newest.emplace_back(messages.back().Id, peer);
    }
    std::sort(newest.rbegin(), newest.rend());
    std::vector<int64_t> peers;
    for (const auto &entry : newest)
        peers.push_back(entry.second);
    return peers;
}

std::vector<int64_t> Simulation::FriendsListedFrom(size_t first, size_t count, size_t pick) const
{
    const std::vector<int64_t> list = ServiceList();
    std::vector<int64_t> friends;
    for (size_t i = first; i < list.size(); ++i) {
        if (list[i] >= kFirstFriend && list[i] < kFirstFriend + kFriends)
            friends.push_back(list[i]);
    }
    std::vector<int64_t> picked;
    for (size_t i = 0; i < std::min(count, friends.size()); ++i)
        picked.push_back(friends[(pick + i) % friends.size()]);
    return picked;
}

std::optional<int64_t> Simulation::BelowTheFirstPage(size_t pick) const
{
    const std::vector<int64_t> list = ServiceList();
    const size_t pageSize = size_t(TDialogsHelper::kPageSize);
    if (list.size() <= pageSize)
        return std::nullopt;
    return list[pageSize + pick % (list.size() - pageSize)];
}

// The view loads the conversation as its timer would a moment after the click.
void Simulation::Open(int64_t peer, bool note)
{
    const std::vector<int64_t> rows = Window().ListedPeers();
    const bool listed = std::find(rows.begin(), rows.end(), peer) != rows.end();
    if (note)
        Note("the user opens " + std::to_string(peer) +
             (listed ? " in the list" : " found by the search"));
    open_ = peer;
    opened_.insert(peer);
    if (listed) {
        static_cast<WindowWithView &>(Window()).OpenListed(peer);
        return;
    }
    const int64_t before = Window().OpenPeer();
    Window().OpenSearchResult(peer);
    if (Window().OpenPeer() != before)
        View().DeferredLoadTick();
}

void Simulation::ScrollTheList()
{
    TDialogsHelper &list = Window().DialogList();
    list.List()->ScrollToBottom();
    list.CheckLoadMore();
}

void Simulation::SignOut()
{
    // A message on its way when the session ends may fail with it.
    for (const int64_t local : Queued())
        mayFail_.emplace(local, "the user signed out with it queued");
    SendToHostWnd(AC_LOGOFF, 0);
    // The session's end closes the conversation.
    open_ = 0;
    Settle();
}

void Simulation::Note(const std::string &what)
{
    if (traceCalls_) {
        const std::vector<ServiceCall> calls = service->Calls();
        for (; callsNoted_ < calls.size(); ++callsNoted_) {
            const ServiceCall &call = calls[callsNoted_];
            std::string line = "      > " + call.Endpoint + " " + call.Method;
            for (const auto &[name, value] : call.Params) {
                if (name != "access_token" && name != "v" && name != "lang")
                    line += " " + name + "=" + value.substr(0, 60);
            }
            steps_.push_back(line);
        }
    }
    steps_.push_back("[" + std::to_string(now_) + " s] " + what);
}

// ---- the program's runs ----

void Simulation::EndTheProgram()
{
    for (const int64_t local : Queued())
        mayFail_.emplace(local, "the program ended with it queued");
    DestroyCore();
    ForgetTheEndedCore();
}

void Simulation::EndAndRefuseTheNextCatchUp(int code, const std::vector<ServiceMessage> &meanwhile)
{
    EndTheProgram();
    Arrive(meanwhile);
    faults_.Once("messages.getLongPollHistory", ServiceFault::Error(code));
}

bool Simulation::StartTheProgram()
{
    if (!CreateCore()) {
        ADD_FAILURE() << "the program did not start again: " << fatalText.toStdString();
        return false;
    }
    Wire();
    // The new window has no conversation open, and its list asks for every name it lacks.
    open_ = 0;
    namesRefused_.clear();
    authorsRefused_.clear();
    return true;
}

std::vector<int64_t> Simulation::Queued()
{
    std::vector<int64_t> locals;
    SqlQuery queued(BaseSQL->Connection);
    if (queued.open(QStringLiteral("SELECT msg_id FROM mqueue"))) {
        for (; !queued.eof(); queued.next())
            locals.push_back(queued.int64At(0));
    }
    return locals;
}

std::set<int64_t> Simulation::FailedInQueue()
{
    std::set<int64_t> locals;
    SqlQuery rows(BaseSQL->Connection);
    if (rows.open(
            QStringLiteral("SELECT msg_id FROM mqueue WHERE (flags & %1) <> 0").arg(kMsgFailed))) {
        for (; !rows.eof(); rows.next())
            locals.insert(rows.int64At(0));
    }
    return locals;
}

std::set<int64_t> Simulation::CopiesOfTheFailed()
{
    const std::set<int64_t> failed = FailedInQueue();
    std::set<int64_t> copies;
    for (const Written &note : written_) {
        if (!failed.count(note.Local))
            continue;
        for (const ServiceMessage &m : CopiesAtService(note))
            copies.insert(m.Id);
    }
    return copies;
}

std::set<int64_t> Simulation::WithFailedMessages()
{
    const std::set<int64_t> failed = FailedInQueue();
    std::set<int64_t> peers;
    for (const Written &note : written_) {
        if (failed.count(note.Local))
            peers.insert(note.Peer);
    }
    return peers;
}

// ---- the clock ----

// Runs the timers of this run of the program on the retry clock, and notes how each send was
// answered; done again for every run of the program.
void Simulation::Wire()
{
    MultiTimers->UseGivenClock();
    timersFrom_ = now_;
    HttpsMan->OnMethod = [this, inner = HttpsMan->OnMethod](
                             THttpsMan *sender, int32_t tag, const QByteArray &body,
                             const THttpsError &error, const TRequestInfo &req, Bitmap *preview) {
        const bool send = MethodNameById(req.Tag) == QLatin1String("execute.sendMsg");
        // The answer, read once: its "error" member, and whether that is a refusal, which the
        // program does not ask again.
        const std::optional<JsonValue> answer =
            error.Code == 0 ? ParseJson(body) : std::optional<JsonValue>();
        const JsonValue *errorMember =
            answer && answer->isObject() ? answer->find(u"error") : nullptr;
        const int code =
            errorMember && errorMember->isObject() ? errorMember->int32(u"error_code") : 0;
        const bool refused = errorMember && errorMember->isObject() && !Passing(code);
        if (MethodNameById(req.Tag) == QLatin1String("execute.getDlgsMore") && answer) {
            if (answer->isObject() && answer->find(u"response"))
                listPageRefused_ = false;
            else
                listPageRefused_ = listPageRefused_ || refused;
        }
        // The list's calls for its chats' (1300) and users' (1302) records.
        if ((req.Tag == 1300 || req.Tag == 1302) && refused) {
            const bool chats = req.Tag == 1300;
            const QString ids = GetUrlParam(
                req.Params, chats ? QStringLiteral("chat_ids") : QStringLiteral("user_ids"));
            for (QStringView id : QStringView(ids).split(u',', Qt::SkipEmptyParts))
                namesRefused_.insert((chats ? ServiceDouble::kChatBase : 0) + id.toLongLong());
        }
        // The call for the authors the view's messages name (403).
        if (req.Tag == 403 && refused) {
            const QString ids = GetUrlParam(req.Params, QStringLiteral("user_ids"));
            for (QStringView id : QStringView(ids).split(u',', Qt::SkipEmptyParts))
                authorsRefused_.insert(id.toLongLong());
        }
        if (send) {
            if (error.Code != 0 || !answer || !answer->isObject())
                mayFail_.emplace(req.Data1, "its send was cut off or unreadable");
            else if (refused)
                mayFail_.emplace(req.Data1, "its send was refused with " + std::to_string(code));
            // A send is asked again twice after errors that pass; one that meets such an error a
            // third time in a row is given up like one cut off.
            else if (errorMember && req.Retries >= 2)
                mayFail_.emplace(req.Data1, "its send and both repeats met passing errors");
        }
        if (MethodNameById(req.Tag) == QLatin1String("messages.markAsRead") && refused) {
            const QString ids = GetUrlParam(req.Params, QStringLiteral("message_ids"));
            for (QStringView id : QStringView(ids).split(u',', Qt::SkipEmptyParts))
                readRefused_[req.Data1] =
                    std::max<int64_t>(readRefused_[req.Data1], id.toLongLong());
        }
        const std::set<int64_t> failedBefore = send ? FailedInQueue() : std::set<int64_t>();
        inner(sender, tag, body, error, req, preview);
        // A send that fails takes with it the messages queued behind it in its conversation,
        // which never went out themselves.
        if (send && mayFail_.count(req.Data1)) {
            for (const int64_t local : FailedInQueue()) {
                if (!failedBefore.count(local))
                    mayFail_.emplace(local, "it waited behind a send that failed");
            }
        }
    };
}

// The ended program's calls and polls will never be answered to it: the service lets go of its
// polls and late answers and answers what waits, in the order of the requests' names, until
// nothing of it is left unanswered.
void Simulation::ForgetTheEndedCore()
{
    service->ReleaseHeldPolls();
    service->ReleaseLateSoFar();
    QElapsedTimer clock;
    clock.start();
    while (service->Counts().Unanswered > 0 && clock.elapsed() < kSettleMs) {
        const std::vector<std::string> waiting = service->WaitingTurns();
        if (waiting.empty() || !service->GiveTurn(waiting.front()))
            QThread::msleep(1);
    }
    EXPECT_EQ(service->Counts().Unanswered, 0u)
        << "[settle] the ended program's requests are still unanswered after " << kSettleMs
        << " ms";
}

// The program has done all it can without another answer: the service has every request the
// program's workers run, answers none of them now and holds none back that was let go, and every
// answer it gave was taken.
bool Simulation::Quiet() const
{
    const ServiceDouble::Traffic traffic = service->Counts();
    return !traffic.Answering && traffic.Waking == 0 &&
           HttpsMan->RunningCount() == traffic.Unanswered;
}

// What the windows would paint on the machine's next frame they paint now: what a paint reads
// and asks for must not wait for the machine's clock.
void Simulation::PaintNow()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isVisible())
            window->repaint();
    }
}

// A poll 250 ms after the last is due at once on this clock.
void Simulation::PollIfDue()
{
    if (LongPoll != nullptr && MultiTimers->IsEnabled(LongPoll->PollTimer) &&
        MultiTimers->GetInterval(LongPoll->PollTimer) == TLongPoll::kPollInterval)
        LongPoll->DoPoll();
}

// Runs the event loop until the program has done all it can: each time it waits for nothing but
// the service, one of the requests waiting there, which the seed picks, is answered, until none
// waits but those the clock holds back. So the answers come in an order the seed decides, and
// the program has finished with each before the next comes.
void Simulation::Settle()
{
    if (HttpsMan == nullptr)
        return;
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.start(1);
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        PaintNow();
        PollIfDue();
        const int left = int(std::max<qint64>(0, kSettleMs - clock.elapsed()));
        if (Quiet() && nothingWasWaiting(nullptr, left) && Quiet()) {
            const std::vector<std::string> waiting = service->WaitingTurns();
            if (waiting.empty())
                return;
            service->GiveTurn(waiting[turns_.Index(waiting.size())]);
            continue;
        }
        if (clock.elapsed() > kSettleMs) {
            // What the seed does next would depend on when the answer comes: the seed would
            // not play the same way again.
            const ServiceDouble::Traffic traffic = service->Counts();
            ADD_FAILURE() << "[settle] the program was not done for " << kSettleMs
                          << " ms: requests running " << HttpsMan->RunningCount()
                          << ", unanswered at the service " << traffic.Unanswered
                          << ", one answering " << traffic.Answering;
            Note("the program was not done for " + std::to_string(kSettleMs) + " ms");
            return;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

// One second of the retry clock: the program's timers run as it passes their intervals, answers
// held back are sent every few seconds, and polls held for the wait the program asked for are
// answered.
void Simulation::PassSecond()
{
    ++now_;
    faults_.PassTo(now_);
    if (HttpsMan == nullptr)
        return;
    while (MultiTimers->RunNextDue((now_ - timersFrom_) * 1000)) {
    }
    if (now_ % kLateSeconds == 0 && service->Counts().LateHeld > 0)
        service->ReleaseLateSoFar();
    if (now_ % TLongPoll::kWait == 0 && service->HeldPolls() > 0)
        service->ReleaseHeldPolls();
    Settle();
}

void Simulation::Pass(int seconds)
{
    for (int i = 0; i < seconds; ++i)
        PassSecond();
}

// Until done, the clock running on a second at a time; false when the seconds or the patience of
// the test ran out first.
bool Simulation::Await(const std::function<bool()> &done, int seconds)
{
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i <= seconds; ++i) {
        Settle();
        if (done())
            return true;
        if (clock.elapsed() > kAwaitMs)
            return false;
        PassSecond();
    }
    return done();
}

// ---- once the faults have stopped ----

bool Simulation::NothingWaits()
{
    return HttpsMan != nullptr && !HttpsMan->HoldsRequests() && HttpsMan->WaitingCount() == 0 &&
           !MultiTimers->IsEnabled(Controller().ReconnectTimer) && !Exchanger->IsFetching();
}

bool Simulation::QueueWorking()
{
    return Scalar(QStringLiteral("SELECT COUNT(*) FROM mqueue WHERE (flags & %1) = 0")
                      .arg(kMsgFailed)) != 0;
}

// Every wait runs out, and what the user waits for comes soon enough.
bool Simulation::WaitsRunOut(bool sendAgain)
{
    // What the user waits for, its bound in seconds after the faults stopped, and the second it
    // was first there.
    struct Wait {
        const char *What;
        int Bound;
        std::function<bool()> There;
        int64_t At = -1;
    };
    std::vector<Wait> waits = {
        {"the session", kSessionBound, [&] { return VeltoWork.SessionReady; }},
        {"the list's page", kListPageBound,
         [&] { return VeltoWork.SessionReady && !Window().DialogList().ServerLoading(); }},
        {"the messages on their way", kSendBound, [&] { return !QueueWorking(); }},
    };
    const int64_t stopped = now_;
    const bool quiet = Await(
        [&] {
            for (Wait &wait : waits) {
                if (wait.At < 0 && wait.There())
                    wait.At = now_;
            }
            return VeltoWork.SessionReady && NothingWaits();
        },
        kQuietSeconds);
    for (const Wait &wait : waits) {
        EXPECT_TRUE(wait.At >= 0 && wait.At - stopped <= wait.Bound)
            << "[on time] " << wait.What << " came "
            << (wait.At < 0 ? std::string("never") : std::to_string(wait.At - stopped) + " s")
            << " after the faults stopped, within " << wait.Bound << " s expected";
    }
    if (!quiet) {
        ADD_FAILURE() << "[waits] the program still waits " << kQuietSeconds
                      << " s after the faults stopped: session ready " << VeltoWork.SessionReady
                      << ", requests held " << (HttpsMan && HttpsMan->HoldsRequests())
                      << ", fetching " << (Exchanger && Exchanger->IsFetching());
        return false;
    }
    if (!sendAgain)
        return true;
    if (!SendAgain())
        return false;
    if (!Await([&] { return NothingWaits() && !QueueWorking(); }, kQuietSeconds)) {
        ADD_FAILURE() << "[waits] the messages sent again are still on their way";
        return false;
    }
    EXPECT_THAT(SentAgainOutOfPlace(), IsEmpty()) << "[open conversation] sent again";
    return true;
}

// In each conversation with failed messages the user picks "send again" from each one's menu.
bool Simulation::SendAgain()
{
    std::map<int64_t, std::vector<int64_t>> failed; // peer, local ids
    SqlQuery rows(BaseSQL->Connection);
    if (rows.open(
            QStringLiteral("SELECT msg_id FROM mqueue WHERE (flags & %1) <> 0").arg(kMsgFailed))) {
        for (; !rows.eof(); rows.next()) {
            const int64_t local = rows.int64At(0);
            const auto note = std::find_if(written_.begin(), written_.end(),
                                           [&](const Written &w) { return w.Local == local; });
            failed[note != written_.end() ? note->Peer : 0].push_back(local);
            if (note != written_.end())
                sentAgain_.push_back(*note);
        }
    }
    std::vector<int64_t> all;
    for (const auto &entry : failed)
        all.insert(all.end(), entry.second.begin(), entry.second.end());
    EXPECT_THAT(FailedWithoutCause(all), IsEmpty()) << "[sent once]";
    Note("the user sends " + std::to_string(all.size()) + " failed message(s) again");
    bool offered = false;
    SetMenuChooser([&](QMenu &menu, const QPoint &) {
        for (QAction *action : menu.actions())
            offered = offered || (action->data().isValid() && action->data().toInt() == 8);
        return offered ? 8 : 0;
    });
    for (const auto &entry : failed) {
        const int64_t peer = entry.first;
        const auto &locals = entry.second;
        Open(peer, false);
        TVeltoViewer &rows = *View().List();
        // A failed message the service turns out to hold (its echo or copy came) leaves the
        // queue by itself: there is nothing to send again.
        const auto shown = [&] {
            const std::vector<int64_t> queued = Queued();
            return std::all_of(locals.begin(), locals.end(), [&](int64_t local) {
                return View().FindRowByLocalId(local) != nullptr ||
                       std::find(queued.begin(), queued.end(), local) == queued.end();
            });
        };
        if (!Await(shown, 30)) {
            ADD_FAILURE() << "[sent once] the view of " << peer << " does not show its "
                          << locals.size() << " failed message(s); the open conversation is "
                          << Window().OpenPeer();
            return false;
        }
        for (const int64_t local : locals) {
            TVirtualNode *row = View().FindRowByLocalId(local);
            if (row == nullptr)
                continue;
            rows.ScrollIntoView(row);
            offered = false;
            bool handled = false;
            rows.OnContextPopup(&rows, rows.GetDisplayRect(row).center(), handled);
            EXPECT_TRUE(offered) << "[sent once] the menu of the failed message " << local
                                 << " offers no \"send again\"";
        }
    }
    SetMenuChooser(nullptr);
    return true;
}

// What the program reads from the service, and whether it stays in step, once the faults have
// stopped and every wait has run out. Each check names everything it found wrong, under a tag of
// its own.
void Simulation::CheckTheSession(bool failedMayWait)
{
    const auto pollHeld = [&] {
        return LongPoll->Running() && service->HeldPolls() > 0 &&
               AccData.LongPollSrv.Key == QString::fromStdString(service->LongPollKey());
    };
    // What a poll that ended the wait brought is fetched before the position is looked at.
    EXPECT_TRUE(Await([&] { return pollHeld() && NothingWaits(); }, 30))
        << "[live poll] no poll of the present server is held: running " << LongPoll->Running()
        << ", server \"" << AccData.LongPollSrv.Server.toStdString() << "\", key \""
        << AccData.LongPollSrv.Key.toStdString() << "\" for the service's \""
        << service->LongPollKey() << "\"";
    EXPECT_EQ(VeltoOpts->Opts.CurPts.Value, service->Pts()) << "[position] the stored position";
    const std::set<int64_t> unsent = failedMayWait ? CopiesOfTheFailed() : std::set<int64_t>();
    EXPECT_THAT(Holes(unsent), IsEmpty()) << "[history]";
    EXPECT_THAT(NotSentOnce(failedMayWait), IsEmpty()) << "[sent once]";
    EXPECT_THAT(StoreNotAsTheService(), IsEmpty()) << "[marks]";
    EXPECT_THAT(WaitsForAnswers(), IsEmpty()) << "[loading]";
    EXPECT_THAT(TitlesNotAsTheService(), IsEmpty()) << "[names]";
    // The window shows what the user opened last, or nothing once the user closed it or nothing
    // of it is left at the service.
    EXPECT_TRUE(Window().OpenPeer() == open_ ||
                (Window().OpenPeer() == 0 && service->MessagesOf(open_).empty()))
        << "[open conversation] the window shows " << Window().OpenPeer() << ", the user opened "
        << open_ << " last";

    // With nothing open, or open a conversation with nothing in it (found by the search and never
    // written to), the user opens the conversation at the top of the service's list.
    if ((Window().OpenPeer() == 0 || service->MessagesOf(Window().OpenPeer()).empty()) &&
        !ServiceList().empty())
        Open(ServiceList().front(), false);
    EXPECT_TRUE(Await([&] { return !View().HistoryRequested() && NothingWaits(); }, 30))
        << "[loading] the view of " << Window().OpenPeer() << " waits for its messages";
    EXPECT_THAT(OpenConversationNotShown(unsent), IsEmpty()) << "[open conversation]";
    EXPECT_THAT(AuthorsNotAsTheService(), IsEmpty()) << "[names] in the open view";

    // The user scrolls the list to its end, which the service's pages fill.
    TDialogsHelper &list = Window().DialogList();
    EXPECT_TRUE(Await(
        [&] {
            ScrollTheList();
            return list.NoMore() && !list.ServerLoading() && NothingWaits();
        },
        kQuietSeconds))
        << "[list] the list does not come to its end";
    const TDialogRow *end = TDialogsHelper::RowOf(list.EndRow());
    EXPECT_TRUE(end == nullptr || end->Kind != kDialogRowLoading)
        << "[loading] a loading row is left at the end of the list";
    EXPECT_THAT(ListNotAsTheService(), IsEmpty()) << "[list]";
    EXPECT_THAT(Nameless(true), IsEmpty()) << "[names] once the list was scrolled to its end";
    EXPECT_THAT(UnreadCountsNotAsTheService(), IsEmpty()) << "[unread]";
    EXPECT_THAT(Holes(unsent), IsEmpty()) << "[history] once the list was scrolled to its end";

    // The user opens the conversation again, as a history page given up for good ended its
    // paging, and scrolls it up to its first message. A list ended short may show no row of
    // it: the search finds it.
    if (const int64_t peer = Window().OpenPeer(); peer != 0) {
        list.SelectDialog(0, false);
        Open(peer, false);
        View().DeferredLoadTick();
        EXPECT_TRUE(Await(
            [&] {
                View().List()->ScrollToTop();
                View().CheckLoadMore();
                return View().FindLoadingRow() == nullptr && !View().HistoryRequested() &&
                       NothingWaits();
            },
            kQuietSeconds))
            << "[loading] the view of " << peer
            << " keeps its loading row however far it is scrolled up";
        EXPECT_THAT(NotInTheView(unsent), IsEmpty())
            << "[open conversation] scrolled to its start";
        EXPECT_THAT(AuthorsNotAsTheService(), IsEmpty())
            << "[names] in the open view scrolled to its start";
    }
}

void Simulation::CheckHoursLater()
{
    // Hours later every user is stored long enough ago to be asked for again, renamed or not.
    Note("three hours pass");
    // The machine slept: the program's timers do not count the hours.
    now_ += TUserCache::kStaleAge;
    timersFrom_ += TUserCache::kStaleAge;
    EXPECT_TRUE(Await([&] { return Nameless(false).empty() && NothingWaits(); }, kQuietSeconds))
        << "[names] three hours later: " << ::testing::PrintToString(Nameless(false));

    const int64_t live = service->DeliverMessage(
        {0, kFirstFriend, kFirstFriend, 0, false, true, "the last word", "", 0, 0});
    TMessageVK msg;
    EXPECT_TRUE(Await([&] { return StoreAsItIs()->GetMessage(live, msg, false, false); }, 30))
        << "[live poll] a message delivered after the faults is not stored";
    EXPECT_TRUE(Await([&] { return VeltoOpts->Opts.CurPts.Value == service->Pts(); }, 30))
        << "[position] the stored position " << VeltoOpts->Opts.CurPts.Value
        << " after the last message, the service's " << service->Pts();
}

// From a stored conversation's oldest stored message to the service's newest, the store holds
// every message the service has there.
std::vector<std::string> Simulation::Holes(const std::set<int64_t> &unsent)
{
    std::vector<TDialogVK> dialogs;
    if (!StoreAsItIs()->LoadDialogs(&dialogs, 0, 1000))
        return {"the stored conversations could not be read"};
    // A store the cache started again in, whose first list page the service then refused, holds
    // nothing until the list is read again.
    if (dialogs.empty())
        return listPageRefused_ ? std::vector<std::string>()
                                : std::vector<std::string>{"the store holds no conversation"};
    std::vector<std::string> found;
    for (const TDialogVK &dialog : dialogs) {
        TBaseSQL::TMsgList history;
        if (!StoreAsItIs()->LoadMessages(&history, dialog.PeerId, 0, 0, true, false, false)) {
            found.push_back("the history of " + std::to_string(dialog.PeerId) +
                            " could not be read");
            continue;
        }
        std::set<int64_t> stored;
        for (const TMessageVK &msg : history)
            stored.insert(msg.Id);
        if (stored.empty())
            continue;
        std::string missing;
        for (const ServiceMessage &msg : service->MessagesOf(dialog.PeerId)) {
            if (msg.Id >= *stored.begin() && !stored.count(msg.Id) && !unsent.count(msg.Id))
                missing += " " + std::to_string(msg.Id) + " \"" + msg.Body + "\"";
        }
        if (!missing.empty())
            found.push_back(std::to_string(dialog.PeerId) + " stores messages from " +
                            std::to_string(*stored.begin()) + " without" + missing);
    }
    return found;
}

std::vector<std::string> Simulation::NotSentOnce(bool failedMayWait)
{
    const std::set<int64_t> waiting = failedMayWait ? FailedInQueue() : std::set<int64_t>();
    std::vector<std::string> found;
    for (const Written &note : written_) {
        const size_t copies = CopiesAtService(note).size();
        if (copies != 1 && !(copies == 0 && waiting.count(note.Local)))
            found.push_back("\"" + note.Body + "\" to " + std::to_string(note.Peer) +
                            " is at the service " + std::to_string(copies) + " times");
    }
    const int64_t queued =
        Scalar(QStringLiteral("SELECT COUNT(*) FROM mqueue")) - int64_t(waiting.size());
    if (queued != 0)
        found.push_back(std::to_string(queued) + " message(s) left in the queue");
    return found;
}

// A message may fail where the user sees it only when the service refused it, its send was given
// up after failed transfers or three passing errors in a row, it was queued behind such a send of
// its conversation, or the program ended with it queued; after fewer passing errors the program
// was to send it again.
std::vector<std::string> Simulation::FailedWithoutCause(const std::vector<int64_t> &failed)
{
    std::vector<std::string> found;
    for (const int64_t local : failed) {
        if (mayFail_.count(local))
            continue;
        const auto note = std::find_if(written_.begin(), written_.end(),
                                       [&](const Written &w) { return w.Local == local; });
        found.push_back("\"" + (note != written_.end() ? note->Body : std::to_string(local)) +
                        "\" failed, though no send of it was refused or given up");
    }
    return found;
}

bool Simulation::ReadRefused(const ServiceMessage &m) const
{
    const auto refused = readRefused_.find(m.PeerId);
    return !m.Out && refused != readRefused_.end() && m.Id <= refused->second;
}

// Every message the store holds is read or unread, deleted or not, as at the service; but for
// one the user read where the service refused the mark.
std::vector<std::string> Simulation::StoreNotAsTheService()
{
    std::vector<std::string> found;
    int compared = 0;
    for (const ServiceMessage &m : service->AllMessages()) {
        TMessageVK stored;
        if (!StoreAsItIs()->GetMessage(m.Id, stored, false, false)) {
            TMessageVK trashed;
            if (!m.Deleted && StoreAsItIs()->GetMessage(m.Id, trashed, false, false, 1))
                found.push_back(std::to_string(m.Id) +
                                " is in the trash, not deleted at the service");
            continue;
        }
        ++compared;
        const bool deleted = (stored.Flags & kMsgDeleted) != 0;
        const bool unread = (stored.Flags & kMsgUnread) != 0;
        if (deleted != m.Deleted)
            found.push_back(std::to_string(m.Id) + " is stored " +
                            (deleted ? "deleted" : "not deleted") + ", the service's is " +
                            (m.Deleted ? "deleted" : "not"));
        else if (!m.Deleted && unread != m.Unread && !(m.Unread && ReadRefused(m)))
            found.push_back(std::to_string(m.Id) + (m.Out ? " (outgoing)" : " (incoming)") +
                            " is stored " + (unread ? "unread" : "read") + ", the service's is " +
                            (m.Unread ? "unread" : "read"));
    }
    if (compared == 0 && !listPageRefused_)
        found.push_back("the store holds none of the service's messages");
    return found;
}

// Each listed conversation counts as many unread messages as the service holds there, from the
// oldest the store holds on: the program knows no count of the service's, only the messages it
// was given, and the history checks find none missing from there.
std::vector<std::string> Simulation::UnreadCountsNotAsTheService()
{
    std::vector<std::string> found;
    // A conversation the user wrote to first, with a message that failed and waits for him, is
    // listed by that message alone.
    const std::set<int64_t> failed = WithFailedMessages();
    TVeltoViewer *rows = Window().DialogList().List();
    for (TVirtualNode *n = rows->GetFirst(); n != nullptr; n = rows->GetNext(n)) {
        const TDialogRow *row = TDialogsHelper::RowOf(n);
        if (row == nullptr || row->Kind != kDialogRowConversation)
            continue;
        TBaseSQL::TMsgList stored;
        const bool read = StoreAsItIs()->LoadMessages(&stored, row->PeerId, 0, 0, true, false, false);
        if (read && stored.empty() && failed.count(row->PeerId))
            continue;
        if (!read || stored.empty()) {
            found.push_back(std::to_string(row->PeerId) + " is listed without a stored message");
            continue;
        }
        const int64_t oldest =
            std::min_element(stored.begin(), stored.end(),
                             [](const TMessageVK &a, const TMessageVK &b) { return a.Id < b.Id; })
                ->Id;
        std::set<int64_t> storedRead;
        for (const TMessageVK &msg : stored) {
            if (!(msg.Flags & kMsgUnread))
                storedRead.insert(msg.Id);
        }
        const std::vector<ServiceMessage> messages = service->MessagesOf(row->PeerId);
        const auto unread =
            std::count_if(messages.begin(), messages.end(), [&](const ServiceMessage &m) {
                return m.Id >= oldest && !m.Out && m.Unread &&
                       !(ReadRefused(m) && storedRead.count(m.Id));
            });
        if (row->Unread != unread)
            found.push_back(std::to_string(row->PeerId) + " counts " + std::to_string(row->Unread) +
                            " unread, the service " + std::to_string(unread) + " from " +
                            std::to_string(oldest) + " on");
    }
    return found;
}

// The chats' titles the program keeps, in its cache and in the store, are the service's.
std::vector<std::string> Simulation::TitlesNotAsTheService()
{
    std::vector<std::string> found;
    for (const SimChat &chat : kChats) {
        if (namesRefused_.count(ServiceDouble::kChatBase + chat.Id))
            continue;
        const std::string title = service->Chat(chat.Id).Title;
        TChatCacheItem cached;
        if (Exchanger->ChatCache->TryGet(chat.Id, cached) && cached.Title.toStdString() != title)
            found.push_back("chat " + std::to_string(chat.Id) + " is cached as \"" +
                            cached.Title.toStdString() + "\", the service's \"" + title + "\"");
        TChatVK stored;
        if (StoreAsItIs()->GetChat(chat.Id, stored) && stored.Title.toStdString() != title)
            found.push_back("chat " + std::to_string(chat.Id) + " is stored as \"" +
                            stored.Title.toStdString() + "\", the service's \"" + title + "\"");
    }
    return found;
}

// Neither the list nor the view waits for an answer that will not come.
std::vector<std::string> Simulation::WaitsForAnswers()
{
    std::vector<std::string> found;
    if (Window().DialogList().ServerLoading())
        found.push_back("the list waits for a page");
    if (View().HistoryRequested())
        found.push_back("the view waits for a history page");
    return found;
}

std::vector<const TMessageVK *> Simulation::ShownMessages()
{
    std::vector<const TMessageVK *> messages;
    TVeltoViewer &rows = *View().List();
    for (TVirtualNode *n = rows.GetFirst(); n != nullptr; n = rows.GetNext(n)) {
        if (TViewerHelper::IsMessageRow(n))
            messages.push_back(TViewerHelper::Rec(n)->Msg.get());
    }
    return messages;
}

// The conversation the header shows is the one the view shows, down to its newest message.
std::vector<std::string> Simulation::OpenConversationNotShown(const std::set<int64_t> &unsent)
{
    const int64_t peer = Window().OpenPeer();
    std::vector<ServiceMessage> atService = service->MessagesOf(peer);
    atService.erase(std::remove_if(atService.begin(), atService.end(),
                                   [&](const ServiceMessage &m) { return unsent.count(m.Id) > 0; }),
                    atService.end());
    if (peer == 0 || atService.empty())
        return {"no conversation is open, though the user opened one"};
    const std::vector<const TMessageVK *> shown = ShownMessages();
    if (std::any_of(shown.begin(), shown.end(),
                    [&](const TMessageVK *m) { return m->Id == atService.back().Id; }))
        return {};
    return {"the header shows " + std::to_string(peer) + ", the view " +
            std::to_string(shown.size()) + " message(s) without its newest, " +
            std::to_string(atService.back().Id)};
}

// The messages of the open conversation the view does not show.
std::vector<std::string> Simulation::NotInTheView(const std::set<int64_t> &unsent)
{
    std::set<int64_t> shown;
    for (const TMessageVK *m : ShownMessages())
        shown.insert(m->Id);
    std::string missing;
    for (const ServiceMessage &msg : service->MessagesOf(Window().OpenPeer())) {
        if (!shown.count(msg.Id) && !unsent.count(msg.Id))
            missing += " " + std::to_string(msg.Id);
    }
    if (missing.empty())
        return {};
    return {"the view of " + std::to_string(Window().OpenPeer()) + " shows " +
            std::to_string(shown.size()) + " message(s), without" + missing};
}

// Each message the view shows is signed with the name the service gives its author (the user's
// own for what the user wrote), or one the author had, as in the list.
std::vector<std::string> Simulation::AuthorsNotAsTheService(int64_t onlyAuthor)
{
    std::vector<std::string> found;
    const std::vector<const TMessageVK *> shown = ShownMessages();
    int compared = 0;
    for (const TMessageVK *msg : shown) {
        const int64_t author = (msg->Flags & kMsgOutgoing) ? kSelf : msg->UserId;
        if (author == 0 || (onlyAuthor != 0 && author != onlyAuthor))
            continue;
        ++compared;
        const std::string expected = ServiceName(author);
        const std::string name = msg->SenderName.toStdString();
        // A refused name excuses the placeholder only while no other answer stored the name.
        int64_t stored = 0;
        const bool refused = (namesRefused_.count(author) || authorsRefused_.count(author)) &&
                             StoreAsItIs()->GetAuthorName(msg->UserId, msg->Flags, stored) ==
                                 QStringView(kUnknownSenderName);
        if (name != expected && !refused && !FormerName(author, name))
            found.push_back(std::to_string(msg->Id) + " of " + std::to_string(author) +
                            " is signed \"" + name + "\", the service names its author \"" +
                            expected + "\"");
    }
    if (compared == 0 && (!shown.empty() || onlyAuthor != 0))
        found.push_back("the view of " + std::to_string(Window().OpenPeer()) + " shows " +
                        std::to_string(shown.size()) + " message(s), none " +
                        (onlyAuthor != 0 ? "of " + std::to_string(onlyAuthor)
                                         : std::string("with its author")));
    return found;
}

std::vector<std::string> Simulation::SentAgainOutOfPlace()
{
    std::vector<int64_t> shown; // the view's messages from the top, local ones left out
    for (const TMessageVK *m : ShownMessages()) {
        if (!(m->Flags & kMsgLocal))
            shown.push_back(m->Id);
    }
    std::vector<std::string> found;
    for (const Written &again : sentAgain_) {
        if (again.Peer != Window().OpenPeer())
            continue;
        const std::vector<ServiceMessage> copies = CopiesAtService(again);
        const int64_t id = copies.empty() ? 0 : copies.back().Id;
        const auto row = std::find(shown.begin(), shown.end(), id);
        if (id == 0 || row == shown.end())
            continue;
        const bool newerAbove = std::any_of(shown.begin(), row, [&](int64_t x) { return x > id; });
        const bool olderBelow = std::any_of(row + 1, shown.end(), [&](int64_t x) { return x < id; });
        if (newerAbove || olderBelow)
            found.push_back("\"" + again.Body + "\" (" + std::to_string(id) + ") stands " +
                            (olderBelow ? "above older" : "below newer") + " messages");
    }
    return found;
}

// Scrolled to its end, the list shows the service's conversations, newest message first; after a
// refused page, those of them the store holds. The open conversation's row is the one marked.
std::vector<int64_t> Simulation::WithoutFailed(std::vector<int64_t> peers)
{
    const std::set<int64_t> failed = WithFailedMessages();
    peers.erase(std::remove_if(peers.begin(), peers.end(),
                               [&](int64_t peer) { return failed.count(peer) > 0; }),
                peers.end());
    return peers;
}

std::vector<std::string> Simulation::ListNotAsTheService()
{
    const std::vector<int64_t> listed = WithoutFailed(Window().ListedPeers());
    std::vector<int64_t> expected = WithoutFailed(ServiceList());
    if (listPageRefused_) {
        expected.erase(std::remove_if(expected.begin(), expected.end(),
                                      [&](int64_t peer) {
                                          return std::find(listed.begin(), listed.end(), peer) ==
                                                 listed.end();
                                      }),
                       expected.end());
    }
    const int64_t open = Window().OpenPeer();
    const TDialogRow *marked = TDialogsHelper::RowOf(Window().DialogList().List()->FocusedNode());
    if (open != 0 && std::find(listed.begin(), listed.end(), open) != listed.end() &&
        (marked == nullptr || marked->PeerId != open))
        return {"the list marks " + (marked ? std::to_string(marked->PeerId) : "no row") +
                " as the open conversation, which is " + std::to_string(open)};
    if (listed == expected)
        return {};
    const auto differ =
        std::mismatch(listed.begin(), listed.end(), expected.begin(), expected.end());
    const size_t row = size_t(differ.first - listed.begin());
    return {
        "the list shows " + std::to_string(listed.size()) + " conversation(s), the service has " +
        std::to_string(expected.size()) + "; from row " + std::to_string(row) + " it shows " +
        (differ.first != listed.end() ? std::to_string(*differ.first) : std::string("nothing")) +
        " where the service has " +
        (differ.second != expected.end() ? std::to_string(*differ.second)
                                         : std::string("nothing"))};
}

// Every listed conversation is named as the service names its peer.
std::string Simulation::ServiceName(int64_t peer) const
{
    if (peer > ServiceDouble::kChatBase)
        return service->Chat(peer - ServiceDouble::kChatBase).Title;
    const ServiceUser user = service->User(peer);
    return user.FirstName + " " + user.LastName;
}

bool Simulation::FormerName(int64_t user, const std::string &name) const
{
    const auto former = formerNames_.find(user);
    return former != formerNames_.end() && former->second.count(name) > 0;
}

std::vector<std::string> Simulation::Nameless(bool formerNamesPass)
{
    std::vector<std::string> found;
    for (const int64_t peer : Window().ListedPeers()) {
        const std::string name = Exchanger->GetPeerName(peer).toStdString();
        const std::string expected = ServiceName(peer);
        if (name != expected && !namesRefused_.count(peer) &&
            !(formerNamesPass && FormerName(peer, name)))
            found.push_back(std::to_string(peer) + " is listed as \"" + name +
                            "\", the service names it \"" + expected + "\"");
    }
    return found;
}

int FailedParts()
{
    const ::testing::TestResult *result =
        ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int failed = 0;
    for (int i = 0; i < result->total_part_count(); ++i)
        failed += result->GetTestPartResult(i).failed() ? 1 : 0;
    return failed;
}

class FaultSimulation : public ::testing::TestWithParam<int>
{
};

// The suite's seeds whose place is shard modulo shards.
std::vector<uint64_t> ShareOfTheSuite(int shard, int shards)
{
    const std::vector<uint64_t> suite = SuiteSeeds();
    std::vector<uint64_t> share;
    for (size_t i = size_t(shard); i < suite.size(); i += size_t(shards))
        share.push_back(suite[i]);
    return share;
}

// The seeds the environment names: TORVA_SIM_SEED or TORVA_SIM_SEEDS (see SimSeeds), or
// TORVA_SIM_SHARD=shard:shards, a share of the suite's seeds as ShareOfTheSuite takes it; false
// when it names none, or says so unreadably.
bool SeedsOfTheEnvironment(std::vector<uint64_t> &seeds, std::string &error)
{
    const QByteArray shard = qgetenv("TORVA_SIM_SHARD");
    if (!shard.isEmpty()) {
        const QList<QByteArray> parts = shard.split(':');
        bool ok = parts.size() == 2;
        const int which = ok ? parts[0].toInt(&ok) : 0;
        const int of = ok ? parts[1].toInt(&ok) : 0;
        if (!ok || of < 1 || which < 0 || which >= of) {
            error = "TORVA_SIM_SHARD wants shard:shards, shard below shards; it is \"" +
                    shard.toStdString() + "\"";
            return false;
        }
        seeds = ShareOfTheSuite(which, of);
        return true;
    }
    SimSeeds named;
    if (!SimSeedsFromEnvironment(0, named, error) || named.Count == 0)
        return false;
    for (int i = 0; i < named.Count; ++i)
        seeds.push_back(named.First + uint64_t(i));
    return true;
}

// Every seed's schedule ends with a session in step with the service. Each shard plays its share
// of the suite's seeds; seeds named by the environment are played by the first alone.
TEST_P(FaultSimulation, EverySeedEndsInStepWithTheService)
{
    std::vector<uint64_t> seeds;
    std::string error;
    const bool named = SeedsOfTheEnvironment(seeds, error);
    ASSERT_TRUE(error.empty()) << error;
    if (named && GetParam() != 0)
        GTEST_SKIP() << "the first shard plays the seeds the environment names";
    if (!named)
        seeds = ShareOfTheSuite(GetParam(), kSeedShards);
    // TORVA_SIM_STEPS=1 prints the steps of every seed, so that two runs can be compared.
    const bool everySeedsSteps = qEnvironmentVariableIntValue("TORVA_SIM_STEPS") != 0;
    std::vector<uint64_t> failing;
    for (const uint64_t seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " (TORVA_SIM_SEED=" + std::to_string(seed) +
                     " plays it again)");
        // The scripts that play named seeds tell by it which seed a program ended in.
        if (named)
            std::cout << "FaultSimulation plays seed " << seed << std::endl;
        const int failedBefore = FailedParts();
        QElapsedTimer clock;
        clock.start();
        Simulation simulation(seed);
        simulation.Play();
        const bool failed = FailedParts() != failedBefore;
        if (failed)
            failing.push_back(seed);
        if (failed || everySeedsSteps)
            std::cout << "FaultSimulation " << (failed ? "failing " : "") << "seed: " << seed
                      << "\n"
                      << simulation.Steps();
        // One line a seed, which scripts/simulate counts.
        std::cout << "FaultSimulation seed " << seed << ": " << (failed ? "failed" : "passed")
                  << " in " << clock.elapsed() << " ms" << std::endl;
    }
    std::ostringstream list;
    for (const uint64_t seed : failing)
        list << " " << seed;
    EXPECT_TRUE(failing.empty()) << failing.size() << " of " << seeds.size()
                                 << " seeds failed:" << list.str();
}

INSTANTIATE_TEST_SUITE_P(Seeds, FaultSimulation, ::testing::Range(0, kSeedShards));

} // namespace
} // namespace torva::test
