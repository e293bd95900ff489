#include "platform/handover_channel.h"

#include "platform/named_lock.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

constexpr int kHeaderSize = 8;
constexpr int kListenQueue = 50;

// Fills a socket address with the path; false when the path does not fit.
bool socketAddress(const QByteArray &path, sockaddr_un &address)
{
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
        return false;
    memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return true;
}

bool peerIsSameUser(int fd)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

// One peer's connection: it reads one framed message within the time budget, answers with one
// byte and closes. The socket is non-blocking, so a peer that sends little or nothing never holds
// up the thread that serves it.
class HandOverPeer : public QObject
{
public:
    HandOverPeer(int fd, const HandOverServer::Receiver &receiver, QObject *parent)
        : QObject(parent), fd_(fd), receiver_(receiver), notifier_(fd, QSocketNotifier::Read, this),
          deadline_(this)
    {
        deadline_.setSingleShot(true);
        QObject::connect(&deadline_, &QTimer::timeout, this, [this] { finish(); });
        deadline_.start(HandOverServer::kBudgetMs);
        QObject::connect(&notifier_, &QSocketNotifier::activated, this, [this] { readSome(); });
    }

    ~HandOverPeer() override
    {
        notifier_.setEnabled(false);
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool isOpen() const { return fd_ >= 0; }

    void finish()
    {
        if (fd_ < 0)
            return;
        notifier_.setEnabled(false);
        deadline_.stop();
        ::close(fd_);
        fd_ = -1;
        deleteLater();
    }

private:
    static constexpr qsizetype kMostToRead = kHeaderSize + HandOverServer::kMaxPayload;

    void readSome()
    {
        bool ended = false;
        char chunk[16 * 1024];
        while (received_.size() < kMostToRead) {
            const size_t want =
                size_t(std::min<qsizetype>(sizeof chunk, kMostToRead - received_.size()));
            const ssize_t got = ::recv(fd_, chunk, want, 0);
            if (got > 0) {
                received_.append(chunk, got);
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            ended = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            break;
        }

        uint32_t kind = 0;
        QByteArray payload;
        switch (ReadHandOverFrame(received_, kind, payload)) {
        case HandOverFrame::Incomplete:
            // Never with a full buffer: it holds a whole frame or a refused length.
            if (ended)
                finish();
            return;
        case HandOverFrame::Refused:
            finish();
            return;
        case HandOverFrame::Complete:
            break;
        }
        // The one-byte answer tells the sender that its message was taken.
        ::send(fd_, "\1", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        const HandOverServer::Receiver receiver = receiver_;
        finish();
        // The receiver may end the server and with it this connection: nothing of it is used
        // after the call.
        if (receiver)
            receiver(kind, payload);
    }

    int fd_;
    HandOverServer::Receiver receiver_;
    QByteArray received_;
    QSocketNotifier notifier_;
    QTimer deadline_;
};

// Sets the send and receive time-outs of a blocking socket to what is left of the budget; false
// when nothing is left.
bool armFor(int fd, const QDeadlineTimer &deadline)
{
    timeval limit{};
    if (!deadline.isForever()) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return false;
        limit.tv_sec = time_t(left / 1000);
        limit.tv_usec = suseconds_t(left % 1000 * 1000);
    }
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
}

bool exchange(int fd, const sockaddr_un &address, const QByteArray &frame,
              const QDeadlineTimer &deadline)
{
    for (;;) {
        if (!armFor(fd, deadline))
            return false;
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
            break;
        if (errno != EINTR)
            return false;
    }
    qsizetype sent = 0;
    while (sent < frame.size()) {
        if (!armFor(fd, deadline))
            return false;
        const ssize_t n =
            ::send(fd, frame.constData() + sent, size_t(frame.size() - sent), MSG_NOSIGNAL);
        if (n > 0)
            sent += n;
        else if (n == 0 || errno != EINTR)
            return false;
    }
    for (;;) {
        if (!armFor(fd, deadline))
            return false;
        char answer = 0;
        const ssize_t n = ::recv(fd, &answer, 1, 0);
        if (n == 1)
            return true;
        if (n == 0 || errno != EINTR)
            return false;
    }
}

} // namespace

HandOverFrame ReadHandOverFrame(QByteArrayView received, uint32_t &dataKind, QByteArray &payload)
{
    if (received.size() < kHeaderSize)
        return HandOverFrame::Incomplete;
    const auto *raw = reinterpret_cast<const uchar *>(received.data());
    const uint32_t length = qFromLittleEndian<uint32_t>(raw + 4);
    if (length > uint32_t(HandOverServer::kMaxPayload))
        return HandOverFrame::Refused;
    if (received.size() < kHeaderSize + qsizetype(length))
        return HandOverFrame::Incomplete;
    dataKind = qFromLittleEndian<uint32_t>(raw);
    payload = received.sliced(kHeaderSize, length).toByteArray();
    return HandOverFrame::Complete;
}

HandOverServer::HandOverServer() = default;

HandOverServer::~HandOverServer()
{
    notifier_.reset();
    peers_.reset();
    if (fd_ >= 0) {
        ::unlink(path_.constData());
        ::close(fd_);
    }
}

QString HandOverServer::socketPath(const QString &name)
{
    const QString dir = NamedLock::runtimeDir();
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + name + QStringLiteral(".sock");
}

bool HandOverServer::listen(const QString &name, Receiver receiver)
{
    const QString path = socketPath(name);
    if (fd_ >= 0 || path.isEmpty())
        return false;
    const QByteArray target = QFile::encodeName(path);
    sockaddr_un address{};
    if (!socketAddress(target, address))
        return false;

    // The socket is made in a private folder of its own and closed to others before it is moved
    // to its name, so it is never reachable by another user, not even for a moment. The move
    // replaces a socket file left by a copy that died.
    QByteArray folder = target.left(target.lastIndexOf('/')) + "/.handover-XXXXXX";
    if (!::mkdtemp(folder.data()))
        return false;
    const QByteArray made = folder + "/s";
    sockaddr_un madeAddress{};
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const bool listening =
        fd >= 0 && socketAddress(made, madeAddress) &&
        ::bind(fd, reinterpret_cast<const sockaddr *>(&madeAddress), sizeof madeAddress) == 0 &&
        ::chmod(made.constData(), S_IRUSR | S_IWUSR) == 0 && ::listen(fd, kListenQueue) == 0 &&
        ::rename(made.constData(), target.constData()) == 0;
    if (!listening) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(made.constData());
    }
    ::rmdir(folder.constData());
    if (!listening)
        return false;

