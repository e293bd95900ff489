#pragma once

#include "foundation/paths.h"
#include "store/base_sql.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <thread>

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
