#include "platform/handover_channel.h"

#include "support/event_loop.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace
{

using torva::test::processEventsUntil;

const QString kName = QStringLiteral("com.torva.messengerTEST");

QByteArray Frame(uint32_t kind, uint32_t length, const QByteArray &payload)
{
    QByteArray frame(8, Qt::Uninitialized);
    qToLittleEndian<uint32_t>(kind, frame.data());
    qToLittleEndian<uint32_t>(length, frame.data() + 4);
    return frame + payload;
}

sockaddr_un AddressOf(const QString &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    return address;
}

// A socket of the test's own, as a peer that does not follow the protocol would hold it.
class RawSocket
{
public:
    RawSocket() : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~RawSocket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    RawSocket(const RawSocket &) = delete;
    RawSocket &operator=(const RawSocket &) = delete;

    bool Connect(const QString &path)
    {
        const sockaddr_un address = AddressOf(path);
        return ::connect(fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    }
    bool Bind(const QString &path)
    {
        const sockaddr_un address = AddressOf(path);
        return ::bind(fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    }
    bool Listen() { return ::listen(fd_, 8) == 0; }
    bool Send(const QByteArray &bytes)
    {
        return bytes.isEmpty() ||
               ::send(fd_, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }
    void HangUp() { ::shutdown(fd_, SHUT_WR); }
    // Whether the other end has closed, without waiting; `answered` tells whether a byte came
    // before.
    bool ClosedByPeer(bool &answered)
    {
        char byte = 0;
        const ssize_t n = ::recv(fd_, &byte, 1, MSG_DONTWAIT);
        if (n == 1)
            answered = true;
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

private:
    int fd_;
};

class HandOverChannel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid());
        savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        path = HandOverServer::socketPath(kName);
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", savedRuntime); }

    bool Listen(HandOverServer &server)
    {
        return server.listen(kName, [this](uint32_t kind, const QByteArray &payload) {
            received.append(QByteArray::number(kind) + ' ' + payload);
        });
    }

    // Sends from a thread of its own, as a second start does from its own process, while this
    // thread serves the server; the sender's result.
    static bool SendServed(uint32_t kind, const QByteArray &payload,
                           int budgetMs = HandOverServer::kBudgetMs)
    {
        auto sent = std::async(std::launch::async,
                               [=] { return SendHandOver(kName, kind, payload, budgetMs); });
        EXPECT_TRUE(processEventsUntil(
            [&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            budgetMs + 10000));
        return sent.get();
    }

    QTemporaryDir runtime;
    QByteArray savedRuntime;
    QString path;
    QStringList received;
};

// A peer that sends nothing, too little, too much or something cut short is cut off, never
// reaches the receiver, and does not hold up a second start that comes while it is connected:
// one that may still send the rest is waited on only for its budget, and is still connected when
// the second start is through.
TEST_F(HandOverChannel, UntrustedPeersDoNotHoldUpASecondStart)
{
    struct Case {
        const char *Name;
        QByteArray Sent;
        bool HangUp;
        bool WaitedOn;
    };
    const Case cases[] = {
        {"silent", {}, false, true},
        {"half a header", QByteArray("\1\0\0", 3), false, true},
        {"a frame cut short", Frame(1, 100, QByteArray(10, 'x')), false, true},
        {"a frame cut short, then gone", Frame(1, 100, QByteArray(10, 'x')), true, false},
        {"a length beyond the limit", Frame(1, HandOverServer::kMaxPayload + 1, "x"), false, false},
        {"a length of 4 GB", Frame(1, 0xFFFFFFFF, QByteArray(64, 'x')), false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        received.clear();
        HandOverServer server;
        ASSERT_TRUE(Listen(server));
        QElapsedTimer clock;
        clock.start();
        RawSocket bad;
        ASSERT_TRUE(bad.Connect(path));
        ASSERT_TRUE(bad.Send(c.Sent));
        if (c.HangUp)
            bad.HangUp();

        ASSERT_TRUE(SendServed(1, "com.torva.messengerTorva Messenger"));
        EXPECT_EQ(received, QStringList{"1 com.torva.messengerTorva Messenger"});
        bool answered = false;
        // Unless the machine was so slow that its budget ran out meanwhile.
        if (c.WaitedOn && clock.elapsed() < HandOverServer::kBudgetMs) {
            EXPECT_FALSE(bad.ClosedByPeer(answered));
        }
        EXPECT_TRUE(processEventsUntil([&] { return bad.ClosedByPeer(answered); },
                                       HandOverServer::kBudgetMs * 10));
        EXPECT_FALSE(answered);
        EXPECT_EQ(received.size(), 1);
    }
}

// A crowd of silent connections holds neither the process's descriptors nor a second start: each
// newcomer beyond those served at once cuts off the one that has waited longest, the second
// start's own connection too, long before the silent ones' budget runs out.
TEST_F(HandOverChannel, ACrowdOfSilentPeersDoesNotHoldUpASecondStart)
{
    constexpr int kExtra = 4;
    HandOverServer server;
    ASSERT_TRUE(Listen(server));
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<RawSocket>> crowd;
    for (int i = 0; i < HandOverServer::kMaxPeers + kExtra; ++i) {
        crowd.push_back(std::make_unique<RawSocket>());
        ASSERT_TRUE(crowd.back()->Connect(path));
    }
    ASSERT_TRUE(SendServed(1, "through"));
    EXPECT_EQ(received, QStringList{"1 through"});
    const auto closed = [&](size_t i) {
        bool answered = false;
        return crowd[i]->ClosedByPeer(answered) && !answered;
    };
    // The oldest made room for the newest of the crowd and for the second start.
    for (size_t i = 0; i <= kExtra; ++i)
        EXPECT_TRUE(closed(i)) << i;
    // The rest are still waited on, unless the machine was so slow that their budget ran out.
    if (clock.elapsed() < HandOverServer::kBudgetMs) {
        for (size_t i = kExtra + 1; i < crowd.size(); ++i)
            EXPECT_FALSE(closed(i)) << i;
    }
}

// A socket file left by a copy that died, or anything else at its name, is replaced; the new
// socket is reachable by this user only, and goes with the server.
TEST_F(HandOverChannel, WhatIsLeftAtTheSocketsNameIsTakenOver)
{
    struct Case {
        const char *Name;
        std::function<bool(const QString &)> Leave;
    };
    const Case cases[] = {
        {"a socket of a copy that died",
         [](const QString &at) {
             RawSocket dead;
             return dead.Bind(at) && dead.Listen();
         }},
        {"a plain file",
         [](const QString &at) {
             QFile file(at);
             return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        received.clear();
        ASSERT_TRUE(c.Leave(path));
        {
            HandOverServer server;
            ASSERT_TRUE(Listen(server));
            struct stat st {
            };
            ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
            EXPECT_TRUE(S_ISSOCK(st.st_mode));
            EXPECT_EQ(st.st_uid, ::getuid());
            EXPECT_EQ(st.st_mode & 077, 0u);
            // Nothing is left of how it was made.
            EXPECT_EQ(QDir(runtime.path())
                          .entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                     QDir::NoDotAndDotDot),
                      QStringList{QFileInfo(path).fileName()});
            EXPECT_TRUE(SendServed(1, "taken over"));
            EXPECT_EQ(received, QStringList{"1 taken over"});
        }
        EXPECT_FALSE(QFileInfo::exists(path));
    }
}

// A second start gives up within its budget however the running copy fails it.
TEST_F(HandOverChannel, ASenderGivesUpWithinItsBudget)
{
    constexpr int kBudget = 300;
    struct Case {
        const char *Name;
        std::function<std::unique_ptr<RawSocket>(const QString &)> Prepare;
        bool WaitsOutBudget;
    };
    const Case cases[] = {
        {"nobody listens", [](const QString &) { return std::unique_ptr<RawSocket>(); }, false},
        {"a socket of a copy that died",
         [](const QString &at) {
             RawSocket dead;
             EXPECT_TRUE(dead.Bind(at));
             return std::unique_ptr<RawSocket>();
         },
         false},
        {"a copy that never takes the message",
         [](const QString &at) {
             auto hung = std::make_unique<RawSocket>();
             EXPECT_TRUE(hung->Bind(at) && hung->Listen());
             return hung;
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(path);
        const std::unique_ptr<RawSocket> held = c.Prepare(path);
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(SendHandOver(kName, 1, "x", kBudget));
        // The upper bound only tells a time-out from none at all, on however busy a machine.
        if (c.WaitsOutBudget) {
            EXPECT_GE(clock.elapsed(), kBudget - 10);
        }
        EXPECT_LT(clock.elapsed(), kBudget * 20);
    }
    EXPECT_FALSE(SendHandOver(kName, 1, QByteArray(HandOverServer::kMaxPayload + 1, 'x')));
}

} // namespace