    fd_ = fd;
    path_ = target;
    receiver_ = std::move(receiver);
    peers_ = std::make_unique<QObject>();
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, peers_.get(),
                     [this] { acceptPeers(); });
    return true;
}

void HandOverServer::acceptPeers()
{
    // At most a queue's worth at a time: the notifier tells again of the rest, after the window's
    // other events.
    for (int taken = 0; taken < kListenQueue;) {
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // Out of descriptors or memory: the waiting peer stays queued, and asking again
                // at once would only spin; ask again when the budget of a peer has passed.
                notifier_->setEnabled(false);
                QTimer::singleShot(kBudgetMs, peers_.get(),
                                   [this] { notifier_->setEnabled(true); });
            }
            return;
        }
        ++taken;
        if (!peerIsSameUser(fd)) {
            ::close(fd);
            continue;
        }
        makeRoomForPeer();
        new HandOverPeer(fd, receiver_, peers_.get());
    }
}

void HandOverServer::makeRoomForPeer()
{
    // A crowd of connections must not use up the process's descriptors. The one that has waited
    // longest makes room: a real second start sends its message as soon as it connects.
    int open = 0;
    HandOverPeer *oldest = nullptr;
    for (QObject *child : peers_->children()) {
        auto *peer = dynamic_cast<HandOverPeer *>(child);
        if (peer && peer->isOpen()) {
            ++open;
            if (!oldest)
                oldest = peer;
        }
    }
    if (open >= kMaxPeers)
        oldest->finish();
}

bool SendHandOver(const QString &name, uint32_t dataKind, const QByteArray &payload, int budgetMs)
{
    const QString path = HandOverServer::socketPath(name);
    sockaddr_un address{};
    if (path.isEmpty() || payload.size() > HandOverServer::kMaxPayload ||
        !socketAddress(QFile::encodeName(path), address))
        return false;
    const QDeadlineTimer deadline(budgetMs);

    QByteArray frame(kHeaderSize, Qt::Uninitialized);
    qToLittleEndian<uint32_t>(dataKind, frame.data());
    qToLittleEndian<uint32_t>(uint32_t(payload.size()), frame.data() + 4);
    frame += payload;

    // A blocking socket whose time-outs are what is left of the budget: the running copy may be
    // busy or hung, and the second start has nothing else to do meanwhile.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool taken = exchange(fd, address, frame, deadline);
    ::close(fd);
    return taken;
}
