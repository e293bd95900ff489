/*
 * Builds the program's context menus and reports the user's choice as a number. Each Show function
 * fills a menu on the stack, greys or omits what does not apply, and hands it to RunMenu, which
 * returns the chosen item's number, or 0 when the menu is dismissed. Nothing is carried out here:
 * callers act on the number, so a changed number must be changed at the caller too. A chooser,
 * once set, answers in place of the menu on screen.
 */
#include "conversation/popup_menus.h"

#include "foundation/lang_strings.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QWidget>

namespace
{

// Held inside the function so that it is constructed on first use, whatever the order in which
// other static objects start.
TMenuChooser &Chooser()
{
    static TMenuChooser chooser;
    return chooser;
}

// Call it after the last item is added: right alignment takes the menu's width from its size hint.
// A menu 180 wide asked for at x 1000 opens at 820.
int32_t RunMenu(QMenu &menu, QPoint at, bool rightAligned)
{
    if (rightAligned)
        at.rx() -= menu.sizeHint().width();
    if (Chooser())
        return Chooser()(menu, at);
    const QAction *chosen = menu.exec(at);
    // The action belongs to the menu, so its number is read before the caller's menu is destroyed.
    // As 0 stands for no choice, item numbers start at 1.
    return chosen ? chosen->data().toInt() : 0;
}

void AddItem(QMenu &menu, int32_t number, const QString &caption, bool greyed = false)
{
    QAction *action = menu.addAction(caption);
    action->setData(number);
    action->setEnabled(!greyed);
}

void AddItem(QMenu &menu, int32_t number, uint16_t textId, bool greyed = false)
{
    AddItem(menu, number, LangText(textId), greyed);
}

QString WithEllipsis(uint16_t textId)
{
    return LangText(textId) + QChar(0x2026);
}

bool ClipboardEmpty()
{
    // Qt may return no data object at all, which counts as empty.
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    return data == nullptr || data->formats().isEmpty();
}

} // namespace

void SetMenuChooser(TMenuChooser chooser)
{
    Chooser() = std::move(chooser);
}

int32_t ShowStripMenu(QWidget *owner, const QPoint &screenPoint, bool retry)
{
    QMenu menu(owner);
    AddItem(menu, 1, 239);
    if (retry) {
        menu.addSeparator();
        AddItem(menu, 2, 240);
    }
    return RunMenu(menu, screenPoint, false);
}

int32_t ShowDialogMenu(QWidget *owner, const QPoint &screenPoint, bool muted, bool isChat,
                       uint32_t chatFlags)
{
    QMenu menu(owner);
    if (isChat) {
        // Left outranks removed: flags 6 offer item 3, flags 2 offer neither item.
        const bool left = (chatFlags & 4) != 0;
        const bool removed = (chatFlags & 2) != 0;
        if (left)
            AddItem(menu, 3, 247);
        else if (!removed)
            AddItem(menu, 2, 246);
        // Repeats the two conditions above, so a separator appears only under an item.
        if (left || !removed)
            menu.addSeparator();
    }
    if (muted) {
        AddItem(menu, 4, 350);
    } else {
        // The submenu's choice comes back through the same RunMenu call, so its numbers, 21 to 26,
        // must not meet those of the outer menu.
        QMenu *mute = menu.addMenu(LangText(351));
        AddItem(*mute, 21, 358);
        mute->addSeparator();
        AddItem(*mute, 22, PluralText(15, LangText(352)));
        AddItem(*mute, 23, PluralText(1, LangText(353)));
        AddItem(*mute, 24, PluralText(8, LangText(353)));
        AddItem(*mute, 25, PluralText(1, LangText(354)));
        AddItem(*mute, 26, PluralText(1, LangText(355)));
    }
    AddItem(menu, 1, 228);
    return RunMenu(menu, screenPoint, false);
}

