#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// The program's file choosers: the desktop's own where its portal offers one, else the toolkit's
// chooser laid out at 96 DPI and scaled to the program's, as the program's own windows are. Each
// waits for the user, modal to Parent's window. Filters as the toolkit writes them.

// The files chosen to open; empty when the user cancelled.
QStringList AskOpenFileNames(QWidget *parent, const QString &title, const QString &filter,
                             bool multiple);
// The name chosen to save under, Name offered first; empty when the user cancelled.
QString AskSaveFileName(QWidget *parent, const QString &title, const QString &name,
                        const QString &filter);
