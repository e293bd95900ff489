#include "fault_schedule.h"

#include "client/exchanger.h"
#include "client/send_queue.h"
#include "conversation/dialog_list.h"
#include "foundation/message_bus.h"
#include "foundation/message_records.h"
#include "foundation/timers.h"
#include "store/base_sql.h"
#include "store/velto_opts.h"
#include "support/core_harness.h"
#include "support/edited_answer.h"
#include "support/window_with_view.h"

#include <gmock/gmock.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// One test drives the program's core through random schedules of what the service, the network
// and the user do, each fixed by a seed, and checks what must hold once the faults have stopped
// and every wait has run out.
//
// Its time is the retry clock's. The simulation counts the request manager's delays down itself,
// and runs out the long poll's pauses and the reconnect when their seconds have passed on that
// clock, so that minutes of faults pass in milliseconds. The double answers as fast as it can;
// what it holds back is a poll while nothing happens, which it answers at once when something
// does, or when the seconds the program asks it to wait have passed on the clock. Between two
// ticks the program is left to take every answer that came and make every call it meant to, so
// a seed plays the same way each time; only on a loaded machine may the program's own threads
// now and then take another turn.

namespace torva::test
{
namespace
{

using ::testing::IsEmpty;

constexpr char kProxyPage[] = "<html><body>Sign in to the hotel network</body></html>";
// Enough seeds to find the faults of a change within a minute or two of the suite; scripts/
// simulate plays thousands.
constexpr int kDefaultSeeds = 60;
constexpr int kStepsPerSeed = 50;

// The account: friends with a conversation each, more than the list's first page holds; a chat
// of three of them; strangers, whom the program meets only when they write.
constexpr int64_t kFirstFriend = 1000;
constexpr int kFriends = 36;
constexpr int64_t kChatId = 7;
constexpr int64_t kChatPeer = ServiceDouble::kChatBase + kChatId;
constexpr int64_t kFirstStranger = 3000;
constexpr int kStrangers = 12;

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

ServiceFault PassingError(int code)
{
    if (code == 0)
        return ServiceFault::Answer(R"({"error":{"error_msg":"Internal server error"}})");
    if (code < 0)
        return ServiceFault::Answer(R"({"error":"Internal server error"})");
    return ServiceFault::Error(code);
}

// A message the user wrote, and where.
struct Written {
    int64_t Peer = 0;
    std::string Body;
};

class Simulation : public CoreHarness
{
public:
    explicit Simulation(uint64_t seed);

    // Plays the seed's schedule; the checks report through gtest.
    void Play();
    // What happened, step by step, on the retry clock.
    std::string Steps() const;

private:
    struct Action {
        int Weight;
        void (Simulation::*Run)();
    };
    static const Action kActions[];

    // ---- what the service and the network do ----
    void UnreadableRoad();
    void SlowRoad();
    void ServiceErrors();
    void DroppedConnection();
    void ExpiredKey();
    void CatchUpRefused();
    // The service's procedures put false, or nothing, where a part of an answer failed.
    void ListPageWithoutUsers();
    void ServerWithoutKey();
    void SessionEnds();

    // ---- what the others and the user do ----
    void MessagesArrive();
    void UserWrites();
    void UserOpens();
    void UserReads();
    void UserScrollsTheList();
    void UserScrollsTheView();
    void TimePasses();

    // ---- the world ----
    // A road of kRoads; of the service's methods alone, the long poll left out, when methods.
    const std::string &PickRoad(bool methods);
    void SeedAccount();
    // Count messages from friends, the chat and strangers.
    std::vector<ServiceMessage> DrawMessages(int count);
    void Arrive(const std::vector<ServiceMessage> &batch);
    TViewerHelper &View() { return static_cast<WindowWithView &>(Window()).View(); }
    // The user clicks a row of the list; the conversation open then, 0 when none is listed.
    int64_t OpenListed(size_t pick);
    void ScrollTheList();
    // The stored incoming messages of a conversation still unread, oldest first.
    std::vector<int64_t> UnreadIncoming(int64_t peer);
    void Note(const std::string &what);

