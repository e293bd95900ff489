#include "foundation/identity.h"
#include "foundation/paths.h"
#include "foundation/string_hash.h"
#include "platform/named_lock.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(Identity, NamesCarryEightUpperCaseHexDigits)
{
    EXPECT_EQ(AppIdFromHash(0x0000ABCD), "com.torva.messenger0000ABCD");
    EXPECT_EQ(AppIdFromHash(0xFFFFFFFF), "com.torva.messengerFFFFFFFF");
    EXPECT_EQ(AppIdFromHash(0), "com.torva.messenger00000000");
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
    auto zero = NamedLock::tryAcquire("com.torva.messenger0");
    auto one = NamedLock::tryAcquire("com.torva.messenger1");
    ASSERT_TRUE(zero && one);
    EXPECT_FALSE(NamedLock::tryAcquire("com.torva.messenger0"));
    EXPECT_TRUE(NamedLock::isHeld("com.torva.messenger0"));

    TakeInstanceNumber();
    EXPECT_EQ(VeltoWork.InstanceNo, 2);
    ASSERT_TRUE(VeltoWork.InstanceMutex);

    // A released number is taken again by the next start.
    zero.reset();
    VeltoWork.InstanceMutex.reset();
    EXPECT_FALSE(NamedLock::isHeld("com.torva.messenger0"));
    TakeInstanceNumber();
    EXPECT_EQ(VeltoWork.InstanceNo, 0);
    VeltoWork.InstanceMutex.reset();
}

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
    ASSERT_EQ(readLine(first), "instance 0 listening");

    QProcess *second = start({"-startup"});
    ASSERT_TRUE(second->waitForFinished(5000));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(second->readAllStandardOutput()).trimmed(), "handed over");

    ASSERT_TRUE(first->waitForFinished(5000));
    EXPECT_EQ(first->exitCode(), 0);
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
