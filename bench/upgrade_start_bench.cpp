// The first start after an update: a profile whose store an earlier version wrote, without the
// list of messages aside and without the conversations' order, of 200 000 and of 1 000 000
// messages in 2 000 conversations. The program's start-up as the controller runs it, with its
// main window shown, and then its event loop turned until the store has both tables in the file (at
// most 30 s). The event loop does not turn while the controller is created, so the start is one
// gap, of which the profile's opening is a step; after it the gaps are measured between the
// ticks of a zero timer. Each size is started quiet, and with a message saved every 10 ms as a
// busy long poll saves them (a message in its own transaction that reads before it writes),
// which the store's making of the tables must neither starve on nor make fail.
//
// Reported per size and save interval: the profile's opening, the whole creation, the longest
// gap between two turns of the event loop after it with the most processor time one turn took
// (which a busy machine does not inflate) and how often the longest one waited, when the tables
// were in (-1: not in 30 s), and the saves made and failed meanwhile. Target: the opening and
// every gap after the creation under 50 ms, no failed save.
//
// The platform is the environment's: offscreen unless QT_QPA_PLATFORM says otherwise.

#include "store/base_sql.h"
#include "support/event_loop_gap.h"
#include "support/run_apart.h"
#include "support/timed_start.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace
{

constexpr int kPeers = 2000;

// The rows as the earlier version left them, made with plain statements for speed.
bool BuildProfile(const QString &folder, int messages)
{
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
    if (!base.Commit())
        return false;
    // Every 50th message dated a day early, as a history fetched out of order leaves some.
    return base.Connection.exec(
        "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        QString::number(messages) +
        ") INSERT INTO messages (msg_id, peer_id, user_id, msg_dt, flags, body) SELECT i, 1000 + "
        "i % " +
        QString::number(kPeers) +
        ", 1000 + i % " + QString::number(kPeers) +
        ", 1600000000 + i * 30 - CASE WHEN i % 50 = 0 THEN 86400 ELSE 0 END, CASE WHEN i % 3 = 0 "
        "THEN 2 ELSE 0 END, 'Message ' || i || ': see you at the usual place at ' || (10 + i % "
        "12) || ' o''clock' FROM n;"
        "INSERT INTO latest SELECT peer_id, MAX(msg_id) FROM messages GROUP BY peer_id;"
        "DROP TABLE messages_late; DROP TABLE dialogs_order; PRAGMA user_version = 0; COMMIT;");
}

bool TablesMade()
{
    SqlQuery q(BaseSQL->Connection);
    return q.open("SELECT (SELECT COUNT(*) FROM sqlite_master WHERE name IN ('messages_late', "
                  "'dialogs_order_add')) = 2 AND (SELECT user_version FROM pragma_user_version) "
                  "> 0;") &&
           !q.eof() && q.int64At(0) == 1;
}

// A new message of one of the conversations with its latest row, in one transaction that first
// reads the stored row, as the long poll stores one; false when the store did not keep it.
bool SaveNewMessage(int64_t id)
{
    TMessageVK msg;
    msg.Id = id;
    msg.UserId = 1000 + id % kPeers;
    msg.Date = 1700000000 + id;
    msg.Body = QStringLiteral("a new message");
    return BaseSQL->InOneTransaction([&] {
        return !BaseSQL->MessageExists(id) && BaseSQL->SaveMessage(id, msg) &&
               BaseSQL->SetLatest(msg.UserId, id);
    });
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);
    std::printf("%-10s %8s %8s %12s %15s %12s %6s %13s %6s %7s\n", "messages", "save ms",
                "open ms", "creation ms", "longest gap ms", "turn cpu ms", "waits",
                "tables in ms", "saves", "failed");
    for (const int messages : {200000, 1000000}) {
        QTemporaryDir built;
        if (!built.isValid() || !RunApart([&] { return BuildProfile(built.path(), messages); })) {
            std::fprintf(stderr, "The profile could not be built.\n");
            return 1;
        }
        for (const int saveEveryMs : {0, 10}) {
            // Each run on a copy of the profile as the earlier version left it.
            QTemporaryDir dir;
            if (!dir.isValid() || !QFile::copy(QDir(built.path()).filePath("profile.tdb"),
                                               QDir(dir.path()).filePath("profile.tdb"))) {
                std::fprintf(stderr, "The profile could not be copied.\n");
                return 1;
            }
            double openMs = 0;
            TimedStart start = StartTimed(dir.path(), [&](const char *name, double ms) {
                if (QByteArray(name) == "profile database")
                    openMs = ms;
            });
            if (!start.controller)
                return 1;
            const double creationMs = double(start.sinceCreation.nsecsElapsed()) / 1e6;

            int saves = 0;
            int failed = 0;
            QTimer saving;
            saving.setTimerType(Qt::PreciseTimer);
            QObject::connect(&saving, &QTimer::timeout, [&] {
                failed += SaveNewMessage(int64_t(messages) + ++saves) ? 0 : 1;
            });
            if (saveEveryMs > 0)
                saving.start(saveEveryMs);

            QElapsedTimer clock;
            clock.start();
            double madeMs = -1;
            const EventLoopGap gap;
            // Turned here rather than by exec: the gap's zero timer would keep a timer of this
            // loop's own from ever being served.
            qint64 nextCheck = 0;
            while (clock.elapsed() < 30000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents);
                if (clock.elapsed() < nextCheck)
                    continue;
                nextCheck = clock.elapsed() + 10;
                if (TablesMade()) {
                    madeMs = double(clock.nsecsElapsed()) / 1e6;
                    break;
                }
            }
            saving.stop();
            std::printf("%-10d %8d %8.1f %12.1f %15.1f %12.1f %6ld %13.1f %6d %7d\n", messages,
                        saveEveryMs, openMs, creationMs, gap.longestMs(), gap.longestCpuMs(),
                        gap.waitsInLongest(), madeMs, saves, failed);
            start.controller->FormDestroy();
        }
    }
    return 0;
}
