#include "controls/file_dialogs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QListView>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>

namespace
{

// What the chooser showed once its folder was read: how wide each column and the side bar are,
// against what their texts need.
struct Columns {
    bool Seen = false;
    std::vector<std::pair<int, int>> Sections; // width, needed: size, type, date
    std::pair<int, int> Places{0, 0};          // the side bar's room, needed
};

// The program's own chooser (no desktop portal here) over a folder of files: each column
// of its list and its side of places is as wide as its texts, so that a date, a size, a type or
// a place reads whole, not ended with an ellipsis.
TEST(FileDialogs, TheChoosersColumnsAndPlacesReadWhole)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // More than the list shows at once: its bar takes its room.
    constexpr int kFiles = 40;
    for (int i = 0; i < kFiles; ++i) {
        const QString name = i % 2 == 0 ? QStringLiteral("notes of the reading circle %1.txt")
                                        : QStringLiteral("holiday %1.png");
        QFile file(QDir(folder.path()).filePath(name.arg(i)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(123456, 'x'));
    }
    Columns columns;
    QElapsedTimer waited;
    waited.start();
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return;
        // The user goes to the folder (the chooser may open in the one chosen last).
        if (QDir(dialog->directory()) != QDir(folder.path())) {
            dialog->setDirectory(folder.path());
            return;
        }
        auto *view = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
        auto *places = dialog->findChild<QListView *>(QStringLiteral("sidebar"));
        if (view == nullptr || view->model() == nullptr || places == nullptr)
            return;
        columns.Seen = view->model()->rowCount(view->rootIndex()) == kFiles;
        columns.Sections.clear();
        for (int i = 1; i <= 3; ++i)
            columns.Sections.emplace_back(
                view->header()->sectionSize(i),
                static_cast<QAbstractItemView *>(view)->sizeHintForColumn(i));
        columns.Places = {places->viewport()->width(), places->sizeHintForColumn(0)};
        const bool whole = std::all_of(columns.Sections.begin(), columns.Sections.end(),
                                       [](const auto &s) { return s.first >= s.second; }) &&
                           columns.Places.first >= columns.Places.second;
        // The folder is read, and what the chooser does then is waited for.
        if ((!columns.Seen || !whole) && waited.elapsed() < 10000)
            return;
        dialog->reject();
    });
    watch.start(20);
    EXPECT_TRUE(
        AskOpenFileNames(nullptr, QStringLiteral("Attach files"), QString(), true).isEmpty());
    watch.stop();

    ASSERT_TRUE(columns.Seen) << "the chooser did not show its folder";
    const char *names[] = {"size", "type", "date"};
    for (size_t i = 0; i < columns.Sections.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_GE(columns.Sections[i].first, columns.Sections[i].second);
    }
    EXPECT_GE(columns.Places.first, columns.Places.second) << "the places";
}

} // namespace