int32_t ShowEditorMenu(QWidget *owner, const QPoint &screenPoint, bool canUndo, bool hasSelection,
                       bool documentEmpty)
{
    QMenu menu(owner);
    AddItem(menu, 1, 224, !canUndo);
    menu.addSeparator();
    AddItem(menu, 2, 225, !hasSelection);
    AddItem(menu, 3, 226, !hasSelection);
    AddItem(menu, 4, 227, ClipboardEmpty());
    AddItem(menu, 5, 228, !hasSelection);
    menu.addSeparator();
    AddItem(menu, 6, 229, documentEmpty);
    return RunMenu(menu, screenPoint, false);
}

int32_t ShowMainMenu(QWidget *owner, const QPoint &screenPoint, bool rightAligned, bool signedIn)
{
    QMenu menu(owner);
    AddItem(menu, 1, 124);
    menu.addSeparator();
    AddItem(menu, 2, 252);
    AddItem(menu, 3, 254, !signedIn);
    AddItem(menu, 4, 253);
    menu.addSeparator();
    AddItem(menu, 5, 103);
    return RunMenu(menu, screenPoint, rightAligned);
}

int32_t ShowPhotoMenu(QWidget *owner, const QPoint &screenPoint, bool rightAligned, bool noPicture)
{
    QMenu menu(owner);
    AddItem(menu, 1, 226, noPicture);
    AddItem(menu, 2, WithEllipsis(383), noPicture);
    AddItem(menu, 3, 384);
    return RunMenu(menu, screenPoint, rightAligned);
}

int32_t ShowResendCodeMenu(QWidget *owner, const QPoint &screenPoint)
{
    QMenu menu(owner);
    AddItem(menu, 1, 328);
    return RunMenu(menu, screenPoint, false);
}

// Kept apart from showing, so a menu owned elsewhere can be filled too; its owner then reads the
// number from the action's data.
void FillTrayMenu(QMenu &menu)
{
    AddItem(menu, 1, 259);
    menu.addSeparator();
    AddItem(menu, 2, 103);
}

int32_t ShowTrayMenu(QWidget *owner, const QPoint &screenPoint)
{
    // Activated first, so that a click elsewhere dismisses the menu.
    if (owner != nullptr && owner->isVisible())
        owner->activateWindow();
    QMenu menu(owner);
    FillTrayMenu(menu);
    return RunMenu(menu, screenPoint, false);
}

// Flags 1 to 7 switch items on, while flag 0 only chooses the caption of item 2 and does nothing
// without flag 1. Item numbers do not follow the flags: flag 5 adds item 7 and flag 6 adds item 6.
int32_t ShowMessageMenu(QWidget *owner, const QPoint &screenPoint,
                        const std::array<uint8_t, 8> &flags)
{
    const auto any = [&flags](int from, int to) {
        for (int i = from; i <= to; ++i) {
            if (flags[i] != 0)
                return true;
        }
        return false;
    };
    QMenu menu(owner);
    if (flags[1] != 0) {
        AddItem(menu, 1, 230);
        AddItem(menu, 2, flags[0] != 0 ? 360 : 359);
        // Separators depend on what really stands on both sides. With flags 1 and 6 alone this
        // test fails and the one before item 6 adds the single line needed.
        if (any(2, 5))
            menu.addSeparator();
    }
    if (flags[2] != 0)
        AddItem(menu, 3, 231);
    if (flags[3] != 0)
        AddItem(menu, 4, WithEllipsis(232));
    if (flags[4] != 0)
        AddItem(menu, 5, 228);
    if (flags[5] != 0)
        AddItem(menu, 7, 233);
    if (flags[6] != 0) {
        if (any(1, 5))
            menu.addSeparator();
        AddItem(menu, 6, 373);
    }
    if (flags[7] != 0) {
        // With flag 7 alone nothing precedes item 8, so the menu does not open with a separator.
        if (any(1, 6))
            menu.addSeparator();
        AddItem(menu, 8, 234);
    }
    return RunMenu(menu, screenPoint, false);
}

int32_t ShowCopyMenu(QWidget *owner, const QPoint &screenPoint)
{
    QMenu menu(owner);
    AddItem(menu, 1, 226);
    return RunMenu(menu, screenPoint, false);
}
