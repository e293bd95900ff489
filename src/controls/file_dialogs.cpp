#include "controls/file_dialogs.h"

#include "platform/dpi_scale.h"
#include "platform/portal_file_chooser.h"

#include <QDBusConnection>
#include <QFileDialog>
#include <QPointer>

namespace
{

// The toolkit's chooser at 96 DPI.
constexpr int kWidth96 = 624;
constexpr int kHeight96 = 412;

// The toolkit sizes its chooser by its fonts, which grow with the DPI, and by lengths of its own,
// which do not: the chooser is given its 96-DPI size scaled, never less than its parts need.
QStringList RunOwnChooser(QWidget *parent, const TFileChoice &choice)
{
    QPointer<QFileDialog> dialog =
        new QFileDialog(parent, choice.Title, choice.CurrentName, choice.Filter);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    if (choice.Save) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
    } else {
        dialog->setFileMode(choice.Multiple ? QFileDialog::ExistingFiles
                                            : QFileDialog::ExistingFile);
    }
    dialog->resize(
        QSize(ScaleByDpi(kWidth96), ScaleByDpi(kHeight96)).expandedTo(dialog->minimumSizeHint()));
    // The window it belongs to may go while it waits (the program quit from the tray), and the
    // chooser with it.
    const bool chosen = dialog->exec() == QDialog::Accepted;
    QStringList files;
    if (dialog && chosen)
        files = dialog->selectedFiles();
    delete dialog.data();
    return files;
}

QStringList Ask(QWidget *parent, const TFileChoice &choice)
{
    TPortalFileChooser portal(QDBusConnection::sessionBus());
    if (const std::optional<QStringList> files = portal.Ask(parent, choice))
        return *files;
    return RunOwnChooser(parent, choice);
}

} // namespace

QStringList AskOpenFileNames(QWidget *parent, const QString &title, const QString &filter,
                             bool multiple)
{
    TFileChoice choice;
    choice.Title = title;
    choice.Filter = filter;
    choice.Multiple = multiple;
    return Ask(parent, choice);
}

QString AskSaveFileName(QWidget *parent, const QString &title, const QString &name,
                        const QString &filter)
{
    TFileChoice choice;
    choice.Title = title;
    choice.Filter = filter;
    choice.Save = true;
    choice.CurrentName = name;
    const QStringList files = Ask(parent, choice);
    return files.isEmpty() ? QString() : files.constFirst();
}
