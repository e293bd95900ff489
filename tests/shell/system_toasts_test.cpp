#include "notification_fixture.h"

#include "foundation/paths.h"
#include "platform/desktop_notifications.h"
#include "shell/system_toasts.h"
#include "shell/toast_registration.h"
#include "shell/toasts_man.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QUrl>

#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace torva::test;

namespace
{

class SystemToasts : public NotificationFixture
{
protected:
    void StartToasts(const QStringList &capabilities = {QStringLiteral("actions"),
                                                        QStringLiteral("body"),
                                                        QStringLiteral("body-markup")})
    {
        StartServer(capabilities);
        toasts = std::make_unique<TToastsTen>(ClientBus());
        ASSERT_TRUE(processEventsUntil([&] { return toasts->Ready(); }));
        // The capabilities were answered before the server's name, which made it ready.
        ASSERT_TRUE(server->Sync(ClientBus()));
    }

    // The server's id of the last notification it was asked to show.
    uint LastNotifyId()
    {
        const QList<QJsonObject> calls = server->CallsOf(QStringLiteral("Notify"));
        return calls.isEmpty() ? 0 : uint(calls.last().value(QStringLiteral("id")).toInteger());
    }

    bool WaitForServerIds()
    {
        return processEventsUntil([&] {
            for (const auto &toast : toasts->Toasts())
                if (toast->ServerId == 0)
                    return false;
            return true;
        });
    }

    static QString Hint(const QJsonObject &call, const char *name, const char *field = "value")
    {
        return call.value(QStringLiteral("hints"))
            .toObject()
            .value(QString::fromLatin1(name))
            .toObject()
            .value(QString::fromLatin1(field))
            .toString();
    }

    std::unique_ptr<TToastsTen> toasts;
};

} // namespace

// The desktop entry is mended beside the start, not in it: the notifications are set up while
// reading the old entry still waits (a pipe nobody writes to yet), and the entry is whole once
// the pipe gives its bytes.
TEST_F(SystemToasts, TheDesktopEntryIsMendedOnAWorker)
{
    StartServer();
    const QString path = ToastShortcutPath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile::remove(path);
    ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    // A start that read the entry itself would wait for the pipe for good: this frees it, so
    // that the test fails instead of hanging.
    std::mutex lock;
    std::condition_variable made;
    bool constructed = false;
    bool freed = false;
    std::thread watchdog([&] {
        std::unique_lock held(lock);
        if (made.wait_for(held, std::chrono::seconds(10), [&] { return constructed; }))
            return;
        freed = true;
        held.unlock();
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY);
        if (fd >= 0)
            ::close(fd);
    });
    toasts = std::make_unique<TToastsTen>(ClientBus());
    {
        std::lock_guard held(lock);
        constructed = true;
    }
    made.notify_one();
    watchdog.join();
    EXPECT_FALSE(freed);

    int fd = -1;
    ASSERT_TRUE(processEventsUntil([&] {
        fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        return fd >= 0;
    }));
    ASSERT_EQ(::write(fd, "stale", 5), 5);
    ::close(fd);
    ASSERT_TRUE(processEventsUntil([&] {
        QFile entry(path);
        return QFileInfo(path).isFile() && entry.open(QIODevice::ReadOnly) &&
               entry.readAll().startsWith("[Desktop Entry]");
    }));
}

