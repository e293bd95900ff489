/*
 * Runs a loopback proxy on its own threads. One acceptor thread takes connections and starts a
 * worker for each, which performs the handshake of the relay's kind, connects to the target port
 * and copies bytes both ways until either side ends. The acceptor, the workers and the test share
 * the socket, worker and record lists, guarded by mutex_, while the flags and counters are atomic.
 * A client's descriptor stays open until the relay is destroyed; before that it is only shut down,
 * which wakes the thread blocked on it.
 */
#include "proxy_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace torva::test
{
namespace
{

// Loops because a stream socket may deliver fewer bytes than asked for. A closed connection, an
// error or the receive timeout set in AcceptLoop gives false. A size of 0 succeeds without
// touching the socket, which the SOCKS 5 fields of length 0 rely on.
bool ReadExact(int fd, void *buffer, size_t size)
{
    auto *at = static_cast<char *>(buffer);
    while (size > 0) {
        const ssize_t got = ::recv(fd, at, size, 0);
        if (got <= 0)
            return false;
        at += got;
        size -= size_t(got);
    }
    return true;
}

bool WriteAll(int fd, const void *data, size_t size)
{
    auto *at = static_cast<const char *>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a peer that hung up into an error; without it SIGPIPE
        // would end the whole test program.
        const ssize_t sent = ::send(fd, at, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        at += sent;
        size -= size_t(sent);
    }
    return true;
}

// Reads one byte at a time so that nothing after the zero is taken: those bytes belong to the next
// field or to the tunnel. The zero itself is not stored. Up to 256 characters are accepted; one
// more ends the read with false.
bool ReadZeroTerminated(int fd, QByteArray &text)
{
    char c = 0;
    while (ReadExact(fd, &c, 1)) {
        if (c == 0)
            return true;
        if (text.size() > 255)
            return false;
        text.append(c);
    }
    return false;
}

// Returns a connected descriptor that the caller must close, or -1, in which case nothing is left
// open.
int ConnectLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Serves both directions on one thread and returns as soon as either side ends or fails, so a
// tunnel never stays half open. The descriptors remain the caller's to close. The 200 ms poll
// limit lets an idle tunnel notice that the relay is stopping.
void Pump(int a, int b, const std::atomic<bool> &stopping)
{
    char buffer[16384];
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    while (!stopping) {
        if (::poll(fds, 2, 200) < 0)
            return;
        for (int i = 0; i < 2; ++i) {
            // A hang-up or error must lead to the recv below as well, which reports it as the end;
            // skipping it would make poll return at once again and again.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t got = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
            // The test of got comes first, so a negative result is never converted to a size. With
            // two entries, 1 - i is the other side.
            if (got <= 0 || !WriteAll(fds[1 - i].fd, buffer, size_t(got)))
                return;
        }
    }
}

QByteArray Base64Credentials(const QByteArray &user, const QByteArray &pass)
{
    return (user + ':' + pass).toBase64();
}

} // namespace

ProxyRelay::ProxyRelay(Kind kind, int targetPort, QByteArray user, QByteArray pass)
    : kind_(kind), targetPort_(targetPort), user_(std::move(user)), pass_(std::move(pass))
{
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // The port stays 0, so the system picks a free one; getsockname then tells which, for Port().
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("proxy relay: no port");
    port_ = ntohs(address.sin_port);
    // Started last, when the listener is ready and every member the thread uses has been set up.
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

ProxyRelay::~ProxyRelay()
{
    // Set before the listener is shut down, so that the acceptor, woken from accept, finds the
    // relay stopping.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    // Once the acceptor has ended, no socket or worker can be added, so the lists below are
    // complete.
    acceptor_.join();
    ::close(listener_);
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        for (int fd : sockets_)
            ::shutdown(fd, SHUT_RDWR);
        // The workers are joined outside the lock because they may still need mutex_ in Record;
        // joining them while holding it could block for ever.
        workers.swap(workers_);
    }
    for (std::thread &worker : workers)
        worker.join();
    // Closed after the joins: a number closed earlier could be given to another socket while a
    // worker still uses it.
    for (int fd : sockets_)
        ::close(fd);
}

void ProxyRelay::Cut()
{
    // Set before the tunnels are shut down, so that a client which reconnects the moment its
    // tunnel breaks is turned away.
    cut_ = true;
    std::lock_guard lock(mutex_);
    for (int fd : sockets_)
        ::shutdown(fd, SHUT_RDWR);
}

QStringList ProxyRelay::Destinations() const
{
    std::lock_guard lock(mutex_);
    return destinations_;
}

QStringList ProxyRelay::Users() const
{
    std::lock_guard lock(mutex_);
    return users_;
}

// A client without a user name adds a destination but no user, so the two lists need not match
// index by index.
void ProxyRelay::Record(const QString &destination, const QByteArray &user)
{
    std::lock_guard lock(mutex_);
    destinations_.append(destination);
    if (!user.isEmpty())
        users_.append(QString::fromUtf8(user));
}

void ProxyRelay::AcceptLoop()
{
    while (!stopping_) {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0)
            return;
        if (cut_) {
            ++refused_;
            ::close(client);
            continue;
        }
        // Bounds each read of a handshake to 5 seconds, so a silent client can't hold its worker.
        // An idle tunnel is not ended by it, since Pump reads only after poll has reported
        // something.
        timeval timeout{5, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::lock_guard lock(mutex_);
        // Asked again because the relay may have begun to stop since accept returned.
        if (stopping_) {
            ::close(client);
            return;
        }
        // Listed before its worker starts, under the same lock, so that Cut and the destructor can
        // reach the socket of any running worker.
        sockets_.push_back(client);
        workers_.emplace_back([this, client] { Serve(client); });
    }
}

void ProxyRelay::Serve(int client)
{
    switch (kind_) {
    case HttpConnect:
        HandshakeHttp(client);
        break;
    case Socks4:
        HandshakeSocks4(client);
        break;
    case Socks5:
        HandshakeSocks5(client);
        break;
    case Direct:
        if (const int target = ConnectLoopback(targetPort_); target >= 0) {
            ++tunnels_;
            Pump(client, target, stopping_);
            ::close(target);
        }
        break;
    }
    // Tells the client the tunnel is over; the descriptor is closed with the relay, so that it
    // can't be reused while the destructor still shuts it down.
    ::shutdown(client, SHUT_RDWR);
}

// Reads the head byte by byte so that the first bytes of the tunnel stay in the socket for Pump.
// True means that a tunnel was granted, even if the client left before reading the answer.
bool ProxyRelay::HandshakeHttp(int client)
{
    QByteArray head;
    char c = 0;
    while (!head.endsWith("\r\n\r\n")) {
        if (head.size() > 16384 || !ReadExact(client, &c, 1))
            return false;
        head.append(c);
    }
    const QList<QByteArray> lines = head.split('\n');
    // "CONNECT host:443 HTTP/1.1" splits into three fields, of which the second is the
    // destination. Trimming removes the carriage return that the split at line feeds leaves, and
    // value() gives an empty field where one is missing.
    const QList<QByteArray> request = lines.value(0).trimmed().split(' ');
    if (request.value(0) != "CONNECT")
        return false;
    QByteArray user;
    bool authorised = user_.isEmpty();
    for (const QByteArray &line : lines) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.toLower().startsWith("proxy-authorization:"))
            continue;
        // 20 is the length of "proxy-authorization:", and the 6 below that of "Basic ".
        const QByteArray value = trimmed.mid(20).trimmed();
        if (value.startsWith("Basic ")) {
            const QByteArray decoded = QByteArray::fromBase64(value.mid(6));
            user = decoded.left(decoded.indexOf(':'));
            // Compares the encoded texts, so a colon inside the password needs no special
            // handling.
            authorised = authorised || value.mid(6) == Base64Credentials(user_, pass_);
        }
    }
    // Recorded before the check below, so a refused client's destination and user can be seen too.
    Record(QString::fromUtf8(request.value(1)), user);
    if (!authorised) {
        ++refused_;
        const QByteArray answer = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                  "Proxy-Authenticate: Basic realm=\"relay\"\r\n"
                                  "Content-Length: 0\r\nConnection: close\r\n\r\n";
        WriteAll(client, answer.constData(), size_t(answer.size()));
        return false;
    }
    const int target = ConnectLoopback(targetPort_);
    if (target < 0)
        return false;
    const QByteArray answer = "HTTP/1.1 200 Connection established\r\n\r\n";
    // Counted before the answer leaves, so a client that has read the answer already finds its
    // tunnel in Tunnels().
    ++tunnels_;
    if (WriteAll(client, answer.constData(), size_t(answer.size())))
        Pump(client, target, stopping_);
    ::close(target);
    return true;
}

