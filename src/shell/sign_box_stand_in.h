#pragma once

#include "shell/main_window_areas.h"

#include <QPointer>
#include <QWidget>

// The window's sign box while the notice pages themselves are not built: it shows and hides the
// panel that the sign-in pages cover, and each page goes at once where its button would lead.
// The offers to sign in (after a start without an account, a failed sign-in, an ended session or
// an ended validation) open the login page, the validation offer opens the validation page, and
// the offer to join the community is declined, so the session goes on. What a notice would say
// is not shown.
class TSignBoxStandIn : public TSignBoxArea
{
public:
    explicit TSignBoxStandIn(QWidget *panel);

    void Show(int32_t page) override;
    void Hide() override;
    // There are no buttons to show or enable.
    void ShowButtons(bool) override {}
    void SetButtonsEnabled(bool) override {}

private:
    QPointer<QWidget> Panel;
};
