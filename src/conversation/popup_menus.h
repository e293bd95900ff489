#pragma once

#include <QPoint>

#include <array>
#include <cstdint>
#include <functional>

class QMenu;
class QWidget;

// Every context and drop-down menu of the program is built on the spot, shown modally at a
// screen point and destroyed again. Each routine returns the number of the chosen item, 0 when
// the menu was dismissed. The menu runs a nested event loop: a caller finds its objects again
// by id after the call, because anything may have been freed meanwhile.

int32_t ShowStripMenu(QWidget *owner, const QPoint &screenPoint, bool retry);
// chatFlags: 2 the user was removed from the chat, 4 the user left it.
int32_t ShowDialogMenu(QWidget *owner, const QPoint &screenPoint, bool muted, bool isChat,
                       uint32_t chatFlags);
int32_t ShowEditorMenu(QWidget *owner, const QPoint &screenPoint, bool canUndo, bool hasSelection,
                       bool documentEmpty);
int32_t ShowMainMenu(QWidget *owner, const QPoint &screenPoint, bool rightAligned, bool signedIn);
int32_t ShowPhotoMenu(QWidget *owner, const QPoint &screenPoint, bool rightAligned, bool noPicture);
int32_t ShowResendCodeMenu(QWidget *owner, const QPoint &screenPoint);
int32_t ShowTrayMenu(QWidget *owner, const QPoint &screenPoint);
// The tray menu's items, for a menu that the tray host shows itself.
void FillTrayMenu(QMenu &menu);
// flags, for the selected messages: 0 several messages, 1 copy, 2 reply, 3 forward, 4 delete,
// 5 restore, 6 select, 7 resend; any byte but 0 means yes.
int32_t ShowMessageMenu(QWidget *owner, const QPoint &screenPoint,
                        const std::array<uint8_t, 8> &flags);
int32_t ShowCopyMenu(QWidget *owner, const QPoint &screenPoint);

// Runs a built menu at a screen point and returns the chosen item's number (0: dismissed).
// Tests put a chooser in place to pick a command; an empty one restores QMenu::exec.
using TMenuChooser = std::function<int32_t(QMenu &menu, const QPoint &screenPoint)>;
void SetMenuChooser(TMenuChooser chooser);
