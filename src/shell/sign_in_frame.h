#pragma once

#include "controls/mirn_panel.h"

#include <QFont>
#include <QImage>
#include <QString>

#include <cstdint>

class Canvas;
class QEvent;

// The service's web addresses the sign-in pages open in the browser, besides kSiteRoot.
inline constexpr char kSignUpPage[] = "http://vk.com/join?reg=1";
inline constexpr char kRestorePage[] = "https://vk.com/restore";

// The logo of the sign-in pages for the screen's DPI step from ui.dll: the second logo when the
// request language is one of the service's home languages. Null when the library lacks it.
QImage LoadSignInLogo();

// The connection indicator's spinner, while a request of a page is on its way.
void ShowWorking();

// Paints a text that may hold bold markers (U+0001) with the message renderer, in the canvas's
// font face at Size px; with measure set nothing is drawn and the text's bounds are returned.
QRect DrawMarkedText(Canvas &canvas, const QRect &rect, const QString &text, int32_t size,
                     uint8_t flags);

// The font of the sign-in pages at Size px (96 DPI).
QFont SignInFont(int32_t size, bool bold, bool underline = false);

// The frame that the login page and the code page share: a head with the logo band (logo and a
// white link), the title band and, while an error is shown, the error band; a body below it. The
// pages place their own controls in the body and paint their own body texts. Sizes are those of
// the design at 96 DPI, scaled as the page is created.
class TSignInPage : public TMirnPanel
{
public:
    explicit TSignInPage(QWidget *parent);

    TMirnPanel *Head;
    TMirnPanel *Body;
    QImage Logo;
    bool LogoHot = false;
    bool HeadLinkHot = false;
    QString HeadLinkText;
    bool ErrorShown = false;
    QString ErrorText;

    // Band colours, the logo and the head's height.
    void ApplyFrameSkin();
    void UpdateHeadHeight();
    int32_t ErrorBandHeight() const;
    void ClearError();
    // Text, or none: the error band shows the text, or goes.
    void SetError(const QString &text);
    // Height in the high 16 bits, width in the low 16 bits, the form of AM_SIGNBOXRESIZE.
    uint32_t PackSize(int32_t height) const;

    QRect LogoRect() const;
    QRect HeadLinkRect() const;
    // Whether the main window shows: only then do the pages move the focus.
    bool WindowVisible() const;
    // Sets a hot flag; a change repaints the panel and switches its cursor.
    static void SetHot(bool &flag, bool value, QWidget *panel);
    // Where a body link stands: centred in the body, Gap below the control above it.
    QRect BodyLinkRect(const QString &text, const QWidget *above, int32_t gap) const;

protected:
    // The title line: its format (text with an optional "%s") and the bold part put in its place.
    virtual void TitleParts(QString &format, QString &boldPart) const = 0;
    // Whether the head link answers the mouse now.
    virtual bool HeadLinkEnabled() const { return true; }
    virtual void HeadLinkClicked() = 0;
    // The body's mouse, in body coordinates.
    virtual void BodyMouseMove(QPoint) {}
    virtual void BodyMouseLeave() {}
    virtual void BodyMouseUp(QPoint) {}

    bool eventFilter(QObject *watched, QEvent *event) override;
    // Clears both head hot states, as for a mouse far away.
    void ClearHeadHot();
    // A label above a box of the body, its text ending 8 px above the box.
    void PaintBoxLabel(Canvas &canvas, const QString &text, const QWidget *box);
    void PaintBodyLink(Canvas &canvas, const QString &text, const QRect &rect, bool hot);

private:
    void PaintHead(Canvas &canvas);
    void UpdateHeadHot(QPoint pt);
};