TEST_F(SystemToasts, ANotificationCarriesTheConversationItsTextAndTheProgram)
{
    // A cached picture whose path needs encoding in a URI.
    TUserVK anna = User(kUser, "Anna", "Berg");
    anna.Photo = QStringLiteral("https://pictures.test/anna photo#1.jpg");
    exchanger.UserCache->PutUser(anna);
    const QString picture = GetPhotoCachePath(anna.Photo);
    QDir().mkpath(QFileInfo(picture).path());
    QFile file(picture);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("png");
    file.close();

    StartToasts();
    struct Case {
        const char *name;
        std::function<void()> show;
        QString summary, body, category, image;
    };
    const Case cases[] = {
        {"dialog",
         [&] { toasts->ShowMessage(kUser, kUser, QStringLiteral("See <b>you</b> & co")); },
         QStringLiteral("Anna Berg"), QStringLiteral("See &lt;b&gt;you&lt;/b&gt; &amp; co"),
         QStringLiteral("im.received"), QUrl::fromLocalFile(picture).toString(QUrl::FullyEncoded)},
        {"group chat", [&] { toasts->ShowMessage(kChat, kOtherUser, QStringLiteral("<b>")); },
         QStringLiteral("Hikers"), QStringLiteral("Boris Cole: &lt;b&gt;"),
         QStringLiteral("im.received"), QString()},
        {"information",
         [&] { toasts->ShowInfo(QStringLiteral("Update"), QStringLiteral("Ready")); },
         QStringLiteral("Update"), QStringLiteral("Ready"), QString(), QString()},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.show();
        ASSERT_TRUE(server->WaitForCalls(QStringLiteral("Notify"), ++n));
        const QJsonObject call = server->CallsOf(QStringLiteral("Notify")).last();
        EXPECT_EQ(call.value(QStringLiteral("app")).toString(), QStringLiteral("Torva Messenger"));
        EXPECT_EQ(call.value(QStringLiteral("summary")).toString(), c.summary);
        EXPECT_EQ(call.value(QStringLiteral("body")).toString(), c.body);
        EXPECT_EQ(call.value(QStringLiteral("actions")).toArray(),
                  QJsonArray({QStringLiteral("default"), QStringLiteral("Open")}));
        EXPECT_EQ(Hint(call, "desktop-entry"), QStringLiteral("torva-test-app"));
        EXPECT_EQ(Hint(call, "category"), c.category);
        EXPECT_EQ(Hint(call, "image-path"), c.image);
        EXPECT_EQ(Hint(call, "urgency", "sig"), QStringLiteral("y"));
        EXPECT_EQ(Hint(call, "urgency"), QStringLiteral("1"));
        EXPECT_EQ(Hint(call, "suppress-sound", "sig"), QStringLiteral("b"));
        EXPECT_EQ(call.value(QStringLiteral("timeout")).toInt(), -1);
    }
}

// A server that shows plain text gets the text as it is, and one without actions gets none.
TEST_F(SystemToasts, APlainServerGetsTheTextUnescapedAndNoAction)
{
    StartToasts({QStringLiteral("body")});
    toasts->ShowMessage(kChat, kOtherUser, QStringLiteral("a<b & c"));
    ASSERT_TRUE(server->WaitForCalls(QStringLiteral("Notify"), 1));
    const QJsonObject call = server->CallsOf(QStringLiteral("Notify")).last();
    EXPECT_EQ(call.value(QStringLiteral("body")).toString(), QStringLiteral("Boris Cole: a<b & c"));
    EXPECT_TRUE(call.value(QStringLiteral("actions")).toArray().isEmpty());
}

TEST_F(SystemToasts, ItsActionOpensTheConversationAndTakesTheNotificationBack)
{
    StartToasts();
    toasts->ShowMessage(kChat, kOtherUser, QStringLiteral("hello"));
    ASSERT_TRUE(server->WaitForCalls(QStringLiteral("Notify"), 1));
    ASSERT_TRUE(WaitForServerIds());
    const uint id = LastNotifyId();
    server->EmitAction(id, QStringLiteral("default"));
    ASSERT_TRUE(processEventsUntil([&] { return !clicks.isEmpty(); }));
    ASSERT_EQ(clicks.size(), 1);
    EXPECT_EQ(clicks[0].Reason, TToastInfo::rsClicked);
    EXPECT_EQ(clicks[0].Kind, TToastInfo::kMessage);
    EXPECT_EQ(clicks[0].PeerId, kChat);
    EXPECT_EQ(clicks[0].FromId, kOtherUser);
    ASSERT_TRUE(server->WaitForCalls(QStringLiteral("CloseNotification"), 1));
    EXPECT_EQ(server->CallsOf(QStringLiteral("CloseNotification"))[0].value("id").toInteger(), id);
    EXPECT_TRUE(toasts->Toasts().empty());
}

