#include "shell/tray_helper.h"

#include "controls/skin.h"
#include "conversation/popup_menus.h"

#include <QAction>
#include <QPixmap>

TTrayHelper::TTrayHelper(std::function<void(bool activate)> showWindow, std::function<void()> quit,
                         QWidget *owner)
    : ShowWindow(std::move(showWindow)), Quit(std::move(quit)), Owner(owner)
{
    // Tray hosts that draw the menu themselves never ask for it on a click, so it is built once
    // and handed over; the others ask on a right click and get the program's own menu.
    FillTrayMenu(Menu_);
    QObject::connect(&Menu_, &QMenu::triggered,
                     [this](QAction *action) { MenuChosen(action->data().toInt()); });
    if (TVeltoTrayIcon::HostDrawsMenus())
        Icon.SetContextMenu(&Menu_);
    Icon.OnContextPopup = [this](const QPoint &at) {
        // The menu runs its own loop, in which the program may end and take this object along.
        const std::weak_ptr<int> alive = Alive;
        const int32_t command = ShowTrayMenu(Owner, at);
        if (!alive.expired())
            MenuChosen(command);
    };
    Icon.OnClick = [this] { ShowWindow(true); };
}

TTrayHelper::~TTrayHelper() = default;

void TTrayHelper::Show(const QString &toolTip, uint32_t count, bool unmuted)
{
    if (MirnSkin) {
        const std::shared_ptr<Bitmap> picture =
            MirnSkin->CreateSkinIcon(kIconId, false, count, &MirnSkin->GetBadgeColors(unmuted));
        if (picture)
            Icon.SetIcon(QIcon(QPixmap::fromImage(picture->toImage())));
    }
    Icon.SetHint(toolTip);
    if (!Icon.IsAdded())
        Icon.Add();
}

void TTrayHelper::ApplyLanguage()
{
    Menu_.clear();
    FillTrayMenu(Menu_);
}

void TTrayHelper::MenuChosen(int32_t command)
{
    // The owner may go while it handles a command: nothing here is touched afterwards.
    if (command == 1)
        ShowWindow(false);
    else if (command == 2)
        Quit();
}
