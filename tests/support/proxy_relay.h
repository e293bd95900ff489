#pragma once

#include <QByteArray>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace torva::test
{

// A proxy on 127.0.0.1 that speaks one protocol (HTTP CONNECT, SOCKS 4 and 4A, or SOCKS 5) and
// relays every tunnel it grants to one port on 127.0.0.1, whatever destination the client
// named: tests never reach another address. It records the destinations and users it was
// given. With a user set it refuses clients that do not present it (and its password).
// A Direct relay speaks no protocol: it is the plain link to the port, which a test can cut and
// restore as a network that drops and comes back.
class ProxyRelay
{
public:
    enum Kind { HttpConnect, Socks4, Socks5, Direct };

    ProxyRelay(Kind kind, int targetPort, QByteArray user = {}, QByteArray pass = {});
    ~ProxyRelay();
    ProxyRelay(const ProxyRelay &) = delete;
    ProxyRelay &operator=(const ProxyRelay &) = delete;

    int Port() const { return port_; }
    // "host:port" as each client asked for it.
    QStringList Destinations() const;
    // The users that clients presented (the SOCKS 4 user id, the SOCKS 5 or HTTP user name).
    QStringList Users() const;
    int Tunnels() const { return tunnels_; }
    int Refused() const { return refused_; }

    // Ends every tunnel at once; while cut, clients are hung up on as soon as they connect
    // (counted as refused).
    void Cut();
    void Restore() { cut_ = false; }

private:
    void AcceptLoop();
    void Serve(int client);
    bool HandshakeHttp(int client);
    bool HandshakeSocks4(int client);
    bool HandshakeSocks5(int client);
    void Record(const QString &destination, const QByteArray &user);

    const Kind kind_;
    const int targetPort_;
    const QByteArray user_;
    const QByteArray pass_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> cut_{false};
    std::atomic<int> tunnels_{0};
    std::atomic<int> refused_{0};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<int> sockets_;
    QStringList destinations_;
    QStringList users_;
};

} // namespace torva::test
