// What a user waits for at start, measured from outside: exec of the real program (build/bin/torva)
// to its first mapped window on a private Xvfb, next to a bare Qt 6 window built in the same tree
// (bare_qt_window), the two started in turn, several times each. The X server is asked directly
// through xcb every 2 ms for a mapped top-level window. Three seconds after the map the resident
// memory of the process is read: RSS and PSS (from /proc/<pid>/smaps_rollup).
//
// Cases, each started in turn:
// - bare:     the bare Qt window;
// - fresh:    the program on a profile with no stored session (the sign-in page);
// - session:  the program on a profile of 200 000 messages in 2 000 conversations with a stored
//             session (no service is reachable, so the session stays offline).
//
// The time to the conversation list drawn from the store is measured when the program tells it:
// pass --list-marker TEXT and the time to the first line of the program's log that holds TEXT is
// reported for the session case as well (the log must be on for that profile, which the bench
// sets). Without the marker only the first window is timed.
//
// Targets, as ratios in one run: the program's first window within 2× the bare window's time, the
// list within 2.5×, and RSS at the first window within 1.6× the bare window's.
//
// Usage: start_window_bench [--runs N] [--list-marker TEXT]

#include "foundation/work_record.h"
#include "store/base_sql.h"
#include "store/stored_session.h"
#include "support/test_home.h"
#include "support/xvfb.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int kMessages = 200000;
constexpr int kPeers = 2000;
constexpr auto kPollEvery = std::chrono::milliseconds(2);
constexpr auto kGiveUpAfter = std::chrono::seconds(30);
constexpr auto kMemoryAfter = std::chrono::seconds(3);

using Clock = std::chrono::steady_clock;

double MsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The profile folder the program uses under a data home.
QString ProfileIn(const QString &dataHome)
{
    return dataHome + QStringLiteral("/Torva/Profile");
}

bool BuildSessionProfile(const QString &folder)
{
    QDir().mkpath(folder);
    TBaseSQL base(folder);
    if (!base.OpenBase())
        return false;
    base.StartTransaction();
    for (int k = 0; k < kPeers; ++k) {
        TUserVK user;
        user.Id = 1000 + k;
        user.FirstName = QStringLiteral("First") + QString::number(k);
        user.LastName = QStringLiteral("Last") + QString::number(k);
        base.SetUser(user.Id, user, false);
    }
    for (int i = 1; i <= kMessages; ++i) {
        TMessageVK m;
        m.Id = i;
        m.UserId = 1000 + i % kPeers;
        m.Date = 1600000000 + int64_t(i) * 30;
        m.Flags = i % 3 == 0 ? 1 : 0;
        m.Body = QStringLiteral("Message %1: see you at the usual place at %2 o'clock")
                     .arg(i)
                     .arg(10 + i % 12);
        base.SaveMessage(m.Id, m);
    }
    base.RebuildLatest();
    TUserVK own;
    own.Id = 999;
    own.FirstName = QStringLiteral("Account");
    base.SetUser(own.Id, own, false);
    const TStoredSession session{own.Id, QStringLiteral("offline-token"), 0, 1600000000, 0};
    return base.WriteString(QStringLiteral("URL"), EncodeSession(session)) &&
           base.WriteBool(QStringLiteral("WriteLog"), true) && base.Commit();
}

// Whether a top-level window of the display is mapped.
bool AnyWindowMapped(xcb_connection_t *x, xcb_window_t root)
{
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(x, xcb_query_tree(x, root), nullptr);
    if (!tree)
        return false;
    const xcb_window_t *children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    std::vector<xcb_get_window_attributes_cookie_t> asked;
    asked.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        asked.push_back(xcb_get_window_attributes(x, children[i]));
    bool mapped = false;
    for (const xcb_get_window_attributes_cookie_t cookie : asked) {
        xcb_get_window_attributes_reply_t *a = xcb_get_window_attributes_reply(x, cookie, nullptr);
        if (a && a->map_state == XCB_MAP_STATE_VIEWABLE)
            mapped = true;
        free(a);
    }
    free(tree);
    return mapped;
}

// A field of a /proc file of the process, in kB; 0 when missing.
long ProcKb(pid_t pid, const char *file, const char *field)
{
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(strlen(field))).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

bool LogHolds(const QString &profile, const QByteArray &marker)
{
    const QDir dir(profile);
    for (const QString &name :
         dir.entryList({QStringLiteral("*.log"), QStringLiteral("*.txt")}, QDir::Files)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(marker))
            return true;
    }
    return false;
}

struct Run {
    double windowMs = -1;
    double listMs = -1;
    long rssKb = 0;
    long pssKb = 0;
    long anonKb = 0;
};

struct Case {
    std::string name;
    QString program;
    QString dataHome;
    bool waitForList = false;
    std::vector<Run> runs;
};

class Starter
{
public:
    Starter(xcb_connection_t *x, xcb_window_t root, QByteArray listMarker)
        : x_(x), root_(root), listMarker_(std::move(listMarker))
    {
    }

