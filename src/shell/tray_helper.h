#pragma once

#include "platform/tray_icon.h"
#include "shell/main_window_areas.h"

#include <QMenu>
#include <QPointer>

#include <functional>
#include <memory>

// The main window's tray icon: the skin's icon with the unread count, the window's tool tip, and
// the tray menu that the tray host shows on a right click.
class TTrayHelper : public TTrayArea
{
public:
    static constexpr int32_t kIconId = 1079;

    // ShowWindow gets whether to activate the window; the menu the program shows itself belongs
    // to the owner.
    TTrayHelper(std::function<void(bool activate)> showWindow, std::function<void()> quit,
                QWidget *owner = nullptr);
    ~TTrayHelper() override;

    bool IsAdded() const override { return Icon.IsAdded(); }
    bool IsAvailable() const override { return TVeltoTrayIcon::IsAvailable(); }
    void Show(const QString &toolTip, uint32_t count, bool unmuted) override;
    void Remove() override { Icon.Remove(); }
    void ApplyLanguage() override;

    TVeltoTrayIcon &TrayIcon() { return Icon; }
    QMenu &Menu() { return Menu_; }

private:
    void MenuChosen(int32_t command);

    std::function<void(bool)> ShowWindow;
    std::function<void()> Quit;
    QPointer<QWidget> Owner;
    std::shared_ptr<int> Alive = std::make_shared<int>(0);
    QMenu Menu_;
    TVeltoTrayIcon Icon;
};
