#include "platform/handover_channel.h"

#include "platform/named_lock.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QtEndian>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kHeaderSize = 8;

bool peerIsSameUser(QLocalSocket *socket)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    const int fd = int(socket->socketDescriptor());
    return fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
           cred.uid == ::getuid();
}

// Reads one framed message from a connection, then answers with one byte and closes.
void serveConnection(QLocalSocket *socket, const HandOverServer::Receiver &receiver)
{
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, socket, [socket] { socket->abort(); });
    deadline->start(HandOverServer::kBudgetMs);

    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, receiver] {
        const QByteArray received = socket->peek(kHeaderSize + HandOverServer::kMaxPayload);
        uint32_t kind = 0;
        QByteArray payload;
        switch (ReadHandOverFrame(received, kind, payload)) {
        case HandOverFrame::Incomplete:
            return;
        case HandOverFrame::Refused:
            socket->abort();
            return;
        case HandOverFrame::Complete:
            break;
        }
        socket->read(kHeaderSize + payload.size());
        socket->write("\1", 1);
        socket->flush();
        socket->disconnectFromServer();
        if (receiver)
            receiver(kind, payload);
    });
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
    if (server_)
        server_->close();
}

QString HandOverServer::socketPath(const QString &name)
{
    const QString dir = NamedLock::runtimeDir();
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + name + QStringLiteral(".sock");
}

bool HandOverServer::listen(const QString &name, Receiver receiver)
{
    const QString path = socketPath(name);
    if (path.isEmpty())
        return false;
    receiver_ = std::move(receiver);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(path);
    if (!server_->listen(path)) {
        server_.reset();
        return false;
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
        while (QLocalSocket *socket = server_->nextPendingConnection()) {
            if (!peerIsSameUser(socket)) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            serveConnection(socket, receiver_);
        }
    });
    return true;
}

bool SendHandOver(const QString &name, uint32_t dataKind, const QByteArray &payload, int budgetMs)
{
    const QString path = HandOverServer::socketPath(name);
    if (path.isEmpty() || payload.size() > HandOverServer::kMaxPayload)
        return false;
    QDeadlineTimer deadline(budgetMs);
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;

    QByteArray frame(kHeaderSize, Qt::Uninitialized);
    qToLittleEndian<uint32_t>(dataKind, frame.data());
    qToLittleEndian<uint32_t>(uint32_t(payload.size()), frame.data() + 4);
    frame += payload;
    socket.write(frame);
    while (socket.bytesToWrite() > 0) {
        if (deadline.hasExpired() || !socket.waitForBytesWritten(int(deadline.remainingTime())))
            return false;
    }
    // The one-byte answer tells that the running copy took the message.
    while (socket.bytesAvailable() < 1) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
    return true;
}
