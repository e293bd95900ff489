#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QObject;
class QSocketNotifier;

// The channel through which a second start of the program hands its request to the running
// copy: a Unix-domain socket in the user's runtime folder. Only processes of the same user are
// heard, a message is at most kMaxPayload bytes, and a peer that stalls is cut off after its
// time budget.
class HandOverServer
{
public:
    using Receiver = std::function<void(uint32_t dataKind, const QByteArray &payload)>;

    static constexpr int kMaxPayload = 64 * 1024;
    static constexpr int kBudgetMs = 1000;
    // Peers served at once; a new one beyond them cuts off the one that has waited longest.
    static constexpr int kMaxPeers = 32;

    HandOverServer();
    ~HandOverServer();
    HandOverServer(const HandOverServer &) = delete;
    HandOverServer &operator=(const HandOverServer &) = delete;

    // Listens under `name`; replaces a socket file left by a copy that died (the caller holds
    // the single-instance lock, so no live copy owns it).
    bool listen(const QString &name, Receiver receiver);

    static QString socketPath(const QString &name);

private:
    void acceptPeers();
    void makeRoomForPeer();

    int fd_ = -1;
    QByteArray path_;
    Receiver receiver_;
    // Parent of the peers' connections, so that they end with the server.
    std::unique_ptr<QObject> peers_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

// The framing of one message: data kind and payload length (u32, little-endian each), then the
// payload. Reads one frame from the start of what a peer has sent so far.
enum class HandOverFrame { Incomplete, Refused, Complete };
HandOverFrame ReadHandOverFrame(QByteArrayView received, uint32_t &dataKind, QByteArray &payload);

// Sends one message to the copy listening under `name`; true when it was taken. Gives up when
// no copy listens or when the whole exchange takes longer than budgetMs.
bool SendHandOver(const QString &name, uint32_t dataKind, const QByteArray &payload,
                  int budgetMs = HandOverServer::kBudgetMs);
