#pragma once

#include <QIcon>
#include <QPoint>
#include <QString>

#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

// The program's icon in the desktop's tray: a StatusNotifierItem where the desktop runs a
// watcher, else an XEmbed icon. A tray host may be missing or come later; the icon is kept and
// shows as soon as one appears. Main thread only.
class TVeltoTrayIcon
{
public:
    // Longer tool tips are cut, as the tray hosts cut them anyway.
    static constexpr int kMaxHintLength = 127;

    TVeltoTrayIcon();
    ~TVeltoTrayIcon();
    TVeltoTrayIcon(const TVeltoTrayIcon &) = delete;
    TVeltoTrayIcon &operator=(const TVeltoTrayIcon &) = delete;

    // Added means wanted: it stays true while no tray host shows the icon, so that whoever asks
    // whether the program lives in the tray gets the answer the user chose.
    void Add();
    void Remove();
    bool IsAdded() const { return Added; }
    // A tray host shows icons now.
    static bool IsAvailable();

    void SetIcon(const QIcon &icon);
    void SetHint(const QString &text);
    QString Hint() const { return Hint_; }
    // The menu the tray host shows on a right click; owned by the caller and kept while set.
    void SetContextMenu(QMenu *menu);

    // A left click (an activation, on hosts without mouse buttons).
    std::function<void()> OnClick;
    // A right click that leaves the menu to the program, at the pointer's screen point.
    std::function<void(const QPoint &)> OnContextPopup;

    // Whether the desktop's tray host draws an item's menu from the layout the item exports (a
    // StatusNotifierItem host); an XEmbed tray leaves the menu to the program.
    static bool HostDrawsMenus();

private:
    std::unique_ptr<QSystemTrayIcon> Icon;
    bool Added = false;
    QString Hint_;
};
