#include "controls/file_dialogs.h"

#include "platform/dpi_scale.h"
#include "platform/portal_file_chooser.h"

#include <QDBusConnection>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QListView>
#include <QPointer>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

namespace
{

// The toolkit's chooser at 96 DPI.
constexpr int kWidth96 = 624;
constexpr int kHeight96 = 412;

// The toolkit gives the columns of the chooser's list and its side of places widths of its own,
// measured on sample texts shorter than a date, a size or a type as the desktop writes them, and
// not following the font the program's DPI gives them: each column and the places are made as
// wide as what they show once the folder is read, the names taking what is left.
void FitColumns(QFileDialog *dialog)
{
    if (auto *places = dialog->findChild<QListView *>(QStringLiteral("sidebar"))) {
        if (auto *splitter = dialog->findChild<QSplitter *>(QStringLiteral("splitter"))) {
            QList<int> sizes = splitter->sizes();
            // Its texts, and what its frame and bars take besides.
            const int needed =
                places->sizeHintForColumn(0) + places->width() - places->viewport()->width();
            if (sizes.size() == 2 && needed > sizes[0] && sizes[0] + sizes[1] > needed) {
                sizes[1] -= needed - sizes[0];
                sizes[0] = needed;
                splitter->setSizes(sizes);
            }
        }
    }
    auto *view = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
    if (view == nullptr || view->model() == nullptr)
        return;
    QHeaderView *header = view->header();
    // The list's bar may come with more files, and take its width from the last column.
    int rest = view->viewport()->width();
    if (!view->verticalScrollBar()->isVisible())
        rest -= view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
    for (int i = 1; i < header->count(); ++i) {
        if (header->isSectionHidden(i))
            continue;
        const int needed = std::max(static_cast<QAbstractItemView *>(view)->sizeHintForColumn(i),
                                    header->sectionSizeHint(i));
        header->resizeSection(i, needed);
        rest -= needed;
    }
    header->resizeSection(0, std::max(rest, header->sectionSizeHint(0)));
}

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
    QDialog *shown = dialog;
    if (auto *model = dialog->findChild<QFileSystemModel *>()) {
        QObject::connect(model, &QFileSystemModel::directoryLoaded, dialog, [shown] {
            QTimer::singleShot(0, shown,
                               [shown] { FitColumns(static_cast<QFileDialog *>(shown)); });
        });
    }
    QTimer::singleShot(0, dialog, [shown] { FitColumns(static_cast<QFileDialog *>(shown)); });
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
