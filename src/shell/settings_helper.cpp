/*
 * Builds the settings window on demand, centres it on a given x and lets it go later through the
 * event loop.
 */
#include "shell/settings_helper.h"

#include "platform/window_placement.h"
#include "shell/settings_window.h"

TSettingsHelper::~TSettingsHelper()
{
    FreeForm();
}

void TSettingsHelper::CreateForm()
{
    Form_ = new TfrmSettings();
    Form_->ApplyTexts();
    Form_->SetGalleryBackImage();
    Form_->LoadControls();
}

void TSettingsHelper::ShowAt(const QPoint &at)
{
    if (!Form_)
        CreateForm();
    Form_->move(at.x() - Form_->frameGeometry().width() / 2, at.y());
    ShowFormInWorkArea(Form_, false, false);
}

void TSettingsHelper::BringFormToFront()
{
    if (Form_ && Form_->isVisible()) {
        Form_->raise();
        Form_->activateWindow();
    }
}

void TSettingsHelper::FreeForm()
{
    if (!Form_)
        return;
    Form_->hide();
    Form_->deleteLater();
    // Cleared at once, so a ShowAt before the deferred deletion builds a new window instead of
    // reviving the old one.
    Form_ = nullptr;
}

void TSettingsHelper::UpdateSwitchButton()
{
    if (Form_)
        Form_->UpdateSwitchButton();
}
