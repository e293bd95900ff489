#pragma once

#include <QDBusConnection>
#include <QString>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

class TDesktopNotifications;

// One notification shown by the desktop's server and not yet forgotten.
struct TToastNotifTen {
    enum : uint8_t { evShown = 0, evActivated = 1, evDismissed = 2, evTimedOut = 3 };

    int32_t Id = 0;
    uint8_t Kind = 0;
    int64_t PeerId = 0;
    int64_t FromId = 0;
    // evShown, or the last event.
    uint8_t State = evShown;
    // The server's id once its answer came; 0 before.
    uint32_t ServerId = 0;
};

// Notifications through the desktop's notification server, one per conversation: a click opens
// the conversation (AM_TOASTCLICKED), and the program takes back what the user has seen. Ready
// once the server answered; until then the manager uses the program's own windows. Main thread
// only.
class TToastsTen
{
public:
    explicit TToastsTen(QDBusConnection bus = QDBusConnection::sessionBus());
    ~TToastsTen();
    TToastsTen(const TToastsTen &) = delete;
    TToastsTen &operator=(const TToastsTen &) = delete;

    bool Ready() const;
    void ShowInfo(const QString &title, const QString &text);
    void ShowMessage(int64_t peerId, int64_t fromId, const QString &text);
    void RemoveForPeer(int64_t peerId);
    void HideAll();
    // What an event of the server means for the toast of that id (see TToastNotifTen).
    void ToastEvent(int32_t id, uint8_t code);

    const std::vector<std::unique_ptr<TToastNotifTen>> &Toasts() const { return Toasts_; }
    TDesktopNotifications &Client() { return *Notifier; }

    // How long the program's end waits for the server to take its notifications back.
    static constexpr int kCloseAtEndMs = 200;

private:
    void ShowToast(uint8_t kind, int64_t peerId, int64_t fromId, const QString &title,
                   const QString &name, const QString &text);
    QString ToastImagePath(uint8_t kind, int64_t peerId) const;
    TToastNotifTen *Find(int32_t id) const;
    TToastNotifTen *FindByServerId(uint32_t serverId) const;
    // Takes the notification off the screen and forgets it.
    void Forget(int32_t id);
    void ServerAction(uint32_t serverId);
    void ServerClosed(uint32_t serverId, uint32_t reason);

    std::unique_ptr<TDesktopNotifications> Notifier;
    std::vector<std::unique_ptr<TToastNotifTen>> Toasts_;
    int32_t LastId = 0;
    // Mends the desktop entry and the icons beside the start; ends before the object goes.
    std::thread EntryMender;
};
