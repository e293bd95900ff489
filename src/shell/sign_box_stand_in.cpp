/*
 * Skips the notices: Show posts the action a notice's button would lead to and then uncovers the
 * panel for the sign-in pages, while page 7 and unknown pages leave the panel as it is.
 */
#include "shell/sign_box_stand_in.h"

#include "foundation/message_bus.h"

TSignBoxStandIn::TSignBoxStandIn(QWidget *panel) : Panel(panel) {}

void TSignBoxStandIn::Show(int32_t page)
{
    switch (page) {
    case 1:
    case 2:
    case 3:
    case 6:
        PostToMainWnd(AM_SIGNBOXACTION, 1);
        break;
    case 5:
        PostToMainWnd(AM_SIGNBOXACTION, 2);
        break;
    case 7:
        // The panel never shows for the offer: nothing of the session is covered.
        PostToHostWnd(AC_CONTINUESESSION, 0);
        return;
    default:
        return;
    }
    SendToMainWnd(AM_SIGNBOXVISIBLE, 1);
    if (Panel) {
        Panel->show();
        Panel->raise();
    }
}

void TSignBoxStandIn::Hide()
{
    // A panel already hidden or destroyed sends no message.
    if (!Panel || Panel->isHidden())
        return;
    SendToMainWnd(AM_SIGNBOXVISIBLE, 0);
    Panel->hide();
}