bool ProxyRelay::HandshakeSocks4(int client)
{
    unsigned char head[8];
    if (!ReadExact(client, head, sizeof head) || head[0] != 4 || head[1] != 1)
        return false;
    // The port comes high byte first: 1 and 187 give 1 * 256 + 187 = 443.
    const int port = (head[2] << 8) | head[3];
    QByteArray user;
    if (!ReadZeroTerminated(client, user))
        return false;
    QString host;
    // 0.0.0.x with x not 0 announces a host name after the user (SOCKS 4A).
    if (head[4] == 0 && head[5] == 0 && head[6] == 0 && head[7] != 0) {
        QByteArray name;
        if (!ReadZeroTerminated(client, name))
            return false;
        host = QString::fromUtf8(name);
    } else {
        host = QStringLiteral("%1.%2.%3.%4").arg(head[4]).arg(head[5]).arg(head[6]).arg(head[7]);
    }
    Record(host + QLatin1Char(':') + QString::number(port), user);
    unsigned char answer[8] = {0, 0x5B, 0, 0, 0, 0, 0, 0};
    // SOCKS 4 carries no password, so the user id alone decides.
    const bool authorised = user_.isEmpty() || user == user_;
    const int target = authorised ? ConnectLoopback(targetPort_) : -1;
    if (target < 0) {
        ++refused_;
        WriteAll(client, answer, sizeof answer);
        return false;
    }
    // 0x5A grants the request; the 0x5B set above refuses it.
    answer[1] = 0x5A;
    ++tunnels_;
    if (WriteAll(client, answer, sizeof answer))
        Pump(client, target, stopping_);
    ::close(target);
    return true;
}