    bool Start(Case &c)
    {
        Run run;
        const Clock::time_point start = Clock::now();
        const pid_t pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            qputenv("XDG_DATA_HOME", c.dataHome.toLocal8Bit());
            const QByteArray path = c.program.toLocal8Bit();
            execl(path.constData(), path.constData(), static_cast<char *>(nullptr));
            _exit(127);
        }
        const QString profile = ProfileIn(c.dataHome);
        const bool wantList = c.waitForList && !listMarker_.isEmpty();
        Clock::time_point mapped;
        while (Clock::now() - start < kGiveUpAfter) {
            const Clock::time_point now = Clock::now();
            if (run.windowMs < 0 && AnyWindowMapped(x_, root_)) {
                mapped = Clock::now();
                run.windowMs = MsBetween(start, mapped);
            }
            if (wantList && run.listMs < 0 && LogHolds(profile, listMarker_))
                run.listMs = MsBetween(start, Clock::now());
            if (run.windowMs >= 0 && (!wantList || run.listMs >= 0))
                break;
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                std::fprintf(stderr, "%s ended before it showed a window\n", c.name.c_str());
                return false;
            }
            std::this_thread::sleep_until(now + kPollEvery);
        }
        if (run.windowMs < 0) {
            std::fprintf(stderr, "%s showed no window\n", c.name.c_str());
            Stop(pid);
            return false;
        }
        std::this_thread::sleep_until(mapped + kMemoryAfter);
        run.rssKb = ProcKb(pid, "status", "VmRSS:");
        run.pssKb = ProcKb(pid, "smaps_rollup", "Pss:");
        run.anonKb = ProcKb(pid, "smaps_rollup", "Anonymous:");
        Stop(pid);
        c.runs.push_back(run);
        return true;
    }

private:
    void Stop(pid_t pid)
    {
        kill(pid, SIGTERM);
        const Clock::time_point asked = Clock::now();
        while (waitpid(pid, nullptr, WNOHANG) != pid) {
            if (Clock::now() - asked > std::chrono::seconds(10)) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(kPollEvery);
        }
        // The next start must meet an empty screen.
        while (AnyWindowMapped(x_, root_))
            std::this_thread::sleep_for(kPollEvery);
    }

    xcb_connection_t *x_;
    xcb_window_t root_;
    QByteArray listMarker_;
};

double Median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename F> std::vector<double> Pick(const Case &c, F field)
{
    std::vector<double> v;
    for (const Run &r : c.runs) {
        const double value = field(r);
        if (value >= 0)
            v.push_back(value);
    }
    return v;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int runs = 7;
    QByteArray listMarker;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--runs")
            runs = std::max(1, atoi(argv[++i]));
        else if (QByteArray(argv[i]) == "--list-marker")
            listMarker = argv[++i];
    }

    QTemporaryDir home;
    torva::test::IsolateTestProcess(home);
    qputenv("QT_QPA_PLATFORM", "xcb");
    torva::test::Xvfb xvfb;
    if (!xvfb.Start()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    qputenv("DISPLAY", xvfb.Display().toLocal8Bit());
    xcb_connection_t *x = xcb_connect(xvfb.Display().toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "no connection to %s\n", qPrintable(xvfb.Display()));
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;

    const QString bin = QCoreApplication::applicationDirPath();
    std::vector<Case> cases = {
        {"bare",
         bin + QStringLiteral("/bare_qt_window"),
         home.filePath(QStringLiteral("bare")),
         false,
         {}},
        {"fresh",
         bin + QStringLiteral("/torva"),
         home.filePath(QStringLiteral("fresh")),
         false,
         {}},
        {"session",
         bin + QStringLiteral("/torva"),
         home.filePath(QStringLiteral("session")),
         true,
         {}},
    };
    std::fprintf(stderr, "Building a profile of %d messages...\n", kMessages);
    if (!BuildSessionProfile(ProfileIn(cases[2].dataHome))) {
        std::fprintf(stderr, "The profile could not be built.\n");
        return 1;
    }

    Starter starter(x, root, listMarker);
    // One start of each first: the files are then in the system's cache for every timed start.
    for (Case &c : cases) {
        if (!starter.Start(c))
            return 1;
        c.runs.clear();
    }
    for (int run = 0; run < runs; ++run) {
        for (Case &c : cases) {
            if (!starter.Start(c))
                return 1;
        }
    }

    const Case &bare = cases[0];
    const double bareMs = Median(Pick(bare, [](const Run &r) { return r.windowMs; }));
    const double bareRss = Median(Pick(bare, [](const Run &r) { return double(r.rssKb); }));
    std::printf("%-8s %12s %10s %12s %10s %9s %9s %9s\n", "case", "window ms", "min ms", "× bare",
                "list ms", "RSS MB", "PSS MB", "anon MB");
    for (const Case &c : cases) {
        const double ms = Median(Pick(c, [](const Run &r) { return r.windowMs; }));
        const std::vector<double> window = Pick(c, [](const Run &r) { return r.windowMs; });
        const double list = Median(Pick(c, [](const Run &r) { return r.listMs; }));
        const double rss = Median(Pick(c, [](const Run &r) { return double(r.rssKb); }));
        const double pss = Median(Pick(c, [](const Run &r) { return double(r.pssKb); }));
        const double anon = Median(Pick(c, [](const Run &r) { return double(r.anonKb); }));
        std::printf("%-8s %12.1f %10.1f %12.2f %10s %9.1f %9.1f %9.1f\n", c.name.c_str(), ms,
                    *std::min_element(window.begin(), window.end()), ms / bareMs,
                    list < 0 ? "-" : QByteArray::number(list, 'f', 1).constData(), rss / 1024,
                    pss / 1024, anon / 1024);
    }
    for (const Case &c : cases) {
        if (&c == &bare)
            continue;
        const double list = Median(Pick(c, [](const Run &r) { return r.listMs; }));
        std::printf("%s: first window %.2f× bare (target 2), RSS %.2f× bare (target 1.6)",
                    c.name.c_str(),
                    Median(Pick(c, [](const Run &r) { return r.windowMs; })) / bareMs,
                    Median(Pick(c, [](const Run &r) { return double(r.rssKb); })) / bareRss);
        if (list >= 0)
            std::printf(", list %.2f× bare (target 2.5)", list / bareMs);
        std::printf("\n");
    }
    xcb_disconnect(x);
    return 0;
}
