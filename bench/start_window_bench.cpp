// What a user waits for at start, measured from outside: exec of the real program (build/bin/torva)
// to its first mapped window on a private Xvfb, next to a bare Qt 6 window built in the same tree
// (bare_qt_window), the two started in turn, several times each. The X server is asked directly
// through xcb every 2 ms for a mapped top-level window. Three seconds after the map the resident
// memory of the process is read: RSS and PSS (from /proc/<pid>/smaps_rollup).
//
// The wall times swing with the machine's load; the CPU time the program's main thread had used
// when the window was mapped (from /proc/<pid>/schedstat) swings much less, and is printed beside
// them.
//
// Cases, each started in turn:
// - bare:     the bare Qt window;
// - first:    the program's first start: an empty data home, so the profile, the desktop entry
//             and the icons are made (the sign-in page);
// - fresh:    the program on a profile with no stored session (the sign-in page), made by an
//             earlier start;
// - session:  the program on a profile of 200 000 messages in 2 000 conversations with a stored
//             session, resumed and kept offline.
//
// For the session case the time to the conversation list drawn from the store is measured too.
// The program fills the list from the store before it draws its first frame, so the list is on
// the screen when the mapped window first holds drawn pixels: until then the X server shows the
// black root through it (no compositor, no background of its own). Three lines across the window
// are read from the server at every poll, which is cheap enough not to hold up the program's own
// drawing. --list-frame FILE saves the whole window at that moment as a PNG, to check by eye that
// it is the list.
//
// Targets, as ratios in one run: the program's first window within 2× the bare window's time, the
// list within 2.5×, and RSS at the first window within 1.6× the bare window's.
//
// Usage: start_window_bench [--runs N] [--list-frame FILE]

#include "client/client_vk.h"
#include "foundation/work_record.h"
#include "store/base_sql.h"
#include "store/stored_session.h"
#include "support/stored_history.h"
#include "support/test_home.h"
#include "support/xvfb.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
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
    StoreHistory(base, kMessages, kPeers);
    TUserVK own;
    own.Id = 999;
    own.FirstName = QStringLiteral("Account");
    base.SetUser(own.Id, own, false);
    // A session the program resumes; its requests go to a closed port of this machine (an HTTP
    // proxy nothing listens at), so the session stays offline wherever the bench runs.
    const TStoredSession session{own.Id, QStringLiteral("offline-token"), 0, 1600000000,
                                 kSessionScope};
    return base.WriteString(QStringLiteral("URL"), EncodeSession(session)) &&
           base.WriteString(QStringLiteral("ProxyHost"), QStringLiteral("127.0.0.1")) &&
           base.WriteInteger(QStringLiteral("ProxyPort"), 9) &&
           base.WriteInteger(QStringLiteral("ProxyType"), 2) && base.Commit();
}

// A mapped top-level window of the display, or XCB_NONE.
xcb_window_t MappedWindow(xcb_connection_t *x, xcb_window_t root)
{
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(x, xcb_query_tree(x, root), nullptr);
    if (!tree)
        return XCB_NONE;
    const xcb_window_t *children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    std::vector<xcb_get_window_attributes_cookie_t> asked;
    asked.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        asked.push_back(xcb_get_window_attributes(x, children[i]));
    xcb_window_t mapped = XCB_NONE;
    for (int i = 0; i < count; ++i) {
        xcb_get_window_attributes_reply_t *a =
            xcb_get_window_attributes_reply(x, asked[size_t(i)], nullptr);
        if (a && a->map_state == XCB_MAP_STATE_VIEWABLE)
            mapped = children[i];
        free(a);
    }
    free(tree);
    return mapped;
}

// The pixels of a rectangle of a window, 32 bits each with the padding byte cleared; empty when
// the window is gone.
std::vector<uint32_t> WindowPixels(xcb_connection_t *x, xcb_window_t window, int left, int top,
                                   int width, int height)
{
    xcb_get_image_reply_t *image =
        xcb_get_image_reply(x,
                            xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, window, int16_t(left),
                                          int16_t(top), uint16_t(width), uint16_t(height), ~0u),
                            nullptr);
    if (!image)
        return {};
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    if (size_t(xcb_get_image_data_length(image)) >= pixels.size() * 4)
        memcpy(pixels.data(), xcb_get_image_data(image), pixels.size() * 4);
    else
        pixels.clear();
    free(image);
    for (uint32_t &p : pixels)
        p &= 0xFFFFFFu;
    return pixels;
}

QSize WindowSize(xcb_connection_t *x, xcb_window_t window)
{
    xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(x, xcb_get_geometry(x, window), nullptr);
    const QSize size = g ? QSize(g->width, g->height) : QSize();
    free(g);
    return size;
}

// Whether the window holds drawn pixels: one of three lines across it is not the black root.
bool WindowDrawn(xcb_connection_t *x, xcb_window_t window, const QSize &size)
{
    for (const int row : {size.height() / 8, size.height() / 4, size.height() / 2}) {
        const std::vector<uint32_t> line = WindowPixels(x, window, 0, row, size.width(), 1);
        if (std::any_of(line.begin(), line.end(), [](uint32_t p) { return p != 0; }))
            return true;
    }
    return false;
}

