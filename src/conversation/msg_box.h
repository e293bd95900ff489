#pragma once

#include "controls/velto_viewer.h"
#include "platform/colors.h"
#include "conversation/conversation_areas.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>

class TEventHook;
class TMirnButton;
class TMirnCheckBox;
class TMirnPanel;

// What one kind of box shows.
struct TMsgBoxInfo {
    QString Title;
    // A TAB separates a second part, drawn in the secondary colour.
    QString Text;
    // Added to the text's drawing flags: DT_CENTER or DT_LEFT.
    uint32_t TextFormat = 0;
    bool OkVisible = false;
    bool CancelVisible = false;
    bool CheckVisible = false;
    QString OkCaption;
    QString CancelCaption;
    QString CheckCaption;
};

// One paragraph of the box's text list.
struct TDataText : TNodeData {
    QString Text;
    // Pixel height of the font, as a positive number.
    int32_t FontHeight = 0;
    TColor Color = 0;
};

// The program's questions and notices inside the main window: the window's content is captured,
// darkened and faded in behind a centred box with a title, a scrolling text, one or two buttons
// and maybe a check box. A caller puts the text into VeltoWork.MsgBoxText and sends
// AM_SHOWMSGBOX with the kind (1 forward target, 2 connection details, 3 certificate warning,
// 4 delete messages, 5 delete a conversation, 6 leave a chat, 7 About, 8 switch account,
// 9 share); the answers come back as AM_MSGBOXCONFIRMED, or AC_CERTIFICATEANSWER to the
// controller for the certificate warning.
class TMsgBoxHelper : public TMsgBoxArea
{
public:
    static constexpr uint8_t kFullAlpha = 70;
    static constexpr uint8_t kAlphaStep = 7;
    static constexpr uint32_t kFadeInterval = 14;

    TMsgBoxHelper(TMirnPanel *panelMsgBox, TMirnPanel *panelContainer, TMirnButton *btnOk,
                  TMirnButton *btnCancel, TMirnCheckBox *checkBox);
    ~TMsgBoxHelper() override;
    TMsgBoxHelper(const TMsgBoxHelper &) = delete;
    TMsgBoxHelper &operator=(const TMsgBoxHelper &) = delete;

    void ApplySkin() override;
    void Show(int32_t kind) override;
    void Close() override;
    void Cancel() override;
    void AlignToChat() override;

    void OkClick();
    void Layout();
    void FadeTick();

    // The box's rectangle in the panel for the kind shown.
    QRect BoxRect() const;
    int32_t ShownKind() const { return Kind; }
    uint8_t FadeAlpha() const { return Alpha; }
    bool IsFadingOut() const { return FadingOut; }
    const TMsgBoxInfo &ShownInfo() const { return Info; }
    TVeltoViewer *TextList() const { return Lines; }
    // The darkened picture of the window's content behind the box.
    const QImage &BackdropImage() const { return Backdrop; }

    // The About box's text.
    static QString AboutText();

private:
    void StartFade(bool out);
    void StopFade();
    void PrepareBackdrop();
    void Paint(Canvas &canvas);
    void PanelMouseDown(const QPoint &point);
    void AnswerCancel();
    void DrawLine(const TVTPaintInfo &info);
    int32_t MeasureLine(const TDataText &line);
    void UpdateLineHeights();
    void AddLine(const QString &text, TColor color);

    uint8_t Alpha = 0;
    QImage Backdrop;
    QPointer<TMirnButton> BtnMsgBoxCancel;
    QPointer<TMirnButton> BtnMsgBoxOK;
    QPointer<TMirnCheckBox> CheckMsgBox;
    bool FadingOut = false;
    QPointer<TVeltoViewer> Lines;
    TMsgBoxInfo Info;
    int32_t Kind = 0;
    QPointer<TMirnPanel> PanelMsgBox;
    QPointer<TMirnPanel> PanelContainer;
    int64_t FadeTimer = 0;
    bool Capturing = false;
    QPointer<TEventHook> PanelHook;
};
