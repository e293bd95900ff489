#pragma once

#include "support/area_fixture.h"

#include "shell/settings_helper.h"
#include "shell/settings_window.h"
#include "store/velto_opts.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace torva::test
{

// The settings window as the main window opens it, on the program's core: options, texts and
// skin are the program's own, what the window posts reaches the test main window, and its
// dialogs answer from the test (a file to choose, message texts recorded) instead of waiting.
// Backgrounds go to folders of the test's own.
class SettingsFixture : public AreaFixture
{
protected:
    void SetUp() override
    {
        AreaFixture::SetUp();
        SetSettingsDialogs(
            [this](QWidget *, const QString &title, const QString &) {
                fileTitles.push_back(title);
                return nextFile;
            },
            [this](QWidget *, const QString &text) { informed.push_back(text); });
        // What the program's start-up posted is not the window's.
        QCoreApplication::processEvents();
        VeltoOpts->ClearChanged();
        TakeToMain();
    }

    void TearDown() override
    {
        helper.reset();
        FreeLater();
        SetSettingsDialogs({}, {});
        AreaFixture::TearDown();
    }

    TfrmSettings &Open(const QPoint &at = QPoint(550, 150))
    {
        helper->ShowAt(at);
        TfrmSettings &w = *helper->Form();
        w.BackgroundsDir = backgrounds.filePath(QStringLiteral("BG"));
        w.ProfileBackgroundsDir = profile.filePath(QStringLiteral("BG"));
        QDir().mkpath(w.BackgroundsDir);
        return w;
    }

    static void FreeLater() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // What the window posted to the main window since the last look.
    TMessages Posted()
    {
        QCoreApplication::processEvents();
        return TakeToMain();
    }

    std::unique_ptr<TSettingsHelper> helper = std::make_unique<TSettingsHelper>();
    QTemporaryDir backgrounds;
    QTemporaryDir profile;
    QString nextFile;
    std::vector<QString> fileTitles;
    std::vector<QString> informed;
};

} // namespace torva::test
