#pragma once

#include "shell/main_window_areas.h"

#include <QDBusConnection>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class TfrmToast;
class TToastsTen;

// Where the program's own toast windows may stand on a work area (exclusive right and bottom
// edges): the tops of the places for Corner (0 bottom right, 1 top right, 2 bottom left, 3 top
// left, anything else as 0), nearest the corner first.
QList<int32_t> BuildToastSlots(const QRect &workArea, int32_t corner, int32_t height, int32_t gap);
// A place is taken while it lies within a window's height plus the gap below it.
bool IsToastSlotFree(int32_t y, const QList<QRect> &windows, int32_t gap);
// The top-left corner of the first free place, or nothing.
std::optional<QPoint> FindFreeToastSlot(const QRect &workArea, int32_t corner,
                                        const QList<QRect> &windows, int32_t width, int32_t height,
                                        int32_t gap);

// Turns a request for a notification into something on the screen: the desktop's notifications
// when they are chosen and ready, else a window of the program's own at a free place in the
// chosen corner of the main window's screen, at most one per conversation. Also asks for the
// notification sound. Whether a message is notified at all is the main window's decision. Main
// thread only.
class TToastsMan : public TToastsArea
{
public:
    static constexpr int32_t kGap = 20;
    static constexpr int32_t kSystemToastStyle = 2;
    static constexpr uint8_t kToastSound = 1;

    explicit TToastsMan(QDBusConnection bus = QDBusConnection::sessionBus());
    ~TToastsMan() override;
    TToastsMan(const TToastsMan &) = delete;
    TToastsMan &operator=(const TToastsMan &) = delete;

    void ShowInfo(const QString &title, const QString &text) override;
    // Text: the one-line preview of the message.
    void ShowMessage(int64_t peerId, int64_t fromId, const QString &text) override;
    // The user opened the conversation or read its messages.
    void RemoveToastsOf(int64_t peerId) override;
    // A picture of a peer arrived.
    void AvatarChanged(int64_t id) override;
    // A window finished closing (AM_TOASTCLOSED).
    void PurgeClosed() override;
    // The session is reset: every notification goes at once, without reports.
    void CloseAll() override;

    // The own window of the conversation in any state, until it is purged.
    TfrmToast *FindToastWindow(int64_t peerId) const;
    std::optional<QPoint> FindFreeSlot() const;

    const QList<QPointer<TfrmToast>> &Windows() const { return Windows_; }
    TToastsTen *Toasts10() const { return Toasts10_.get(); }

private:
    bool UseSystemToasts() const;
    bool CanShowOwn() const;
    void NewToastWindow(uint8_t kind, int64_t peerId, int64_t fromId, const QString &title,
                        const QString &text, QPoint position);
    void RequestSound();

    QList<QPointer<TfrmToast>> Windows_;
    std::unique_ptr<TToastsTen> Toasts10_;
};
