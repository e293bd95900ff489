#pragma once

#include "support/event_loop.h"
#include "support/private_bus.h"
#include "support/review_folder.h"
#include "support/service_double.h"
#include "support/test_install.h"
#include "support/test_pictures.h"
#include "support/xvfb.h"

#include "client/client_vk.h"
#include "foundation/time_utils.h"
#include "platform/sqlite_access.h"
#include "shell/controller.h"
#include "store/base_sql.h"
#include "store/velto_opts.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace torva::test
{

constexpr int64_t kSelf = 100;
constexpr int64_t kFriend = 300;
constexpr char kToken[] = "tok3n-app";
constexpr int64_t kFirstFriend = 1000;

// Where things are in the main window at its first size (700 x 500), in window coordinates.
constexpr int kListX = 120;                   // a point inside the conversation list
constexpr int kFirstRowY = 140;               // the middle of the list's first row
constexpr int kRowTop = 108;                  // the top of the list's first row
constexpr int kRowHeight = 62;                // a conversation row
inline const QRect kRowName(70, 10, 100, 22); // a row's name, inside the row
constexpr int kViewX = 450;                   // a point inside the message view
constexpr int kViewY = 250;
constexpr int kMenuX = 224; // the main menu's button
constexpr int kMenuY = 31;
constexpr int kOwnBubbleX = 578; // the second message of three, the user's own
constexpr int kOwnBubbleY = 238;
constexpr int kFourthBubbleX = 650; // the fourth message, the user's own
constexpr int kFourthBubbleY = 339;
constexpr int kMsgBoxOkX = 350; // the OK button of the message box
constexpr int kMsgBoxOkY = 265;
constexpr int kComposerY = 473;
constexpr int kAttachX = 280;                        // the composer's attach button
inline const QRect kComposerText(305, 460, 280, 26); // where the composer's text shows

// The pixels of an area of a screen picture (one that Screen gives), cut to the picture, whose
// colour passes a test.
template <class Test> int64_t CountPixels(const QImage &screen, const QRect &area, Test passes)
{
    const QRect within = area.intersected(screen.rect());
    int64_t count = 0;
    for (int y = within.top(); y <= within.bottom(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(screen.constScanLine(y));
        for (int x = within.left(); x <= within.right(); ++x)
            count += passes(line[x]) ? 1 : 0;
    }
    return count;
}

// The pixels of a screen area near a colour.
inline int64_t PixelsNear(const QImage &screen, const QRect &area, QRgb color)
{
    return CountPixels(screen, area, [&](QRgb pixel) { return Near(pixel, color); });
}

// The built program, copied into a test installation whose connections go to the service
// double, started as a user would start it.
class ProgramFixture : public ::testing::Test
{
protected:
    // The real program on a loaded machine may take many times its usual time for anything: a
    // wait for what it will do is never cut shorter than this, and ends as soon as it holds.
    static constexpr int kLeastWaitMs = 30000;

    // The colours the program's parts are told by on a screen.
    static constexpr QRgb kTitleBand = 0xFF597BA5;   // the sign-in pages' title band
    static constexpr QRgb kBoxFrame = 0xFFC0CAD5;    // a box of the login and code pages
    static constexpr QRgb kDigitsFrame = 0xFFB9C4D1; // the security check's digits box
    static constexpr QRgb kSelectedRow = 0xFF3D7DD8; // the list's selected row
    static constexpr QRgb kButtonBlue = 0xFF3D7DD8;  // a message box's buttons
    static constexpr QRgb kOwnBubble = 0xFFD6E7FB;   // a message of the user's own

    static bool processEventsUntil(const std::function<bool()> &done, int timeoutMs = kLeastWaitMs)
    {
        return torva::test::processEventsUntil(done, std::max(timeoutMs, kLeastWaitMs));
    }

    // One try of a step that is repeated while it has not taken, such as a key pressed before
    // the window could take it: short, since the next try follows.
    static bool TryUntil(const std::function<bool()> &done, int timeoutMs)
    {
        return torva::test::processEventsUntil(done, timeoutMs);
    }

    void SetUp() override
    {
        service.SetAccount({kSelf, "Anna", "Self", "", 1}, "+79001234567", "pass", kToken);
        service.SetLongPollHold(std::chrono::seconds(20));
        ASSERT_TRUE(service.Start());
        ASSERT_TRUE(install.Create(service.RootsBlock(), {service.ConnectTo()}));
    }

    void TearDown() override
    {
        for (QProcess *process : {&first, &second}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(2000);
            }
        }
    }

    // The program's screen from the next start has this many pixels per inch, as a desktop scaled
    // to 150 % or 200 % gives it to a program that scales itself.
    void AtDpi(int pixelsPerInch)
    {
        programDpi = pixelsPerInch;
        moreEnvironment.insert(QStringLiteral("QT_FONT_DPI"), QString::number(programDpi));
    }

    // A 96-DPI length or place on the program's screen.
    int S(int n) const { return (n * programDpi + 48) / 96; }
    QPoint S(const QPoint &p) const { return QPoint(S(p.x()), S(p.y())); }
    QSize S(const QSize &z) const { return QSize(S(z.width()), S(z.height())); }
    QRect S(const QRect &r) const
    {
        return QRect(QPoint(S(r.left()), S(r.top())),
                     QPoint(S(r.right() + 1) - 1, S(r.bottom() + 1) - 1));
    }

    // Some display tests need one: without Xvfb they are skipped, or fail where CI is set.
    bool StartDisplay(QSize screen = QSize(1280, 800))
    {
        if (!Xvfb::IsInstalled()) {
            if (Xvfb::MustFailWhenMissing())
                ADD_FAILURE() << "Xvfb is not installed";
            return false;
        }
        const bool started = xvfb.Start(screen);
        if (!started)
            ADD_FAILURE() << "Xvfb did not start";
        return started;
    }

    // The installation's profile opened by the program's own controller while the program is
    // not running, for a test to write what a run would have left or to read what it left.
    void WithProfile(const std::function<void()> &use)
    {
        const QString failed = OpenProfile(install.ProfileDir(), use);
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    }

    // A profile folder opened by the program's own controller; why it did not open, empty when
    // it did.
    QString OpenProfile(const QString &dir, const std::function<void()> &use)
    {
        TControllerSetup setup;
        setup.ProfileDir = dir;
        setup.RootsBlock = service.RootsBlock();
        TfrmMain controller(setup);
        if (!controller.FormCreate())
            return controller.FatalText();
        use();
        controller.FormDestroy();
        return QString();
    }

    // History that was there before the program came: count messages of the peer, the last one
    // at newest, every third one the user's own.
    void AddHistory(int64_t peer, int count, const std::string &prefix, int64_t newest)
    {
        for (int i = 0; i < count; ++i) {
            ServiceMessage message;
            message.PeerId = peer;
            message.Out = i % 3 == 1;
            message.FromId = message.Out ? service.SelfId() : peer;
            message.Unread = false;
            message.Date = newest - (count - 1 - i) * 60;
            message.Body = prefix + std::to_string(i);
            service.AddMessage(message);
        }
    }

    // A read message of the user's own in a conversation.
    void AddOwnMessage(int64_t peer, const std::string &body, int64_t date)
    {
        ServiceMessage message;
        message.PeerId = peer;
        message.FromId = kSelf;
        message.Out = true;
        message.Unread = false;
        message.Date = date;
        message.Body = body;
        service.AddMessage(message);
    }

    // Conversations with count users (ids from kFirstFriend), one message each, the last
    // newest.
    void AddFriends(int count)
    {
        for (int i = 0; i < count; ++i) {
            const int64_t id = kFirstFriend + i;
            service.AddUser(
                {id, "Friend" + std::to_string(i), "Number" + std::to_string(i), "", 1});
            AddHistory(id, 1, "hello ", UnixNow() - 3600 + i * 10);
        }
    }

    // The first value a query gives on the stored profile, read while the program is not
    // running; empty when it gives none.
    QString StoredValue(const QString &sql)
    {
        QString value;
        WithProfile([&] {
            SqlQuery q(BaseSQL->Connection);
            if (q.open(sql) && !q.eof())
                value = q.textAt(0);
        });
        return value;
    }

    // The first value a query gives on the store of the running program; null when this look
    // could not read it. A copy of the database is read, in a folder of the test's own, so that
    // nothing opens the program's files beside it. The write-ahead log is copied after the
    // database and taken only when it was not started over since before: every page a
    // checkpoint had moved into the copied database is then still in the copied log, and the
    // copy holds the store as the program's last whole transaction left it.
    QString RunningStoredValue(const QString &sql)
    {
        const QString database = QDir(install.ProfileDir()).filePath(QStringLiteral("profile.tdb"));
        const QString log = database + QStringLiteral("-wal");
        const auto logHeader = [](const QString &path) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.read(32) : QByteArray();
        };
        QTemporaryDir copy;
        const QString copied = QDir(copy.path()).filePath(QStringLiteral("profile.tdb"));
        const QByteArray headerBefore = logHeader(log);
        if (!copy.isValid() || !QFile::copy(database, copied))
            return QString();
        if (QFile::exists(log) && !QFile::copy(log, copied + QStringLiteral("-wal")))
            return QString();
        if (logHeader(copied + QStringLiteral("-wal")) != headerBefore)
            return QString();
        QString value;
        OpenProfile(copy.path(), [&] {
            SqlQuery q(BaseSQL->Connection);
            if (q.open(sql) && !q.eof())
                value = q.textAt(0);
        });
        return value;
    }

    // Waits until a query on the running program's store gives this value: what the program
    // was answered is kept, and a quit now loses none of it.
    bool WaitForStored(const QString &sql, const QString &value)
    {
        return processEventsUntil([&] { return RunningStoredValue(sql) == value; });
    }

    // The session the sign-in pages would have stored, and the store in step with the service's
    // events.
    void StoreSession(const std::function<void()> &moreOptions = {})
    {
        WithProfile([&] {
            VeltoOpts->SetUserId(kSelf);
            VeltoOpts->SetAccessToken(QString::fromLatin1(kToken));
            VeltoOpts->SetScope(kSessionScope);
            VeltoOpts->SetTokenTime(UnixNow());
            VeltoOpts->SetCurPts(service.Pts());
            if (moreOptions)
                moreOptions();
        });
    }

    // A session bus of the test's own with a notification server on it, given to the program
    // from the next start; without dbus-daemon none, and the test is skipped, or fails where CI
    // is set.
    bool StartSessionBus()
    {
        if (!PrivateBus::IsInstalled()) {
            if (Xvfb::MustFailWhenMissing())
                ADD_FAILURE() << "dbus-daemon is not installed";
            return false;
        }
        bus = std::make_unique<PrivateBus>();
        if (!bus->Start()) {
            ADD_FAILURE() << "the session bus did not start";
            return false;
        }
        notifications = std::make_unique<FakeNotificationServer>(*bus);
        if (!notifications->Start({QStringLiteral("actions"), QStringLiteral("body")})) {
            ADD_FAILURE() << "the notification server did not start";
            return false;
        }
        busAddress = bus->Address();
        return true;
    }

    void Launch(QProcess &process, const QString &platform, const QStringList &args = {})
    {
        QProcessEnvironment env = install.Environment(platform, xvfb.Display());
        if (!busAddress.isEmpty())
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        for (auto it = moreEnvironment.begin(); it != moreEnvironment.end(); ++it)
            env.insert(it.key(), it.value());
        process.setProcessEnvironment(env);
        process.setProgram(install.Program());
        process.setArguments(args);
        process.start();
        ASSERT_TRUE(process.waitForStarted(5000));
    }

    // Runs a tool on the test's display; its exit status.
    int OnDisplay(const QString &program, const QStringList &args, QByteArray *out = nullptr)
    {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), xvfb.Display());
        tool.setProcessEnvironment(env);
        tool.start(program, args);
        if (!tool.waitForFinished(10000))
            return -1;
        if (out)
            *out = tool.readAllStandardOutput();
        return tool.exitCode();
    }

    // Whether a mapped window of the program shows now.
    bool WindowVisible()
    {
        return OnDisplay(QStringLiteral("xdotool"),
                         {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                          QStringLiteral("--name"), QStringLiteral("^Torva Messenger$")}) == 0;
    }

    // Whether a mapped window of the program shows within the time.
    bool WindowShows(int withinMs)
    {
        return processEventsUntil([&] { return WindowVisible(); }, withinMs);
    }

    // The program started on the stored session: its window shows, the session runs, and the
    // list's first page has come.
    void StartSignedIn()
    {
        Launch(first, QStringLiteral("xcb"));
        ASSERT_TRUE(WindowShows(20000)) << first.readAllStandardError().toStdString();
        ASSERT_TRUE(processEventsUntil([&] { return service.HeldPolls() > 0; }));
        ASSERT_TRUE(FocusWindow());
        ASSERT_FALSE(WindowRect().isEmpty());
        // The page is painted a moment after the service answered it.
        ASSERT_TRUE(WaitForStillWindow()) << "the window kept changing";
    }

    // Where the name of a row of the conversation list lies in the window.
    QRect RowName(int row) const { return S(kRowName.translated(0, kRowTop + row * kRowHeight)); }

    // Waits for a row of the list to show its conversation's name: the list's page that the
    // program asked for when the session started may come after the long poll is held.
    bool WaitForRow(int row)
    {
        return processEventsUntil([&] { return InkIn(Screen(), RowName(row)) > S(20); });
    }

    // Whether a row of the list is the selected one: its blue below its text (and below the
    // light box of an unread text).
    bool RowSelected(const QImage &screen, int row)
    {
        const QRect below = S(QRect(80, kRowTop + row * kRowHeight + 57, 120, 4));
        return PixelsNear(screen, below.translated(window.topLeft()), kSelectedRow) >
               int64_t(below.width()) * below.height() * 3 / 4;
    }

    // A click on a row of the list once it is drawn, and its conversation open: the row
    // selected, and the header with the conversation's name, so that the composer takes what is
    // typed next. The history page the program asks the service for may still be on its way:
    // what needs its messages waits for them.
    void OpenConversationInRow(int row)
    {
        ASSERT_TRUE(WaitForRow(row)) << "the list did not show the row";
        ClickAt(S(kListX), S(kFirstRowY + row * kRowHeight));
        const QRect headerName = S(QRect(310, 66, 150, 24));
        ASSERT_TRUE(processEventsUntil([&] {
            const QImage screen = Screen();
            return RowSelected(screen, row) && InkIn(screen, headerName) > S(20);
        })) << "the conversation did not open";
    }
    void OpenFirstConversation() { OpenConversationInRow(0); }

    // The open conversation's incoming messages show as white bubbles, counted down a column of
    // the view left of their text.
    int IncomingBubbles(const QImage &screen)
    {
        int bubbles = 0;
        int run = 0;
        for (int y = S(120); y < S(420); ++y) {
            const QPoint at = window.topLeft() + QPoint(S(266), y);
            const QRgb pixel = screen.rect().contains(at) ? screen.pixel(at) : 0;
            const bool white = qRed(pixel) >= 252 && qGreen(pixel) >= 252 && qBlue(pixel) >= 252;
            run = white ? run + 1 : 0;
            bubbles += run == S(10) ? 1 : 0;
        }
        return bubbles;
    }

    // Waits for the bubble of a message of the user's own to be drawn at a point of the window.
    // Its colour is told exactly: the view's background is near it.
    bool WaitForOwnBubbleAt(QPoint inWindow)
    {
        const QRect around(window.topLeft() + inWindow - S(QPoint(2, 2)), S(QSize(5, 5)));
        return processEventsUntil([&] {
            return CountPixels(Screen(), around, [](QRgb pixel) { return pixel == kOwnBubble; }) >
                   int64_t(around.width()) * around.height() / 2;
        });
    }

    // How many pixels two pictures of an area may differ in and still show the same thing: a
    // blinking caret's, at any DPI.
    static int64_t CaretAllowance(const QRect &area)
    {
        return std::max<int64_t>(200, int64_t(area.width()) * area.height() / 1500);
    }

    static int64_t DifferingPixels(const QImage &a, const QImage &b)
    {
        if (a.isNull() || a.size() != b.size())
            return std::numeric_limits<int64_t>::max();
        int64_t count = 0;
        for (int y = 0; y < a.height(); ++y) {
            const auto *lineA = reinterpret_cast<const QRgb *>(a.constScanLine(y));
            const auto *lineB = reinterpret_cast<const QRgb *>(b.constScanLine(y));
            for (int x = 0; x < a.width(); ++x)
                count += lineA[x] != lineB[x] ? 1 : 0;
        }
        return count;
    }

    static bool OneColour(const QImage &picture)
    {
        return CountPixels(picture, picture.rect(), [first = picture.pixel(0, 0)](QRgb pixel) {
                   return pixel != first;
               }) == 0;
    }

    // Waits until an area of the screen has stopped changing: two pictures of it in a row alike
    // but for a caret. What the program had yet to draw there (a page it was answered, a
    // conversation or a window it opened) is then drawn, however long a loaded machine took.
    bool WaitForStill(const QRect &area, int withinMs = 20000)
    {
        QImage last;
        return processEventsUntil(
            [&] {
                QImage now = Screen().copy(area);
                // A window mapped but not yet painted shows one colour, and stays so a while.
                const bool still =
                    DifferingPixels(now, last) <= CaretAllowance(area) && !OneColour(now);
                last = std::move(now);
                return still;
            },
            withinMs);
    }
    bool WaitForStillWindow() { return WaitForStill(window); }

    // Waits until an area has moved on from a picture of it taken before an action (by more
    // than a caret), then until it is still.
    bool WaitForRedrawn(const QRect &area, const QImage &before, int withinMs = 20000)
    {
        QElapsedTimer clock;
        clock.start();
        const int64_t least = CaretAllowance(area);
        if (!processEventsUntil(
                [&] { return DifferingPixels(Screen().copy(area), before) > least; }, withinMs))
            return false;
        return WaitForStill(area, std::max<int>(1, withinMs - int(clock.elapsed())));
    }

    // Keys typed on the test's display go to the program's window from now on.
    bool FocusWindow()
    {
        // A window that has just closed above it (a file chooser) may still be going: the
        // focus is asked again until it takes.
        return processEventsUntil([&] {
            return OnDisplay(QStringLiteral("xdotool"),
                             {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                              QStringLiteral("--name"), QStringLiteral("^Torva Messenger$"),
                              QStringLiteral("windowfocus"), QStringLiteral("--sync")}) == 0;
        });
    }

    // Types as a user types, into whatever has the focus.
    void Type(const QString &text)
    {
        ASSERT_EQ(
            OnDisplay(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"),
                                                  QStringLiteral("20"), text}),
            0);
    }
    void Key(const QString &key)
    {
        ASSERT_EQ(OnDisplay(QStringLiteral("xdotool"), {QStringLiteral("key"), key}), 0);
    }

    // Types into the open conversation's composer: a click there gives it the keys, and the text
    // is waited for on the screen, so that the keys pressed next go where it went. False when it
    // did not show.
    bool TypeIntoComposer(const QString &text)
    {
        WindowRect();
        const int64_t before = InkIn(Screen(), kComposerText);
        ClickAt(kViewX, kComposerY);
        Type(text);
        return processEventsUntil([&] { return InkIn(Screen(), kComposerText) > before + 100; });
    }

    // The boxes of the sign-in page on a screen picture, top to bottom, in the window: a box to
    // each band of rows right of the list that cross its frame (its two sides, or its top or
    // bottom). The pages stack their boxes, never set them side by side.
    std::vector<QRect> SignInBoxes(const QImage &screen) const
    {
        const QRect page =
            QRect(window.left() + S(252), window.top(), window.width() - S(252), window.height())
                .intersected(screen.rect());
        std::vector<QRect> boxes;
        QRect band;
        for (int y = page.top(); y <= page.bottom(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(screen.constScanLine(y));
            QRect crossed;
            int frame = 0;
            for (int x = page.left(); x <= page.right(); ++x) {
                if (line[x] == kBoxFrame || line[x] == kDigitsFrame) {
                    crossed |= QRect(x, y, 1, 1);
                    ++frame;
                }
            }
            if (frame < 2)
                continue;
            // A rounded corner leaves a few rows between a box's top and its sides.
            if (!band.isEmpty() && y - band.bottom() > S(4)) {
                boxes.push_back(band);
                band = QRect();
            }
            band |= crossed;
        }
        if (!band.isEmpty())
            boxes.push_back(band);
        std::erase_if(boxes, [&](const QRect &box) {
            return box.width() < S(40) || box.height() < S(15);
        });
        for (QRect &box : boxes)
            box.translate(-window.topLeft());
        return boxes;
    }

    // The ink of what a sign-in box shows, inside its frame.
    int64_t InkInBox(const QImage &screen, const QRect &box)
    {
        return InkIn(screen, box.adjusted(S(2), S(2), -S(2), -S(2)));
    }

    // Waits for the sign-in page with this many boxes to show the one at `index` empty, at most a
    // caret in it: the page that a sign-in answer brings, and not the page before it, which still
    // shows what was typed while it waits for the answer, its boxes shut to the keys. That box in
    // the window; empty when it did not come.
    QRect WaitForEmptyBox(size_t boxes, size_t index)
    {
        QRect found;
        processEventsUntil([&] {
            WindowRect();
            const QImage screen = Screen();
            const std::vector<QRect> shown = SignInBoxes(screen);
            found = shown.size() == boxes && InkInBox(screen, shown[index]) <= shown[index].height()
                        ? shown[index]
                        : QRect();
            return !found.isEmpty();
        });
        return found;
    }

    // Types into a box of a sign-in page and waits for the text to show in it: the page gives
    // the box that wants the keys the focus as it shows, or as it asks again.
    void TypeIntoBox(const QRect &box, const QString &text)
    {
        Type(text);
        ASSERT_TRUE(
            processEventsUntil([&] { return InkInBox(Screen(), box) > 2 * box.height(); }))
            << "the box did not take " << text.toStdString();
    }

    // Types into the box at `index` of the sign-in page with this many boxes once the page shows
    // it empty, and sees the text arrive there.
    void TypeIntoEmptyBox(size_t boxes, size_t index, const QString &text)
    {
        const QRect box = WaitForEmptyBox(boxes, index);
        ASSERT_FALSE(box.isEmpty()) << "no page of " << boxes << " boxes showed its box " << index
                                    << " empty";
        TypeIntoBox(box, text);
    }

    // The account's login and the given password, typed into the login page's two boxes.
    void TypeLogin(const QString &password)
    {
        ASSERT_NO_FATAL_FAILURE(TypeIntoEmptyBox(2, 0, QStringLiteral("+79001234567")));
        Key(QStringLiteral("Tab"));
        ASSERT_NO_FATAL_FAILURE(TypeIntoEmptyBox(2, 1, password));
    }

    // A message from kFriend that the service pushes to the program now; its id.
    int64_t DeliverFromFriend(const char *body)
    {
        ServiceMessage message;
        message.PeerId = kFriend;
        message.FromId = kFriend;
        message.Date = UnixNow();
        message.Body = body;
        return service.DeliverMessage(message);
    }

    // A fresh profile: the program offers to sign in, and Return on the offer's focused button
    // opens the login page in its window, which takes the keys.
    void StartWithoutAccount()
    {
        Launch(first, QStringLiteral("xcb"));
        ASSERT_TRUE(WindowShows(20000)) << first.readAllStandardError().toStdString();
        ASSERT_TRUE(ReachLoginPage()) << "the login page did not show";
    }

    // A sign-in offer is on the screen: Return on its button opens the login page. The offer
    // comes with the window's first messages and the page after the key: a key pressed before
    // the offer shows is lost, so the screen is watched for the page's title band, and the key
    // is pressed again while it has not come.
    bool ReachLoginPage()
    {
        if (!FocusWindow())
            return false;
        return processEventsUntil([&] {
            if (LoginPageShows())
                return true;
            Key(QStringLiteral("Return"));
            return TryUntil([&] { return LoginPageShows(); }, 3000);
        });
    }

    // The login page's title band covers a good part of the screen.
    bool LoginPageShows()
    {
        const QImage screen = Screen();
        return CountPixels(screen, screen.rect(), [](QRgb pixel) { return pixel == kTitleBand; }) >=
               10000;
    }

    // The whole screen now; a null picture when it could not be taken.
    QImage Screen()
    {
        const QString path = QDir(install.Dir()).filePath(QStringLiteral("screen.bmp"));
        QFile::remove(path);
        if (OnDisplay(QStringLiteral(TORVA_SCREEN_GRAB), {path}) != 0)
            return QImage();
        return QImage(path).convertToFormat(QImage::Format_RGB32);
    }

    // Where the program's window lies on the screen now; empty when none shows.
    QRect WindowRect()
    {
        QByteArray out;
        if (OnDisplay(QStringLiteral("xdotool"),
                      {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                       QStringLiteral("--name"), QStringLiteral("^Torva Messenger$"),
                       QStringLiteral("getwindowgeometry"), QStringLiteral("--shell")},
                      &out) != 0)
            return QRect();
        QMap<QString, int> values;
        for (const QByteArray &line : out.split('\n')) {
            const int eq = line.indexOf('=');
            if (eq > 0)
                values.insert(QString::fromLatin1(line.left(eq)), line.mid(eq + 1).toInt());
        }
        window =
            QRect(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
                  values.value(QStringLiteral("WIDTH")), values.value(QStringLiteral("HEIGHT")));
        return window;
    }

    // A click at a point of the program's window ("3" for the right button, "4" and "5" for the
    // wheel), repeated as often as asked.
    void ClickAt(int x, int y, const QString &button = QStringLiteral("1"), int times = 1)
    {
        ASSERT_EQ(
            OnDisplay(QStringLiteral("xdotool"),
                      {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                       QStringLiteral("--name"), QStringLiteral("^Torva Messenger$"),
                       QStringLiteral("mousemove"), QStringLiteral("--window"),
                       QStringLiteral("%1"), QString::number(x), QString::number(y),
                       QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(times),
                       QStringLiteral("--delay"), QStringLiteral("60"), button}),
            0);
    }

    // Opens a menu with a click at a point of the window and chooses the item StepsUp from its
    // end: Up from no item reaches the last one. The keys wait for the menu's window to show.
    // Grab names a picture of the open menu, if any.
    void ChooseFromMenuAt(int x, int y, const QString &button, int stepsUp,
                          const QString &grab = {})
    {
        const QProcess &program = second.state() == QProcess::NotRunning ? first : second;
        const std::vector<QRect> had = WindowsOf(program);
        ClickAt(x, y, button);
        const QRect menu = WaitForNewWindow(program, had);
        ASSERT_FALSE(menu.isEmpty()) << "no menu opened";
        if (!grab.isEmpty())
            GrabScreen(grab);
        // Keys pressed while a loaded machine has not yet drawn the menu may go to the window
        // behind it: the first step waits for the menu drawn, and then for its highlight.
        ASSERT_TRUE(WaitForStill(menu)) << "the menu kept changing";
        const QImage unmarked = Screen().copy(menu);
        if (stepsUp > 0) {
            Key(QStringLiteral("Up"));
            ASSERT_TRUE(processEventsUntil([&] { return Screen().copy(menu) != unmarked; }))
                << "the menu took no key";
        }
        for (int i = 1; i < stepsUp; ++i)
            Key(QStringLiteral("Up"));
        Key(QStringLiteral("Return"));
    }

    // Opens the menu of a message of the user's own with a right click on its bubble, once the
    // bubble is drawn there, and chooses as ChooseFromMenuAt does: the conversation's history page
    // may come after it opened, and a click before falls where no message is.
    void ChooseFromOwnMessageMenu(QPoint bubble, int stepsUp, const QString &grab = {})
    {
        ASSERT_TRUE(WaitForOwnBubbleAt(bubble)) << "no message of the user's own at the place";
        ChooseFromMenuAt(bubble.x(), bubble.y(), QStringLiteral("3"), stepsUp, grab);
    }

    // Clicks a message box's OK button at a point of the window once the box shows it: the box
    // comes with the program's next messages, and a click before it would fall on what lies
    // behind it. Its blue is looked for left of its caption. Grab names a picture of the box.
    void ClickOkWhenShown(QPoint ok, const QString &grab = {})
    {
        const QPoint beside = window.topLeft() + ok - QPoint(S(60), 0);
        ASSERT_TRUE(processEventsUntil([&] {
            const QImage screen = Screen();
            return screen.rect().contains(beside) && Near(screen.pixel(beside), kButtonBlue);
        })) << "the box's OK button was not drawn";
        if (!grab.isEmpty())
            GrabScreen(grab);
        ClickAt(ok.x(), ok.y());
    }

    // Dark pixels, as text draws them, inside a rectangle of the window (where WindowRect found
    // it last) on a screen picture.
    int64_t InkIn(const QImage &screen, const QRect &inWindow)
    {
        return CountPixels(screen, inWindow.translated(window.topLeft()),
                           [](QRgb pixel) { return qGray(pixel) < 110; });
    }

    // The yellow of a smiley inside a rectangle of the window on a screen picture.
    int64_t Yellow(const QImage &screen, const QRect &inWindow)
    {
        return CountPixels(screen, inWindow.translated(window.topLeft()), [](QRgb pixel) {
            return qRed(pixel) > 200 && qGreen(pixel) > 150 && qBlue(pixel) < 100;
        });
    }

    // Pixels of a window rectangle on a screen picture that differ from its top left one: what
    // is drawn on a plain background.
    int64_t Marks(const QImage &screen, const QRect &inWindow)
    {
        const QRect area = inWindow.translated(window.topLeft()).intersected(screen.rect());
        if (area.isEmpty())
            return 0;
        const QRgb background = screen.pixel(area.topLeft());
        return CountPixels(screen, area, [&](QRgb pixel) { return pixel != background; });
    }

    // The screen rectangles of the visible windows that xdotool finds with these words.
    std::vector<QRect> VisibleWindows(const QStringList &search)
    {
        // Asked window by window: a search by process alone takes the next word of a chained
        // command for its pattern.
        QByteArray ids;
        if (OnDisplay(QStringLiteral("xdotool"),
                      QStringList{QStringLiteral("search"), QStringLiteral("--onlyvisible")} +
                          search,
                      &ids) != 0)
            return {};
        std::vector<QRect> rects;
        for (const QByteArray &id : ids.trimmed().split('\n')) {
            QByteArray out;
            if (id.isEmpty() || OnDisplay(QStringLiteral("xdotool"),
                                          {QStringLiteral("getwindowgeometry"),
                                           QStringLiteral("--shell"), QString::fromLatin1(id)},
                                          &out) != 0)
                continue;
            QMap<QString, int> values;
            for (const QByteArray &line : out.split('\n')) {
                const int eq = line.indexOf('=');
                if (eq > 0)
                    values.insert(QString::fromLatin1(line.left(eq)), line.mid(eq + 1).toInt());
            }
            rects.emplace_back(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
                               values.value(QStringLiteral("WIDTH")),
                               values.value(QStringLiteral("HEIGHT")));
        }
        return rects;
    }

    std::vector<QRect> WindowsNamed(const QString &pattern)
    {
        return VisibleWindows({QStringLiteral("--name"), pattern});
    }

    // Waits for a visible window with this name; its screen rectangle, empty when none came.
    QRect WaitForWindowNamed(const QString &pattern, int withinMs = 10000)
    {
        QRect found;
        processEventsUntil(
            [&] {
                const std::vector<QRect> rects = WindowsNamed(pattern);
                found = rects.empty() ? QRect() : rects.front();
                return !found.isEmpty();
            },
            withinMs);
        return found;
    }

    bool FocusWindowNamed(const QString &pattern)
    {
        return OnDisplay(QStringLiteral("xdotool"),
                         {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                          QStringLiteral("--name"), pattern, QStringLiteral("windowfocus"),
                          QStringLiteral("--sync")}) == 0;
    }

    // The pointer comes to rest at a point of the screen, without a click.
    void PointAt(QPoint onScreen)
    {
        ASSERT_EQ(OnDisplay(QStringLiteral("xdotool"),
                            {QStringLiteral("mousemove"), QString::number(onScreen.x()),
                             QString::number(onScreen.y())}),
                  0);
    }

    // A left click at a point of the screen.
    void ClickOnScreen(QPoint at)
    {
        ASSERT_EQ(OnDisplay(QStringLiteral("xdotool"),
                            {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                             QString::number(at.x()), QString::number(at.y()),
                             QStringLiteral("click"), QStringLiteral("1")}),
                  0);
    }

    // The screen rectangles of a process's visible windows: its main window, and the menus,
    // lists, hints and boxes that show beside it.
    std::vector<QRect> WindowsOf(const QProcess &process)
    {
        return VisibleWindows({QStringLiteral("--pid"), QString::number(process.processId())});
    }

    // The visible windows of the process that are not among those it had.
    std::vector<QRect> NewWindows(const QProcess &process, const std::vector<QRect> &had)
    {
        std::vector<QRect> opened;
        for (const QRect &rect : WindowsOf(process)) {
            if (std::find(had.begin(), had.end(), rect) == had.end())
                opened.push_back(rect);
        }
        return opened;
    }

    // Waits for a visible window of the process that is not among those it had; its screen
    // rectangle, empty when none came.
    QRect WaitForNewWindow(const QProcess &process, const std::vector<QRect> &had)
    {
        QRect found;
        processEventsUntil([&] {
            const std::vector<QRect> opened = NewWindows(process, had);
            if (!opened.empty())
                found = opened.front();
            return !opened.empty();
        });
        return found;
    }

    // Asks the program to end as the session's end does; it must end in order, however long a
    // loaded machine takes to let it.
    void Quit(QProcess &process)
    {
        kill(pid_t(process.processId()), SIGTERM);
        ASSERT_TRUE(process.waitForFinished(kLeastWaitMs));
        ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }

    // The resident memory of a running program, in kilobytes; 0 when it cannot be read.
    static int64_t ResidentKb(const QProcess &process)
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(process.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').front().toLongLong();
        }
        return 0;
    }

    // Whether the service holds a message of the conversation with this text.
    bool ServiceHas(int64_t peer, const std::string &body) const
    {
        const std::vector<ServiceMessage> messages = service.MessagesOf(peer);
        return std::any_of(messages.begin(), messages.end(),
                           [&](const ServiceMessage &m) { return m.Body == body; });
    }

    // Waits for a message with this text in the conversation at the service.
    bool ServiceGets(int64_t peer, const std::string &body, int withinMs = 10000)
    {
        return processEventsUntil([&] { return ServiceHas(peer, body); }, withinMs);
    }

    // The screen as a picture under the build folder, for a person to look at.
    void GrabScreen(const QString &name)
    {
        const QString dir = ReviewFolder();
        ASSERT_FALSE(dir.isEmpty()) << "no folder for the screen grabs";
        EXPECT_EQ(OnDisplay(QStringLiteral(TORVA_SCREEN_GRAB), {dir + QLatin1Char('/') + name}), 0);
    }

    // A picture already taken, kept under the build folder for a person to look at.
    void KeepForReview(const QImage &picture, const QString &name)
    {
        const QString dir = ReviewFolder();
        ASSERT_FALSE(dir.isEmpty()) << "no folder for the screen grabs";
        EXPECT_TRUE(picture.save(dir + QLatin1Char('/') + name));
    }

    // The program's log of today in the installation's profile.
    QString TodaysLog() const
    {
        QFile file(install.ProfileDir() + QStringLiteral("/log") +
                   QDate::currentDate().toString(QStringLiteral("yyyy.MM.dd")) +
                   QStringLiteral(".txt"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    ServiceDouble service;
    TestInstall install;
    // The session bus the program is given; none by default.
    QString busAddress;
    // More variables the program is started with.
    QMap<QString, QString> moreEnvironment;
    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<FakeNotificationServer> notifications;
    Xvfb xvfb;
    QProcess first;
    QProcess second;
    // Where the window was found last (WindowRect), for reading screen pictures.
    QRect window;
    // The program's pixels per inch (AtDpi).
    int programDpi = 96;
};

// The program on a screen of more pixels per inch than 96 (the test's parameter), as a desktop
// scaled to 150 % or 200 % gives it to a program that scales itself.
class ScaledProgramFixture : public ProgramFixture, public ::testing::WithParamInterface<int>
{
protected:
    void SetUp() override
    {
        ProgramFixture::SetUp();
        AtDpi(GetParam());
    }

    // A display large enough for the window at 200 %.
    bool StartLargeDisplay() { return StartDisplay(QSize(1700, 1200)); }
};

} // namespace torva::test
