// The in-process part of the start only: no exec, no dynamic linking, no cold first load and no
// conversation list; start_window_bench measures the start a user waits for, from outside. Here,
// the program's start-up as the controller runs it, on a profile of 200 000 messages in 2 000
// conversations and on a fresh profile (the file is made at start): the time of each step from the
// application object to the end of the controller's creation, and the resident memory when the
// start is done. Ten starts of each in one process, taken in turn; the table gives the median and
// the fastest of each step, and the memory of the first start (later ones reuse what the first
// left in the process).
//
// The platform is the environment's: offscreen unless QT_QPA_PLATFORM says otherwise (xcb on a
// real or virtual display measures the display connection too). The start includes the main
// window, shown, with the areas that exist.

#include "foundation/work_record.h"
#include "store/base_sql.h"
#include "support/process_memory.h"
#include "support/run_apart.h"
#include "support/stored_history.h"
#include "support/timed_start.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{

constexpr int kMessages = 200000;
constexpr int kPeers = 2000;
constexpr int kRuns = 10;

double ResidentMb()
{
    return double(ProcessMemoryKb("VmRSS:")) / 1024.0;
}

bool BuildProfile(const QString &folder)
{
    TBaseSQL base(folder);
    if (!base.OpenBase())
        return false;
    base.StartTransaction();
    StoreHistory(base, kMessages, kPeers);
    return base.Commit();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QTemporaryDir dir;
    std::fprintf(stderr, "Building a profile of %d messages...\n", kMessages);
    if (!dir.isValid() || !RunApart([&] { return BuildProfile(dir.path()); })) {
        std::fprintf(stderr, "The profile could not be built.\n");
        return 1;
    }

    QElapsedTimer clock;
    clock.start();
    QApplication app(argc, argv);
    const double appMs = double(clock.nsecsElapsed()) / 1e6;
    const double appMb = ResidentMb();
    // The profile's pages are in the system's cache for every start alike.
    QFile(dir.filePath(QStringLiteral("profile.tdb"))).open(QIODevice::ReadOnly);

    struct Profile {
        const char *name;
        std::map<std::string, std::vector<double>> steps;
        std::vector<double> totals;
    };
    Profile profiles[] = {{"fresh", {}, {}}, {"200 000", {}, {}}};
    std::vector<std::string> order;
    double firstMb = 0;
    for (int run = 0; run < kRuns; ++run) {
        for (Profile &profile : profiles) {
            const bool fresh = &profile == &profiles[0];
            TimedStart start = StartTimed(
                fresh ? dir.filePath(QStringLiteral("fresh%1").arg(run)) : dir.path(),
                [&](const char *name, double ms) {
                    const std::string key = name;
                    if (profile.steps.find(key) == profile.steps.end() &&
                        std::find(order.begin(), order.end(), key) == order.end())
                        order.push_back(key);
                    profile.steps[key].push_back(ms);
                });
            if (!start.controller)
                return 1;
            QCoreApplication::processEvents();
            profile.totals.push_back(double(start.sinceCreation.nsecsElapsed()) / 1e6);
            if (run == 0 && fresh)
                firstMb = ResidentMb();
            start.controller->FormDestroy();
        }
    }

    std::printf("%-40s %21s %21s\n", "", "fresh profile", "200 000 messages");
    std::printf("%-40s %10s %10s %10s %10s\n", "step", "median ms", "min ms", "median ms",
                "min ms");
    std::printf("%-40s %10.1f %10s   (RSS %.0f MB)\n", "QApplication (once)", appMs, "", appMb);
    const auto row = [](const char *name, const std::vector<double> &a,
                        const std::vector<double> &b) {
        std::printf("%-40s %10.1f %10.1f %10.1f %10.1f\n", name, Median(a),
                    *std::min_element(a.begin(), a.end()), Median(b),
                    *std::min_element(b.begin(), b.end()));
    };
    for (const std::string &name : order)
        row(name.c_str(), profiles[0].steps[name], profiles[1].steps[name]);
    row("controller created, one loop turn", profiles[0].totals, profiles[1].totals);
    std::printf("QApplication + controller (median): fresh %.1f ms, 200 000 messages %.1f ms; RSS "
                "after the first (fresh) start: %.0f MB\n",
                appMs + Median(profiles[0].totals), appMs + Median(profiles[1].totals), firstMb);
    return 0;
}