// What the server says about a closed notification decides whether the next message of the
// conversation shows a new one.
TEST_F(SystemToasts, ClosingReasonsDecideWhetherTheConversationMayNotifyAgain)
{
    struct Case {
        uint reason;
        bool newShown;
    };
    const Case cases[] = {
        {ncrExpired, true},      // went to the notification list: replaced by the new one
        {ncrDismissed, true},    // closed by the user
        {ncrUndefined, true},    // an unknown cause must not block the conversation
        {ncrClosedByCall, false} // someone else's close: ours is still listed
    };
    StartToasts();
    int notifies = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason);
        toasts->HideAll();
        const int before = server->CallsOf(QStringLiteral("Notify")).size();
        toasts->ShowMessage(kUser, kUser, QStringLiteral("first"));
        ASSERT_TRUE(server->WaitForCalls(QStringLiteral("Notify"), before + 1));
        ASSERT_TRUE(WaitForServerIds());
        const uint id = LastNotifyId();
        const int closesBefore = server->CallsOf(QStringLiteral("CloseNotification")).size();
        server->EmitClosed(id, c.reason);
        ASSERT_TRUE(server->Sync(ClientBus()));
        toasts->ShowMessage(kUser, kUser, QStringLiteral("second"));
        // A new one is answered with its id, and only then takes the old one's place.
        if (c.newShown) {
            ASSERT_TRUE(server->WaitForCalls(QStringLiteral("Notify"), before + 2));
            ASSERT_TRUE(WaitForServerIds());
        }
        ASSERT_TRUE(server->Sync(ClientBus()));
        notifies = server->CallsOf(QStringLiteral("Notify")).size();
        EXPECT_EQ(notifies, before + (c.newShown ? 2 : 1));
        EXPECT_TRUE(clicks.isEmpty());
        if (c.reason == ncrExpired) {
            // The old one leaves the notification list.
            const QList<QJsonObject> closes = server->CallsOf(QStringLiteral("CloseNotification"));
            ASSERT_EQ(closes.size(), closesBefore + 1);
            EXPECT_EQ(closes.last().value("id").toInteger(), id);
        }
    }
}

// One notification per conversation while it is up; other conversations are not held back.
TEST_F(SystemToasts, ASecondMessageWhileTheFirstIsUpShowsNothing)
{
    StartToasts();
    toasts->ShowMessage(kUser, kUser, QStringLiteral("one"));
    toasts->ShowMessage(kUser, kUser, QStringLiteral("two"));
    toasts->ShowMessage(kChat, kOtherUser, QStringLiteral("three"));
    ASSERT_TRUE(server->WaitForCalls(QStringLiteral("Notify"), 2));
    // What the answers to those two could let go out has gone by then.
    ASSERT_TRUE(WaitForServerIds());
    ASSERT_TRUE(server->Sync(ClientBus()));
    const QList<QJsonObject> calls = server->CallsOf(QStringLiteral("Notify"));
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].value("body").toString(), QStringLiteral("one"));
    EXPECT_EQ(calls[1].value("summary").toString(), QStringLiteral("Hikers"));
}

TEST_F(SystemToasts, ANotificationTheServerRefusedDoesNotBlockItsConversation)
{
    StartToasts();
    server->SetFailNotify(true);
    toasts->ShowMessage(kUser, kUser, QStringLiteral("lost"));
    ASSERT_TRUE(processEventsUntil([&] { return toasts->Toasts().empty(); }));
    server->SetFailNotify(false);
    toasts->ShowMessage(kUser, kUser, QStringLiteral("shown"));
    ASSERT_TRUE(processEventsUntil([&] { return LastNotifyId() != 0; }));
    EXPECT_EQ(server->CallsOf(QStringLiteral("Notify")).last().value("body").toString(),
              QStringLiteral("shown"));
}

// Read before the server even answered: the notification is closed once its id is known.
TEST_F(SystemToasts, ANotificationTakenBackBeforeTheServerAnsweredIsClosedOnItsAnswer)
{
    StartToasts();
    toasts->ShowMessage(kUser, kUser, QStringLiteral("read at once"));
    toasts->RemoveForPeer(kUser);
    EXPECT_TRUE(toasts->Toasts().empty());
    ASSERT_TRUE(server->WaitForCalls(QStringLiteral("CloseNotification"), 1));
    EXPECT_EQ(server->CallsOf(QStringLiteral("CloseNotification"))[0].value("id").toInteger(),
              LastNotifyId());
}

