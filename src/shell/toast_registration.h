#pragma once

#include <QString>

// The program's desktop entry: the desktop names and groups the program's notifications and its
// dock button by it, and starts the program from it when a notification is clicked after the
// program ended. One entry per program folder, named after the folder's application id, so that
// copies in other folders keep their own. Kept in order at every start; the installer's clean
// switch removes it.

// $XDG_DATA_HOME/applications/<application id>.desktop; empty without an application id.
QString ToastShortcutPath();

// The entry's whole text for the program at ExePath.
QString ToastShortcutText(const QString &exePath);

// True when a correct entry exists at the end: one that differs is written anew (atomically), a
// correct one is left untouched. False for a program path that a desktop entry can't carry.
bool CreateToastShortcut(const QString &exePath);

// Removes the entry; nothing to do when there is none.
void UnregisterToasts();