bool SaveWindow(xcb_connection_t *x, xcb_window_t window, const QSize &size, const QString &file)
{
    const std::vector<uint32_t> pixels = WindowPixels(x, window, 0, 0, size.width(), size.height());
    if (pixels.empty())
        return false;
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        memcpy(image.scanLine(y), pixels.data() + size_t(y) * size_t(size.width()),
               size_t(size.width()) * 4);
    return image.save(file);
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

// The CPU time the process's main thread has used so far, in ms; -1 when unknown.
double MainThreadCpuMs(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/schedstat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const double ns = f.readAll().split(' ').value(0).toDouble(&ok);
    return ok ? ns / 1e6 : -1;
}

struct Run {
    double windowMs = -1;
    double cpuMs = -1;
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
    // The data home is emptied before every start.
    bool emptyHome = false;
    std::vector<Run> runs;
};

class Starter
{
public:
    Starter(xcb_connection_t *x, xcb_window_t root, QString listFrame)
        : x_(x), root_(root), listFrame_(std::move(listFrame))
    {
    }

    bool Start(Case &c)
    {
        Run run;
        if (c.emptyHome)
            QDir(c.dataHome).removeRecursively();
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
        Clock::time_point mapped;
        xcb_window_t window = XCB_NONE;
        QSize size;
        while (Clock::now() - start < kGiveUpAfter) {
            const Clock::time_point now = Clock::now();
            if (window == XCB_NONE) {
                window = MappedWindow(x_, root_);
                if (window != XCB_NONE) {
                    mapped = Clock::now();
                    run.windowMs = MsBetween(start, mapped);
                    run.cpuMs = MainThreadCpuMs(pid);
                    size = WindowSize(x_, window);
                }
            }
            if (window != XCB_NONE && c.waitForList && WindowDrawn(x_, window, size)) {
                run.listMs = MsBetween(start, Clock::now());
                if (!listFrame_.isEmpty())
                    SaveWindow(x_, window, size, listFrame_);
            }
            if (run.windowMs >= 0 && (!c.waitForList || run.listMs >= 0))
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
        while (MappedWindow(x_, root_) != XCB_NONE)
            std::this_thread::sleep_for(kPollEvery);
    }

    xcb_connection_t *x_;
    xcb_window_t root_;
    QString listFrame_;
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
    QString listFrame;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--runs")
            runs = std::max(1, atoi(argv[++i]));
        else if (QByteArray(argv[i]) == "--list-frame")
            listFrame = QString::fromLocal8Bit(argv[++i]);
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
         false,
         {}},
        {"first",
         bin + QStringLiteral("/torva"),
         home.filePath(QStringLiteral("first")),
         false,
         true,
         {}},
        {"fresh",
         bin + QStringLiteral("/torva"),
         home.filePath(QStringLiteral("fresh")),
         false,
         false,
         {}},
        {"session",
         bin + QStringLiteral("/torva"),
         home.filePath(QStringLiteral("session")),
         true,
         false,
         {}},
    };
    std::fprintf(stderr, "Building a profile of %d messages...\n", kMessages);
    if (!BuildSessionProfile(ProfileIn(cases[3].dataHome))) {
        std::fprintf(stderr, "The profile could not be built.\n");
        return 1;
    }

    Starter starter(x, root, listFrame);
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
    const double bareCpu = Median(Pick(bare, [](const Run &r) { return r.cpuMs; }));
    std::printf("%-8s %12s %10s %12s %10s %12s %9s %9s %9s\n", "case", "window ms", "min ms",
                "× bare", "list ms", "main CPU ms", "RSS MB", "PSS MB", "anon MB");
    for (const Case &c : cases) {
        const double ms = Median(Pick(c, [](const Run &r) { return r.windowMs; }));
        const std::vector<double> window = Pick(c, [](const Run &r) { return r.windowMs; });
        const double list = Median(Pick(c, [](const Run &r) { return r.listMs; }));
        const double rss = Median(Pick(c, [](const Run &r) { return double(r.rssKb); }));
        const double pss = Median(Pick(c, [](const Run &r) { return double(r.pssKb); }));
        const double anon = Median(Pick(c, [](const Run &r) { return double(r.anonKb); }));
        const double cpu = Median(Pick(c, [](const Run &r) { return r.cpuMs; }));
        std::printf("%-8s %12.1f %10.1f %12.2f %10s %12.1f %9.1f %9.1f %9.1f\n", c.name.c_str(), ms,
                    *std::min_element(window.begin(), window.end()), ms / bareMs,
                    list < 0 ? "-" : QByteArray::number(list, 'f', 1).constData(), cpu, rss / 1024,
                    pss / 1024, anon / 1024);
    }
    for (const Case &c : cases) {
        if (&c == &bare)
            continue;
        const double list = Median(Pick(c, [](const Run &r) { return r.listMs; }));
        std::printf("%s: first window %.2f× bare (target 2), main thread's CPU %.2f× bare, RSS "
                    "%.2f× bare (target 1.6)",
                    c.name.c_str(),
                    Median(Pick(c, [](const Run &r) { return r.windowMs; })) / bareMs,
                    Median(Pick(c, [](const Run &r) { return r.cpuMs; })) / bareCpu,
                    Median(Pick(c, [](const Run &r) { return double(r.rssKb); })) / bareRss);
        if (list >= 0)
            std::printf(", list %.2f× bare (target 2.5)", list / bareMs);
        std::printf("\n");
    }
    xcb_disconnect(x);
    return 0;
}
