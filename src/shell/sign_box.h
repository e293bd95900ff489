#pragma once

#include "shell/main_window_areas.h"

#include <QPointer>
#include <QRect>
#include <QString>

#include <cstdint>

class Canvas;
class TMirnButton;
class TMirnPanel;

// What one page of the sign box shows.
struct TSignBoxInfo {
    QString Title;
    // A TAB separates the detail part, drawn smaller below the main part.
    QString Text;
    // Added to the text's drawing flags: DT_CENTER or DT_LEFT.
    uint32_t TextFormat = 0;
    bool OkVisible = false;
    bool CancelVisible = false;
    QString OkCaption;
    QString CancelCaption;
    int32_t Page = 0;
};

// The notice over the right-hand part of the window while no session runs: a title, a text with
// an optional detail line and one or two buttons that lead into the sign-in pages or end the
// notice. Pages: 1 sign in, 2 sign-in failed, 3 session not valid, 5 validation needed,
// 6 validation ended, 7 the offer to join the program's community. The sign-in pages cover the
// same panel; while one shows the notice hides its own content.
class TSignBoxHelper : public TSignBoxArea
{
public:
    TSignBoxHelper(TMirnPanel *panel, TMirnButton *btnOk, TMirnButton *btnCancel);
    ~TSignBoxHelper() override;
    TSignBoxHelper(const TSignBoxHelper &) = delete;
    TSignBoxHelper &operator=(const TSignBoxHelper &) = delete;

    void Show(int32_t page) override;
    void Hide() override;
    void ShowButtons(bool show) override;
    void SetButtonsEnabled(bool enabled) override;

    void OkClick();
    void CancelClick();
    void Layout();

    const TSignBoxInfo &ShownInfo() const { return Info; }
    bool IsContentShown() const { return ContentShown; }
    // Where the title and the text go.
    QRect TextBox() const;

private:
    void Paint(Canvas &canvas);
    // The main part and the detail part of the text.
    std::pair<QString, QString> TextParts() const;

    QPointer<TMirnButton> BtnSignCancel;
    QPointer<TMirnButton> BtnSignOK;
    QPointer<TMirnPanel> PanelSignBox;
    bool ContentShown = false;
    TSignBoxInfo Info;
};
