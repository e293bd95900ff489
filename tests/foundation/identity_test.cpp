/*
 * Covers the names an instance goes by, and the locks and messages by which copies of the program
 * find each other. The lock tests first point the runtime folder, or the temporary folder as a
 * fallback, at a fresh directory, so locks held elsewhere on the machine do not take part. The
 * last tests start two helper processes in such a folder: the first takes the lock and listens,
 * the second hands over and ends, and the first prints what it received.
 */
#include "foundation/identity.h"
#include "foundation/paths.h"
#include "foundation/string_hash.h"
#include "platform/named_lock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

TEST(Identity, NamesCarryEightUpperCaseHexDigits)
{
    EXPECT_EQ(AppIdFromHash(0x0000ABCD), "com.torva.messenger0000ABCD");
    EXPECT_EQ(AppIdFromHash(0xFFFFFFFF), "com.torva.messengerFFFFFFFF");
    EXPECT_EQ(AppIdFromHash(0), "com.torva.messenger00000000");
    // The hashed folder name includes the trailing slash. The number is padded to eight digits
    // before the prefix goes on: 0xABCD becomes 0000ABCD, and upper-casing touches just the
    // digits.
    const QString folderHash =
        QStringLiteral("%1").arg(StrHash(GetExeDir() + "/"), 8, 16, QLatin1Char('0')).toUpper();
    EXPECT_EQ(InstanceMutexName(), "com.torva.messenger_" + folderHash);
    EXPECT_EQ(ExePathHash(), StrHash(QCoreApplication::applicationFilePath()));
}

TEST(Identity, VersionAndUserAgent)
{
    EXPECT_EQ(VersionText(false, true), "Torva 1.3.2 x64");
    EXPECT_EQ(VersionText(true, false), "1.3.2");
    EXPECT_EQ(UserAgentText(), "com.torva.messenger/1.3.2-64");
}

class RuntimeDirFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    }
    QTemporaryDir runtime;
};

TEST_F(RuntimeDirFixture, InstanceNumbersSkipHeldOnes)
{
    auto zero = NamedLock::acquire("com.torva.messenger0");
    auto one = NamedLock::acquire("com.torva.messenger1");
    ASSERT_TRUE(zero.Lock && one.Lock);
    // A lock already held by this same process is refused too. HeldByOther with an empty Error
    // means that somebody has it; a lock that could not be made has a filled Error instead.
    const LockAttempt again = NamedLock::acquire("com.torva.messenger0");
    EXPECT_FALSE(again.Lock);
    EXPECT_TRUE(again.HeldByOther);
    EXPECT_TRUE(again.Error.isEmpty());
    EXPECT_TRUE(NamedLock::isHeld("com.torva.messenger0"));

    QString error;
    ASSERT_TRUE(TakeInstanceNumber(error));
    EXPECT_EQ(VeltoWork.InstanceNo, 2);
    ASSERT_TRUE(VeltoWork.InstanceMutex);

    // A released number is taken again by the next start.
    zero.Lock.reset();
    // Number 2 is given back as well. The variable one still holds 1, so the next search stops at
    // 0.
    VeltoWork.InstanceMutex.reset();
    EXPECT_FALSE(NamedLock::isHeld("com.torva.messenger0"));
    ASSERT_TRUE(TakeInstanceNumber(error));
    EXPECT_EQ(VeltoWork.InstanceNo, 0);
    // The lock sits in a global record and would outlive the test, so it is let go before the
    // fixture removes the folder.
    VeltoWork.InstanceMutex.reset();
}

TEST_F(RuntimeDirFixture, InstanceNumbersGiveUpWhenAllAreTaken)
{
    std::vector<std::unique_ptr<NamedLock>> held;
    // Takes numbers 0 to kMaxInstances - 1 and keeps the locks in the vector, as destroying one
    // would free its number.
    for (int32_t i = 0; i < kMaxInstances; ++i)
        held.push_back(NamedLock::acquire("com.torva.messenger" + QString::number(i)).Lock);
    QString error;
    EXPECT_FALSE(TakeInstanceNumber(error));
    EXPECT_FALSE(VeltoWork.InstanceMutex);
    EXPECT_FALSE(error.isEmpty());
}

// Without XDG_RUNTIME_DIR the locks live in a private folder in the temporary folder; one that
// is not private is refused, and a lock that can't be had is an error, never "another copy".
class FallbackDirFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        savedTemp = qgetenv("TMPDIR");
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", temp.path().toLocal8Bit());
    }
    void TearDown() override
    {
        restore("XDG_RUNTIME_DIR", savedRuntime);
        restore("TMPDIR", savedTemp);
    }
    static void restore(const char *name, const QByteArray &value)
    {
        // qgetenv gives a null array for a variable that was not set, so such a variable is unset
        // again, not set to an empty value.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    QString privateDir() const { return temp.path() + QStringLiteral("/torva-%1").arg(::getuid()); }

    QTemporaryDir temp;
    QByteArray savedRuntime;
    QByteArray savedTemp;
};