    // ---- the clock ----
    void Wire();
    void Resync();
    void ForgetTheEndedCore();
    bool Answered() const;
    void PollIfDue();
    void Settle();
    void PassSecond();
    void Pass(int seconds);
    bool TimerDue(int64_t timer, int64_t &armedAt) const;
    bool Await(const std::function<bool()> &done, int seconds, int paceMs = 0);

    // ---- once the faults have stopped ----
    bool NothingWaits();
    bool QueueWorking();
    bool WaitsRunOut();
    void CheckTheSession();
    std::vector<std::string> Holes();
    std::vector<std::string> NotSentOnce();
    std::vector<std::string> MarksNotAtTheService();
    std::vector<std::string> WaitsForAnswers();
    std::vector<std::string> OpenConversationNotShown();
    std::vector<std::string> NotInTheView();
    std::vector<std::string> MissingFromTheList();
    std::vector<std::string> Nameless();

    static constexpr int kSettleMs = 3000;
    // Longer than a call takes from its worker to the service on a loaded machine.
    static constexpr int kSecondLookMs = 5;
    static constexpr int kAwaitMs = 20000;
    // How late a slow road's answers come, at most.
    static constexpr int kLateSeconds = 5;
    // Longer than the longest wait of the retry clock and a catch-up's minutes.
    static constexpr int kQuietSeconds = 600;

