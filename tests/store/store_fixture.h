#pragma once

#include "foundation/paths.h"
#include "store/base_sql.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <thread>

// While it lives, no transaction of the store is kept: each commit is refused, or another
// connection of the file holds the write lock, so that none begins.
class RefusedTransactions
{
public:
    enum class TWay { Commit, Begin };

    RefusedTransactions(TBaseSQL &base, TWay way) : base_(base)
    {
        if (way == TWay::Commit) {
            sqlite3_commit_hook(
                base_.Connection.handle(), [](void *) { return 1; }, nullptr);
            return;
        }
        other_ = std::make_unique<TBaseSQL>(QFileInfo(base_.DatabasePath()).path());
        EXPECT_TRUE(other_->OpenBase() && other_->Connection.beginWrite());
        // The store would wait a second for the lock first.
        sqlite3_busy_timeout(base_.Connection.handle(), 1);
    }
    ~RefusedTransactions()
    {
        sqlite3_commit_hook(base_.Connection.handle(), nullptr, nullptr);
        sqlite3_busy_timeout(base_.Connection.handle(), SqlConnection::kBusyWaitMs);
    }
    RefusedTransactions(const RefusedTransactions &) = delete;
    RefusedTransactions &operator=(const RefusedTransactions &) = delete;

private:
    TBaseSQL &base_;
    std::unique_ptr<TBaseSQL> other_;
};

// A store in a temporary folder; the day's log goes to a temporary profile as well, where the
// tests read the lines the store wrote.
class StoreFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        savedDataHome_ = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", home_.filePath("data").toLocal8Bit());
        ASSERT_TRUE(QDir().mkpath(folder()));
    }

    void TearDown() override
    {
        base.reset();
        if (savedDataHome_.isEmpty())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", savedDataHome_);
    }

    QString folder() const { return home_.filePath("store"); }
    QString dbPath() const { return folder() + "/profile.tdb"; }

    // The files of the store's folder as they are now, for putFiles to put back.
    QMap<QString, QByteArray> folderFiles() const
    {
        QMap<QString, QByteArray> files;
        const QDir dir(folder());
        for (const QString &name : dir.entryList(QDir::Files)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                files[name] = file.readAll();
        }
        return files;
    }
    // Empties the store's folder and writes files into it; false when any step failed.
    bool putFiles(const QMap<QString, QByteArray> &files) const
    {
        const QDir dir(folder());
        bool put = true;
        for (const QString &name : dir.entryList(QDir::Files))
            put = QFile::remove(dir.filePath(name)) && put;
        for (auto file = files.cbegin(); file != files.cend(); ++file) {
            QFile out(dir.filePath(file.key()));
            put = out.open(QIODevice::WriteOnly) &&
                  out.write(file.value()) == file.value().size() && put;
        }
        return put;
    }

    // A fresh store object on the folder, opened.
    bool reopen()
    {
        base.reset();
        base = std::make_unique<TBaseSQL>(folder());
        return base->OpenBase();
    }

    // Waits until the tables the open makes anew on a thread of their own are in the file.
    bool derivedTablesMade()
    {
        for (int i = 0; i < 60000 && !base->DerivedTablesReady(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return base->DerivedTablesReady();
    }

    QString logText() const
    {
        QFile file(GetLogFileName());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    qsizetype logLines(const QString &part) const { return logText().count(part); }

    int64_t scalar(const QString &sql)
    {
        SqlQuery q(base->Connection);
        return q.open(sql) && !q.eof() ? q.int64At(0) : -1;
    }

    QString text(const QString &sql)
    {
        SqlQuery q(base->Connection);
        return q.open(sql) && !q.eof() ? q.textAt(0) : QString("<no row>");
    }

    std::unique_ptr<TBaseSQL> base;

private:
    QTemporaryDir home_;
    QByteArray savedDataHome_;
};