TEST_F(FallbackDirFixture, AFreshPrivateFolderIsMadeForTheLocks)
{
    const LockAttempt attempt = NamedLock::acquire("com.torva.messenger0");
    ASSERT_TRUE(attempt.Lock) << attempt.Error.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(privateDir()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
}

TEST_F(FallbackDirFixture, AFolderThatIsNotPrivateIsRefused)
{
    struct Case {
        const char *Name;
        // Turns a proper folder into a bad one and tells whether that worked, so a case cannot
        // pass without its change in place.
        std::function<bool(const QByteArray &)> Spoil;
    };
    const Case cases[] = {
        {"open to others", [](const QByteArray &path) { return ::chmod(path, 0755) == 0; }},
        {"of another user",
         [](const QByteArray &path) {
             // Only the superuser can give a folder away; others fake it with a foreign mode.
             return ::getuid() == 0 ? ::chown(path, 65534, 65534) == 0 : ::chmod(path, 0777) == 0;
         }},
        {"a file, not a folder",
         [](const QByteArray &path) {
             QFile file(QFile::decodeName(path));
             return ::rmdir(path) == 0 && file.open(QIODevice::WriteOnly);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const QByteArray path = QFile::encodeName(privateDir());
        // The case before may have left a file or a folder under this name. Each call removes one
        // kind and its result is ignored, since the mkdir below fails if anything is still there.
        QFile::remove(privateDir());
        QDir(privateDir()).removeRecursively();
        ASSERT_EQ(::mkdir(path, 0700), 0);
        ASSERT_TRUE(c.Spoil(path));
        const LockAttempt attempt = NamedLock::acquire("com.torva.messenger0");
        EXPECT_FALSE(attempt.Lock);
        // Taken for a held lock, this would look to a new start as if another copy were running.
        EXPECT_FALSE(attempt.HeldByOther);
        EXPECT_TRUE(attempt.Error.contains(privateDir())) << attempt.Error.toStdString();
        std::unique_ptr<NamedLock> mutex;
        QString error;
        EXPECT_FALSE(CheckSingleInstance(mutex, error));
        EXPECT_FALSE(mutex);
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(TakeInstanceNumber(error));
    }
}

TEST_F(FallbackDirFixture, ATemporaryFolderThatIsMissingIsAnError)
{
    qputenv("TMPDIR", (temp.path() + QStringLiteral("/missing/deeper")).toLocal8Bit());
    const LockAttempt attempt = NamedLock::acquire("com.torva.messenger0");
    EXPECT_FALSE(attempt.Lock);
    EXPECT_FALSE(attempt.HeldByOther);
    EXPECT_FALSE(attempt.Error.isEmpty());
}

// Runs the peers as separate processes that share the test's runtime folder, which is where they
// find each other. The fixture owns the processes, and TearDown kills those still running, so a
// test that stops at a failed assertion does not leave them behind.
class HandOverFixture : public RuntimeDirFixture {
protected:
    QProcess *start(const QStringList &args)
    {
        auto *process = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        process->setProcessEnvironment(env);
        process->start(GetExeDir() + "/handover_peer", args);
        processes.emplace_back(process);
        return process;
    }

    static QString readLine(QProcess *process)
    {
        // Waits five seconds at most; on a timeout the empty result makes the caller's comparison
        // fail instead of hanging.
        if (!process->canReadLine() && !process->waitForReadyRead(5000))
            return {};
        return QString::fromUtf8(process->readLine()).trimmed();
    }

    void TearDown() override
    {
        for (auto &p : processes) {
            p->kill();
            p->waitForFinished(2000);
        }
    }

    std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(HandOverFixture, ASecondStartHandsOverAndEnds)
{
    QProcess *first = start({});
    // The second process must not start before this line arrives, or it could win the lock and
    // become the first.
    ASSERT_EQ(readLine(first), "instance 0 listening");

    QProcess *second = start({"-startup"});
    ASSERT_TRUE(second->waitForFinished(5000));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(second->readAllStandardOutput()).trimmed(), "handed over");

    ASSERT_TRUE(first->waitForFinished(5000));
    EXPECT_EQ(first->exitCode(), 0);
    // The first line was read above, so this is just the rest. A start with -startup arrives as 1
    // and the argument is not passed on, whereas the toast start below arrives as 3 with its
    // arguments.
    EXPECT_EQ(QString::fromUtf8(first->readAllStandardOutput()).trimmed(),
              "received 1 com.torva.messengerTorva Messenger");
}

TEST_F(HandOverFixture, AToastStartHandsOverItsParameters)
{
    QProcess *first = start({});
    ASSERT_EQ(readLine(first), "instance 0 listening");

    QProcess *second = start({"-toasts", "-peer:42"});
    ASSERT_TRUE(second->waitForFinished(5000));
    ASSERT_TRUE(first->waitForFinished(5000));
    EXPECT_EQ(QString::fromUtf8(first->readAllStandardOutput()).trimmed(),
              "received 3 com.torva.messenger -toasts -peer:42");
}

} // namespace
