#include "shell/tray_helper.h"

#include "controls/skin.h"
#include "conversation/popup_menus.h"

#include <QAction>
#include <QPixmap>

TTrayHelper::TTrayHelper(std::function<void(bool activate)> showWindow, std::function<void()> quit)
    : ShowWindow(std::move(showWindow)), Quit(std::move(quit))
{
    // Tray hosts that draw the menu themselves never ask for it on a click, so it is built once
    // and handed over.
    FillTrayMenu(Menu_);
    QObject::connect(&Menu_, &QMenu::triggered,
                     [this](QAction *action) { MenuChosen(action->data().toInt()); });
    Icon.SetContextMenu(&Menu_);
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

void TTrayHelper::MenuChosen(int32_t command)
{
    // The owner may go while it handles a command: nothing here is touched afterwards.
    if (command == 1)
        ShowWindow(false);
    else if (command == 2)
        Quit();
}