    uint64_t seed_;
    SimRandom random_;
    FaultSchedule faults_;
    // The retry clock, in seconds from the start.
    int64_t now_ = 0;
    // When the long poll's pause and the reconnect were first seen running; -1 while they are
    // not.
    int64_t pollArmedAt_ = -1;
    int64_t reconnectArmedAt_ = -1;
    // The answers the program took, and how many more the service had given before this run
    // of the program.
    int64_t answers_ = 0;
    int64_t pollAnswers_ = 0;
    int64_t callsAhead_ = 0;
    int64_t pollsAhead_ = 0;
    std::vector<int64_t> peers_; // every conversation the service has
    std::vector<Written> written_;
    std::vector<int64_t> read_;
    int arrived_ = 0;
    std::vector<std::string> steps_;
};

// The heart of the simulation: what may happen in a step, and how often. A fault of single calls
// waits at the service until a call of its road comes; a stretch lasts for seconds of the retry
// clock. Each step is followed by a second of the user's time.
const Simulation::Action Simulation::kActions[] = {
    // What the service and the network do.
    {6, &Simulation::UnreadableRoad},    // a proxy's page for up to five minutes
    {3, &Simulation::SlowRoad},          // answers seconds late for up to two minutes
    {6, &Simulation::ServiceErrors},     // 1, 6, 9, 10 or an unreadable "error", once or twice
    {4, &Simulation::DroppedConnection}, // before or after the service carried the call out
    {3, &Simulation::ExpiredKey},        // the long poll answers "failed" 2 or 3
    {3, &Simulation::CatchUpRefused},    // 907 or 908
    {2, &Simulation::ListPageWithoutUsers},
    {1, &Simulation::ServerWithoutKey},
    {3, &Simulation::SessionEnds}, // sign-out or program end, and a start again
    // What the others and the user do.
    {8, &Simulation::MessagesArrive},
    {6, &Simulation::UserWrites},
    {5, &Simulation::UserOpens},
    {4, &Simulation::UserReads},
    {4, &Simulation::UserScrollsTheList},
    {3, &Simulation::UserScrollsTheView},
    {10, &Simulation::TimePasses},
};

Simulation::Simulation(uint64_t seed) : seed_(seed), random_(seed), faults_(*service)
{
    makeWindow = [] { return std::make_unique<WindowWithView>(); };
    // The workers take the next call at once, and the service answers at once: only the
    // simulation's clock decides how long a wait lasts.
    callHold = std::chrono::milliseconds(0);
    service->SetLongPollServerDelay(std::chrono::milliseconds(0));
}

void Simulation::Play()
{
    SeedAccount();
    if (!Start()) {
        ADD_FAILURE() << "the program did not start: " << fatalText.toStdString();
        return;
    }
    Wire();
    // The sign-in meets no fault: its clock need not run.
    SignIn();
    if (!Run(
            [&] {
                PollIfDue();
                return VeltoWork.SessionReady && Window().ListShown() && LongPoll->Running() &&
                       service->HeldPolls() > 0;
            },
            kAwaitMs, false)) {
        ADD_FAILURE() << "the first sign-in did not make a session";
        return;
    }
    Settle();
    std::vector<int> weights;
    for (const Action &action : kActions)
        weights.push_back(action.Weight);
    for (int step = 0; step < kStepsPerSeed; ++step) {
        const Action &action = kActions[random_.Weighted(weights)];
        (this->*action.Run)();
        Settle();
        Pass(1);
    }
    Note("the faults stop");
    faults_.StopAll();
    if (WaitsRunOut())
        CheckTheSession();
}

std::string Simulation::Steps() const
{
    std::ostringstream text;
    for (const std::string &step : steps_)
        text << "  " << step << "\n";
    return text.str();
}

// ---- what the service and the network do ----

void Simulation::UnreadableRoad()
{
    const std::string &road = PickRoad(false);
    const int seconds = random_.Between(5, 300);
    Note(road + " answers a proxy's page for " + std::to_string(seconds) + " s");
    faults_.Stretch(road, ServiceFault::Answer(kProxyPage), now_, seconds);
}

void Simulation::SlowRoad()
{
    const std::string &road = PickRoad(true);
    const int seconds = random_.Between(5, 120);
    Note(road + " answers late for " + std::to_string(seconds) + " s");
    faults_.Stretch(road, ServiceFault::Delayed(), now_, seconds);
}

void Simulation::ServiceErrors()
{
    const std::string &road = PickRoad(true);
    const int code = random_.Pick(kPassingErrors);
    const int times = random_.Between(1, 2);
    Note(road + " refused with error " + std::to_string(code) + ", " + std::to_string(times) +
         " time(s)");
    faults_.Once(road, PassingError(code), times);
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

void Simulation::SessionEnds()
{
    const bool programEnds = random_.Chance(50);
    const std::vector<ServiceMessage> meanwhile = DrawMessages(random_.Between(0, 3));
    if (programEnds) {
        Note("the program ends; " + std::to_string(meanwhile.size()) +
             " message(s) arrive; it starts again");
        DestroyCore();
        ForgetTheEndedCore();
        Arrive(meanwhile);
        if (!CreateCore()) {
            ADD_FAILURE() << "the program did not start again: " << fatalText.toStdString();
            return;
        }
        Wire();
        return;
    }
    Note("the user signs out; " + std::to_string(meanwhile.size()) +
         " message(s) arrive; the user signs in again");
    SendToHostWnd(AC_LOGOFF, 0);
    Settle();
    Arrive(meanwhile);
    SignIn();
}

// ---- what the others and the user do ----

void Simulation::MessagesArrive()
{
    const std::vector<ServiceMessage> batch = DrawMessages(random_.Between(1, 3));
    Note(std::to_string(batch.size()) + " message(s) arrive");
    Arrive(batch);
}

// As the composer sends: to the open conversation, into the queue, and the window is told.
void Simulation::UserWrites()
{
    const size_t pick = random_.Index(1000);
    const std::string body =
        "note " + std::to_string(seed_) + "." + std::to_string(written_.size() + 1);
    int64_t peer = Window().OpenPeer();
    if (peer == 0)
        peer = OpenListed(pick);
    if (peer == 0) {
        Note("the user would write, but no conversation is listed");
        return;
    }
    const int64_t local =
        ClientVK->SendQueue->AddMessage(peer, QString::fromStdString(body), false, nullptr);
    if (local == 0) {
        ADD_FAILURE() << "the queue did not take \"" << body << "\"";
        return;
    }
    Note("the user writes \"" + body + "\" to " + std::to_string(peer));
    written_.push_back({peer, body});
    VeltoWork.MsgPeer = local;
    SendToMainWnd(AM_MESSAGEQUEUED, 0);
}

void Simulation::UserOpens()
{
    const int64_t peer = OpenListed(random_.Index(1000));
    Note(peer != 0 ? "the user opens " + std::to_string(peer)
                   : std::string("the user would open a conversation, but none is listed"));
}

// What the view does once the conversation's messages were on the screen long enough.
void Simulation::UserReads()
{
    const int64_t peer = Window().OpenPeer();
    const std::vector<int64_t> ids = peer != 0 ? UnreadIncoming(peer) : std::vector<int64_t>();
    if (ids.empty()) {
        Note("the user looks, with nothing unread open");
        return;
    }
    Note("the user reads " + std::to_string(ids.size()) + " message(s) of " + std::to_string(peer));
    ReadInTheView(peer, ids);
    read_.insert(read_.end(), ids.begin(), ids.end());
}

void Simulation::UserScrollsTheList()
{
    Note("the user scrolls the list down");
    ScrollTheList();
}

void Simulation::UserScrollsTheView()
{
    if (Window().OpenPeer() == 0) {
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
    for (const Road &road : kRoads)
        weights.push_back(methods && road.Name == "longpoll" ? 0 : road.Weight);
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
    service->AddChat({kChatId,
                      "Weekend plans",
                      kFirstFriend,
                      {kSelf, kFirstFriend, kFirstFriend + 1, kFirstFriend + 2},
                      ""});
    peers_.push_back(kChatPeer);
    // A history from before, some of it read: one to four messages a conversation.
    for (int round = 0; round < 4; ++round) {
        for (const int64_t peer : peers_) {
            if (round > 0 && random_.Chance(50))
                continue;
            const bool out = random_.Chance(30);
            const int64_t from = peer == kChatPeer ? kFirstFriend + random_.Between(0, 2) : 0;
            service->AddMessage(
                {0, peer, from, 0, out, !out && random_.Chance(40), "before", "", 0, 0});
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
        const int64_t peer = kind < 7   ? kFirstFriend + index
                             : kind < 8 ? kChatPeer
                                        : kFirstStranger + index % kStrangers;
        const int64_t from = peer == kChatPeer ? kFirstFriend + index % 3 : 0;
        batch.push_back(
            {0, peer, from, 0, false, true, "news " + std::to_string(++arrived_), "", 0, 0});
    }
    batch.resize(size_t(count));
    return batch;
}

void Simulation::Arrive(const std::vector<ServiceMessage> &batch)
{
    if (batch.empty())
        return;
    for (const ServiceMessage &message : batch) {
        if (std::find(peers_.begin(), peers_.end(), message.PeerId) == peers_.end())
            peers_.push_back(message.PeerId);
    }
    service->DeliverMessages(batch);
}

// The view loads the conversation as its timer would a moment after the click.
int64_t Simulation::OpenListed(size_t pick)
{
    const std::vector<int64_t> rows = Window().ListedPeers();
    if (rows.empty())
        return 0;
    static_cast<WindowWithView &>(Window()).OpenListed(rows[pick % rows.size()]);
    return Window().OpenPeer();
}

void Simulation::ScrollTheList()
{
    TDialogsHelper &list = Window().DialogList();
    list.List()->ScrollToBottom();
    list.CheckLoadMore();
}

std::vector<int64_t> Simulation::UnreadIncoming(int64_t peer)
{
    TBaseSQL::TMsgList stored;
    std::vector<int64_t> ids;
    if (!BaseSQL->LoadMessages(&stored, peer, 0, 0, true, false, false))
        return ids;
    for (const TMessageVK &msg : stored) {
        if (!(msg.Flags & kMsgOutgoing) && (msg.Flags & kMsgUnread))
            ids.push_back(msg.Id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

void Simulation::Note(const std::string &what)
{
    steps_.push_back("[" + std::to_string(now_) + " s] " + what);
}

// ---- the clock ----

// Counts every answer the program takes, so that the simulation knows when none is on its way;
// done again for every run of the program.
void Simulation::Wire()
{
    // Each handler of the request manager is wrapped to count what it is handed.
    const auto counted = [](auto &handler, int64_t &count) {
        handler = [&count, inner = handler](auto &&...args) {
            ++count;
            inner(args...);
        };
    };
    counted(HttpsMan->OnMethod, answers_);
    counted(HttpsMan->OnImage, answers_);
    counted(HttpsMan->OnAuth, answers_);
    counted(HttpsMan->OnFile, answers_);
    counted(HttpsMan->OnLongPoll, pollAnswers_);
    Resync();
    pollArmedAt_ = reconnectArmedAt_ = -1;
}

// What the service received and answered is what the program took, from now on.
void Simulation::Resync()
{
    const ServiceDouble::Traffic traffic = service->Counts();
    callsAhead_ = int64_t(traffic.Calls) - answers_;
    pollsAhead_ = int64_t(traffic.PollsAnswered) - pollAnswers_;
}

// The ended program's calls and polls will never be answered to it: the service lets go of its
// polls, and the count starts again once its last calls have come in.
void Simulation::ForgetTheEndedCore()
{
    service->ReleaseHeldPolls();
    service->ReleaseLateSoFar();
    Run([&] { return service->HeldPolls() == 0; }, kAwaitMs, false);
    ServiceDouble::Traffic last = service->Counts();
    Run(
        [&] {
            const ServiceDouble::Traffic traffic = service->Counts();
            const bool still =
                traffic.Calls == last.Calls && traffic.PollsAnswered == last.PollsAnswered;
            last = traffic;
            return still;
        },
        kSettleMs, false);
}

// Nothing the service answered is still on its way to the program, and no call is on a worker
// but those whose answers the service holds back: calls held while none is queued are running.
bool Simulation::Answered() const
{
    const ServiceDouble::Traffic traffic = service->Counts();
    if (HttpsMan->HoldsRequests() && HttpsMan->QueuedCount() == 0 && traffic.LateHeld == 0)
        return false;
    return answers_ + callsAhead_ + int64_t(traffic.LateHeld) >= int64_t(traffic.Calls) &&
           pollAnswers_ + pollsAhead_ >= int64_t(traffic.PollsAnswered) && traffic.PollsComing == 0;
}

// A poll 250 ms after the last is due at once on this clock.
void Simulation::PollIfDue()
{
    if (LongPoll != nullptr && MultiTimers->IsEnabled(LongPoll->PollTimer) &&
        MultiTimers->GetInterval(LongPoll->PollTimer) == TLongPoll::kPollInterval)
        LongPoll->DoPoll();
}

// Runs the event loop until the program has taken every answer that came and made every call it
// meant to: what waits then waits for the clock. A call handed to a worker a moment ago shows at
// the service a moment later, so while calls are held quiet is looked for twice.
void Simulation::Settle()
{
    if (HttpsMan == nullptr)
        return;
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.start(1);
    int quietLooks = 0;
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        PollIfDue();
        if (!Answered()) {
            quietLooks = 0;
            if (clock.elapsed() > kSettleMs) {
                Note("the program took no answer for " + std::to_string(kSettleMs) +
                     " ms: the count starts again");
                Resync();
                return;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            continue;
        }
        if (!HttpsMan->HoldsRequests() || ++quietLooks == 2)
            return;
        QThread::msleep(kSecondLookMs);
    }
}

// One second of the retry clock: the request manager's delays count down, answers held back are
// sent every few seconds and polls held for the wait the program asked for are answered, and the
// long poll's pause after a failure and the reconnect run out when their seconds have passed.
void Simulation::PassSecond()
{
    ++now_;
    faults_.PassTo(now_);
    if (HttpsMan == nullptr)
        return;
    const size_t queued = HttpsMan->QueuedCount();
    HttpsMan->Tick();
    bool moved = HttpsMan->QueuedCount() != queued;
    if (now_ % kLateSeconds == 0 && service->Counts().LateHeld > 0) {
        service->ReleaseLateSoFar();
        moved = true;
    }
    if (now_ % TLongPoll::kWait == 0 && service->HeldPolls() > 0) {
        service->ReleaseHeldPolls();
        moved = true;
    }
    if (TimerDue(LongPoll->PollTimer, pollArmedAt_)) {
        LongPoll->DoPoll();
        moved = true;
    }
    if (TimerDue(Controller().ReconnectTimer, reconnectArmedAt_)) {
        Controller().ReconnectTick();
        moved = true;
    }
    if (moved)
        Settle();
}

void Simulation::Pass(int seconds)
{
    for (int i = 0; i < seconds; ++i)
        PassSecond();
}

// Whether a timer of the program has run for its interval on this clock, counted from the second
// it was first seen running.
bool Simulation::TimerDue(int64_t timer, int64_t &armedAt) const
{
    if (!MultiTimers->IsEnabled(timer)) {
        armedAt = -1;
        return false;
    }
    if (armedAt < 0)
        armedAt = now_ - 1;
    if ((now_ - armedAt) * 1000 < int64_t(MultiTimers->GetInterval(timer)))
        return false;
    armedAt = -1;
    return true;
}

// Until done, the clock running on a second at a time; false when the seconds or the patience of
// the test ran out first. What only the service's own pace brings, such as a poll it holds, is
// given paceMs of each second to come.
bool Simulation::Await(const std::function<bool()> &done, int seconds, int paceMs)
{
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i <= seconds; ++i) {
        Settle();
        if (done() || (paceMs > 0 && Run(done, paceMs, false)))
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

// Every wait runs out, and the user sends again what failed while the faults lasted.
bool Simulation::WaitsRunOut()
{
    if (!Await([&] { return VeltoWork.SessionReady && NothingWaits(); }, kQuietSeconds)) {
        ADD_FAILURE() << "[waits] the program still waits " << kQuietSeconds
                      << " s after the faults stopped: session ready " << VeltoWork.SessionReady
                      << ", requests held " << (HttpsMan && HttpsMan->HoldsRequests())
                      << ", fetching " << (Exchanger && Exchanger->IsFetching());
        return false;
    }
    SqlQuery failed(BaseSQL->Connection);
    std::vector<int64_t> again;
    if (failed.open(
            QStringLiteral("SELECT msg_id FROM mqueue WHERE (flags & %1) <> 0").arg(kMsgFailed))) {
        for (; !failed.eof(); failed.next())
            again.push_back(failed.int64At(0));
    }
    Note("the user sends " + std::to_string(again.size()) + " failed message(s) again");
    for (const int64_t local : again)
        ClientVK->SendQueue->Resend(local);
    if (!Await([&] { return NothingWaits() && !QueueWorking(); }, kQuietSeconds)) {
        ADD_FAILURE() << "[waits] the messages sent again are still on their way";
        return false;
    }
    return true;
}

// What must hold once the faults have stopped and every wait has run out. Each check names
// everything it found wrong, under a tag of its own.
void Simulation::CheckTheSession()
{
    const auto pollHeld = [&] {
        return LongPoll->Running() && service->HeldPolls() > 0 &&
               AccData.LongPollSrv.Key == QString::fromStdString(service->LongPollKey());
    };
    // What a poll that ended the wait brought is fetched before the position is looked at.
    EXPECT_TRUE(Await([&] { return pollHeld() && NothingWaits(); }, 30, 20))
        << "[live poll] no poll of the present server is held: running " << LongPoll->Running()
        << ", server \"" << AccData.LongPollSrv.Server.toStdString() << "\", key \""
        << AccData.LongPollSrv.Key.toStdString() << "\" for the service's \""
        << service->LongPollKey() << "\"";
    EXPECT_EQ(VeltoOpts->Opts.CurPts.Value, service->Pts()) << "[position] the stored position";
    EXPECT_THAT(Holes(), IsEmpty()) << "[history]";
    EXPECT_THAT(NotSentOnce(), IsEmpty()) << "[sent once]";
    EXPECT_THAT(MarksNotAtTheService(), IsEmpty()) << "[read marks]";
    EXPECT_THAT(WaitsForAnswers(), IsEmpty()) << "[loading]";
    EXPECT_THAT(OpenConversationNotShown(), IsEmpty()) << "[open conversation]";
    EXPECT_THAT(Nameless(), IsEmpty()) << "[names]";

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
    EXPECT_THAT(Nameless(), IsEmpty()) << "[names] once the list was scrolled to its end";
    EXPECT_THAT(MissingFromTheList(), IsEmpty()) << "[list]";
    EXPECT_THAT(Holes(), IsEmpty()) << "[history] once the list was scrolled to its end";

    // The user opens the conversation again, as a history page given up for good ended its
    // paging, and scrolls it up to its first message.
    if (const int64_t peer = Window().OpenPeer(); peer != 0) {
        list.SelectDialog(0, false);
        list.SelectDialog(peer, true);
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
        EXPECT_THAT(NotInTheView(), IsEmpty()) << "[open conversation] scrolled to its start";
    }

    const int64_t live = service->DeliverMessage(
        {0, kFirstFriend, kFirstFriend, 0, false, true, "the last word", "", 0, 0});
    TMessageVK msg;
    EXPECT_TRUE(Await([&] { return BaseSQL->GetMessage(live, msg, false, false); }, 30, 20))
        << "[live poll] a message delivered after the faults is not stored";
    EXPECT_TRUE(Await([&] { return VeltoOpts->Opts.CurPts.Value == service->Pts(); }, 30))
        << "[position] the stored position " << VeltoOpts->Opts.CurPts.Value
        << " after the last message, the service's " << service->Pts();
}

// From a stored conversation's oldest stored message to the service's newest, the store holds
// every message the service has there.
std::vector<std::string> Simulation::Holes()
{
    std::vector<TDialogVK> dialogs;
    if (!BaseSQL->LoadDialogs(&dialogs, 0, 1000))
        return {"the stored conversations could not be read"};
    std::vector<std::string> found;
    for (const TDialogVK &dialog : dialogs) {
        TBaseSQL::TMsgList history;
        if (!BaseSQL->LoadMessages(&history, dialog.PeerId, 0, 0, true, false, false)) {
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
            if (msg.Id >= *stored.begin() && !stored.count(msg.Id))
                missing += " " + std::to_string(msg.Id);
        }
        if (!missing.empty())
            found.push_back(std::to_string(dialog.PeerId) + " stores messages from " +
                            std::to_string(*stored.begin()) + " without" + missing);
    }
    return found;
}

std::vector<std::string> Simulation::NotSentOnce()
{
    std::vector<std::string> found;
    for (const Written &note : written_) {
        const std::vector<ServiceMessage> messages = service->MessagesOf(note.Peer);
        const auto copies =
            std::count_if(messages.begin(), messages.end(),
                          [&](const ServiceMessage &m) { return m.Out && m.Body == note.Body; });
        if (copies != 1)
            found.push_back("\"" + note.Body + "\" to " + std::to_string(note.Peer) +
                            " is at the service " + std::to_string(copies) + " times");
    }
    const int64_t queued = Scalar(QStringLiteral("SELECT COUNT(*) FROM mqueue"));
    if (queued != 0)
        found.push_back(std::to_string(queued) + " message(s) left in the queue");
    return found;
}

std::vector<std::string> Simulation::MarksNotAtTheService()
{
    std::map<int64_t, bool> unread;
    for (const int64_t peer : peers_) {
        for (const ServiceMessage &m : service->MessagesOf(peer))
            unread[m.Id] = m.Unread;
    }
    std::vector<std::string> found;
    for (const int64_t id : read_) {
        if (unread[id])
            found.push_back(std::to_string(id) + " read in the view is unread at the service");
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

// The conversation the header shows is the one the view shows, down to its newest message.
std::vector<std::string> Simulation::OpenConversationNotShown()
{
    const int64_t peer = Window().OpenPeer();
    const std::vector<ServiceMessage> atService = service->MessagesOf(peer);
    if (peer == 0 || atService.empty())
        return {};
    size_t shown = 0;
    for (TVirtualNode *n = View().List()->GetFirst(); n != nullptr; n = View().List()->GetNext(n)) {
        if (!TViewerHelper::IsMessageRow(n))
            continue;
        if (TViewerHelper::Rec(n)->Msg->Id == atService.back().Id)
            return {};
        ++shown;
    }
    return {"the header shows " + std::to_string(peer) + ", the view " + std::to_string(shown) +
            " message(s) without its newest, " + std::to_string(atService.back().Id)};
}

// The messages of the open conversation the view does not show.
std::vector<std::string> Simulation::NotInTheView()
{
    std::set<int64_t> shown;
    for (TVirtualNode *n = View().List()->GetFirst(); n != nullptr; n = View().List()->GetNext(n)) {
        if (TViewerHelper::IsMessageRow(n))
            shown.insert(TViewerHelper::Rec(n)->Msg->Id);
    }
    std::string missing;
    for (const ServiceMessage &msg : service->MessagesOf(Window().OpenPeer())) {
        if (!shown.count(msg.Id))
            missing += " " + std::to_string(msg.Id);
    }
    if (missing.empty())
        return {};
    return {"the view of " + std::to_string(Window().OpenPeer()) + " shows " +
            std::to_string(shown.size()) + " message(s), without" + missing};
}

// The list may end early, with what the store holds, when the service's pages could not be had;
// but above its last row it misses no conversation the service has.
std::vector<std::string> Simulation::MissingFromTheList()
{
    std::map<int64_t, int64_t> newest; // peer, the service's newest message there
    for (const int64_t peer : peers_) {
        const std::vector<ServiceMessage> messages = service->MessagesOf(peer);
        if (!messages.empty())
            newest[peer] = messages.back().Id;
    }
    const std::vector<int64_t> listed = Window().ListedPeers();
    if (listed.empty())
        return {"the list is empty"};
    int64_t lowest = 0;
    for (const int64_t peer : listed) {
        if (newest.count(peer) && (lowest == 0 || newest[peer] < lowest))
            lowest = newest[peer];
    }
    std::vector<std::string> found;
    for (const auto &[peer, id] : newest) {
        if (id < lowest || std::find(listed.begin(), listed.end(), peer) != listed.end())
            continue;
        TMessageVK msg;
        found.push_back(
            std::to_string(peer) + " is not listed, its newest message " + std::to_string(id) +
            (BaseSQL->GetMessage(id, msg, false, false) ? " (stored)" : " (not stored)") +
            " newer than the last row's " + std::to_string(lowest));
    }
    return found;
}

std::vector<std::string> Simulation::Nameless()
{
    std::vector<std::string> found;
    for (const int64_t peer : Window().ListedPeers()) {
        const QString name = Exchanger->GetPeerName(peer);
        if (name.isEmpty() || name == QStringLiteral("<?>"))
            found.push_back(std::to_string(peer) + " is listed as \"" + name.toStdString() + "\"");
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

// Every seed's schedule ends with a session in step with the service.
TEST(FaultSimulation, EverySeedEndsInStepWithTheService)
{
    SimSeeds seeds;
    std::string error;
    ASSERT_TRUE(SimSeedsFromEnvironment(kDefaultSeeds, seeds, error)) << error;
    std::vector<uint64_t> failing;
    for (uint64_t seed = seeds.First; seed < seeds.First + uint64_t(seeds.Count); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " (TORVA_SIM_SEED=" + std::to_string(seed) +
                     " plays it again)");
        const int failedBefore = FailedParts();
        QElapsedTimer clock;
        clock.start();
        Simulation simulation(seed);
        simulation.Play();
        const bool failed = FailedParts() != failedBefore;
        if (failed) {
            failing.push_back(seed);
            std::cout << "FaultSimulation failing seed: " << seed << "\n" << simulation.Steps();
        }
        // One line a seed, which scripts/simulate counts.
        std::cout << "FaultSimulation seed " << seed << ": " << (failed ? "failed" : "passed")
                  << " in " << clock.elapsed() << " ms" << std::endl;
    }
    std::ostringstream list;
    for (const uint64_t seed : failing)
        list << " " << seed;
    EXPECT_TRUE(failing.empty()) << failing.size() << " of " << seeds.Count
                                 << " seeds failed:" << list.str();
}

} // namespace
} // namespace torva::test