TEST_F(SystemToasts, EventsForUnknownIdsOrWhileClosingAreDropped)
{
    StartToasts();
    toasts->ShowMessage(kUser, kUser, QStringLiteral("hello"));
    ASSERT_TRUE(server->WaitForCalls(QStringLiteral("Notify"), 1));
    ASSERT_TRUE(WaitForServerIds());
    server->EmitAction(LastNotifyId() + 7, QStringLiteral("default"));
    ASSERT_TRUE(server->Sync(ClientBus()));
    EXPECT_TRUE(clicks.isEmpty());
    VeltoWork.Closing = true;
    server->EmitAction(LastNotifyId(), QStringLiteral("default"));
    ASSERT_TRUE(server->Sync(ClientBus()));
    VeltoWork.Closing = false;
    EXPECT_TRUE(clicks.isEmpty());
    EXPECT_EQ(toasts->Toasts().size(), 1u);
}

// The main window resets the session while it handles the click: the record is gone when the
// handler returns, and nothing is closed twice.
TEST_F(SystemToasts, AClickWhoseHandlerTakesEverythingBackIsSafe)
{
    StartToasts();
    onClick = [&] { toasts->HideAll(); };
    toasts->ShowMessage(kUser, kUser, QStringLiteral("hello"));
    toasts->ShowMessage(kChat, kOtherUser, QStringLiteral("there"));
    ASSERT_TRUE(server->WaitForCalls(QStringLiteral("Notify"), 2));
    ASSERT_TRUE(WaitForServerIds());
    server->EmitAction(LastNotifyId(), QStringLiteral("default"));
    ASSERT_TRUE(processEventsUntil([&] { return !clicks.isEmpty(); }));
    EXPECT_TRUE(toasts->Toasts().empty());
    ASSERT_TRUE(server->WaitForCalls(QStringLiteral("CloseNotification"), 2));
    ASSERT_TRUE(server->Sync(ClientBus()));
    EXPECT_EQ(server->CallsOf(QStringLiteral("CloseNotification")).size(), 2);
}

// A new message with the desktop's notifications chosen goes to the server, also while the
// session is locked.
TEST_F(SystemToasts, TheManagerSendsNewMessagesToTheServerWhenChosen)
{
    StartServer();
    opts.Opts.CurToast.Value = TToastsMan::kSystemToastStyle;
    opts.Opts.PlaySound.Value = true;
    VeltoWork.SessionLocked = true;
    TToastsMan man(ClientBus());
    ASSERT_TRUE(processEventsUntil([&] { return man.Toasts10()->Ready(); }));
    man.ShowMessage(kUser, kUser, QStringLiteral("hi"));
    ASSERT_TRUE(server->WaitForCalls(QStringLiteral("Notify"), 1));
    EXPECT_EQ(server->CallsOf(QStringLiteral("Notify"))[0].value("summary").toString(),
              QStringLiteral("Anna Berg"));
    EXPECT_TRUE(man.Windows().isEmpty());
    ASSERT_TRUE(processEventsUntil([&] { return soundPosts == 1; }));
    ASSERT_TRUE(processEventsUntil([&] {
        const auto &listed = man.Toasts10()->Toasts();
        return listed.size() == 1 && listed[0]->ServerId != 0;
    }));
    man.RemoveToastsOf(kUser);
    ASSERT_TRUE(server->WaitForCalls(QStringLiteral("CloseNotification"), 1));
}

// A new server counts its ids from 1 again: what the old one showed is forgotten, so that its
// ids can't match the new server's notifications.
TEST_F(SystemToasts, ARestartedServerStartsWithAnEmptyList)
{
    StartToasts();
    toasts->ShowMessage(kUser, kUser, QStringLiteral("before"));
    ASSERT_TRUE(server->WaitForCalls(QStringLiteral("Notify"), 1));
    ASSERT_TRUE(WaitForServerIds());
    server->Stop();
    server = std::make_unique<FakeNotificationServer>(bus);
    ASSERT_TRUE(server->Start({QStringLiteral("actions"), QStringLiteral("body")}));
    ASSERT_TRUE(processEventsUntil([&] { return toasts->Toasts().empty(); }));
    toasts->ShowMessage(kUser, kUser, QStringLiteral("after"));
    ASSERT_TRUE(server->WaitForCalls(QStringLiteral("Notify"), 1));
}
