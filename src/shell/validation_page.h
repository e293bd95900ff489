#pragma once

#include "client/auth_vk.h"
#include "controls/mirn_panel.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>

class TMirnButton;
class TMirnEdit;

// One page of the service's security check, drawn from what was read off the web page: the
// service's message, up to two rows of explanation and a box for the missing digits of the
// account's phone number between its known parts, with a confirm button and a link that leaves
// the check (on pages without a form, that link is the button). The page sends the next request
// itself; its answer comes back to the sign-in helper, which makes a new page.
class TfrmValid : public TMirnPanel
{
public:
    // The digits box is never narrower or wider than these (px at 96 DPI): a page may ask for
    // any width, and the box has to stay inside the window.
    static constexpr int32_t kMinFieldWidth = 10;
    static constexpr int32_t kMaxFieldWidth = 400;
    static constexpr int32_t kDefaultFieldWidth = 75;
    static constexpr int32_t kMaxColumnWidth = 618;

    explicit TfrmValid(QWidget *parent);

    TMirnPanel *PanelValidHead;
    TMirnPanel *PanelValidBody;
    TMirnEdit *EditNums;
    TMirnButton *BtnConfirm;

    bool LinkOnly = false;
    QImage Logo;
    bool LinkHot = false;
    QString LinkText;
    bool HasMessage = false;
    QString TitleText;
    TValidateParams Params;
    // The page named an address off the service's https hosts: nothing was sent.
    std::function<void()> OnAddressRefused;

    void ApplySkin();
    void LoadTexts();
    void Refresh();
    void SetBusy(bool busy);
    uint32_t WantedSize() const;

    void BtnConfirmClick();
    // The width the page asks for its digits input, as the box will use it (96 DPI).
    static int32_t FieldWidthOf(int32_t asked);
    // The column of a panel this wide: at most 618 px (scaled), centred.
    static QRect ColumnOf(int32_t panelWidth, int32_t top, int32_t height);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void ApplyKind();
    void FitEdit();
    void FitButton();
    void UpdateHeadHeight();
    int32_t MeasureContent(Canvas *canvas) const;
    void PaintHead(Canvas &canvas);
    void PaintBody(Canvas &canvas);
    QRect LinkRect() const;
    bool HitLink(QPoint pt) const;
    void Leave();
    void Refused();

    int32_t lastHeadWidth_ = -1;
};