// Goes through the stages in protocol order: offered methods, chosen method, user and password if
// one is set, request, answer. A client refused before its request is not recorded, because its
// destination is not yet known.
bool ProxyRelay::HandshakeSocks5(int client)
{
    unsigned char greeting[2];
    if (!ReadExact(client, greeting, 2) || greeting[0] != 5)
        return false;
    // The count is a single byte, so 255 entries hold the longest list.
    unsigned char methods[255];
    if (!ReadExact(client, methods, greeting[1]))
        return false;
    // 0x02 is user and password, 0x00 no authentication. Just one of them is acceptable, so a
    // relay without a user refuses a client that offers only 0x02.
    const unsigned char wanted = user_.isEmpty() ? 0x00 : 0x02;
    bool offered = false;
    for (int i = 0; i < greeting[1]; ++i)
        offered = offered || methods[i] == wanted;
    const unsigned char choice[2] = {5, offered ? wanted : (unsigned char)0xFF};
    if (!WriteAll(client, choice, 2) || !offered) {
        ++refused_;
        return false;
    }
    QByteArray user;
    if (wanted == 0x02) {
        // length serves twice, first for the user and then for the password.
        unsigned char version = 0, length = 0;
        QByteArray pass;
        if (!ReadExact(client, &version, 1) || !ReadExact(client, &length, 1))
            return false;
        user.resize(length);
        if (!ReadExact(client, user.data(), length) || !ReadExact(client, &length, 1))
            return false;
        pass.resize(length);
        if (!ReadExact(client, pass.data(), length))
            return false;
        const bool ok = user == user_ && pass == pass_;
        const unsigned char status[2] = {1, ok ? (unsigned char)0 : (unsigned char)1};
        if (!WriteAll(client, status, 2) || !ok) {
            ++refused_;
            return false;
        }
    }
    unsigned char request[4];
    if (!ReadExact(client, request, 4) || request[0] != 5 || request[1] != 1)
        return false;
    QString host;
    if (request[3] == 1) {
        unsigned char address[4];
        if (!ReadExact(client, address, 4))
            return false;
        host = QStringLiteral("%1.%2.%3.%4")
                   .arg(address[0])
                   .arg(address[1])
                   .arg(address[2])
                   .arg(address[3]);
    } else if (request[3] == 3) {
        unsigned char length = 0;
        QByteArray name;
        if (!ReadExact(client, &length, 1))
            return false;
        name.resize(length);
        if (!ReadExact(client, name.data(), length))
            return false;
        host = QString::fromUtf8(name);
    } else if (request[3] == 4) {
        unsigned char address[16];
        char text[INET6_ADDRSTRLEN] = {};
        if (!ReadExact(client, address, 16))
            return false;
        inet_ntop(AF_INET6, address, text, sizeof text);
        // The brackets keep the address apart from the port: "[::1]:443".
        host = QLatin1Char('[') + QString::fromLatin1(text) + QLatin1Char(']');
    } else {
        return false;
    }
    unsigned char portBytes[2];
    if (!ReadExact(client, portBytes, 2))
        return false;
    Record(host + QLatin1Char(':') + QString::number((portBytes[0] << 8) | portBytes[1]), user);
    unsigned char answer[10] = {5, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    const int target = ConnectLoopback(targetPort_);
    if (target < 0) {
        answer[1] = 5;
        WriteAll(client, answer, sizeof answer);
        return false;
    }
    ++tunnels_;
    if (WriteAll(client, answer, sizeof answer))
        Pump(client, target, stopping_);
    ::close(target);
    return true;
}

} // namespace torva::test
