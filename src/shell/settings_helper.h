#pragma once

#include "shell/main_window_areas.h"
#include "shell/settings_window.h"

#include <QPointer>

// The main window's hold on the settings window: made on first use, placed over the chat area,
// kept above other windows and freed when it closed, so that each opening reads the options
// afresh.
class TSettingsHelper : public TSettingsArea
{
public:
    TSettingsHelper() = default;
    ~TSettingsHelper() override;
    TSettingsHelper(const TSettingsHelper &) = delete;
    TSettingsHelper &operator=(const TSettingsHelper &) = delete;

    void FreeForm() override;
    void ShowAt(const QPoint &at) override;
    void UpdateSwitchButton() override;
    void BringFormToFront() override;

    TfrmSettings *Form() const { return Form_; }

private:
    void CreateForm();

    // Freed later, not at once: the window may be inside one of its own handlers or dialogs.
    QPointer<TfrmSettings> Form_;
};
