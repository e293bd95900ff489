#pragma once

#include <QString>

// The program's desktop entry: the desktop names and groups the program's notifications and its
// dock button by it, and starts the program from it when a notification is clicked after the
// program ended. One entry per program folder, named after the folder's application id, so that
// copies in other folders keep their own. Its icon is the program's, installed in each size into
// the user's icon theme under the same id. Kept in order at every start; the installer's clean
// switch removes the entry and the icons.

// $XDG_DATA_HOME/applications/<application id>.desktop; empty without an application id.
QString ToastShortcutPath();

// The entry's whole text for the program at ExePath.
QString ToastShortcutText(const QString &exePath);

// True when a correct entry exists at the end: one that differs is written anew (atomically), a
// correct one is left untouched. False for a program path that a desktop entry can't carry.
bool CreateToastShortcut(const QString &exePath);

// Removes the entry and its icons; nothing to do when there are none.
void UnregisterToasts();
