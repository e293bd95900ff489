/*
 * Shows one question or notice at a time over a darkened picture of the window's content. Show
 * takes the look from a table by the box's number, sets Kind and VeltoWork.MsgBoxKind, lays the
 * box out and starts the fade-in. A button or a press outside the box leads to an answer and to
 * AM_CLOSEMSGBOX; Close starts the fade-out and sets both kinds back to 0. Alpha is the darkness
 * of the picture, which is made anew at each step of a fade. The order of answering and closing
 * matters, because the answers depend on the kind that Close resets.
 */
#include "conversation/msg_box.h"

#include "client/attach_man.h"
#include "client/exchanger.h"
#include "controls/event_hook.h"
#include "controls/mirn_button.h"
#include "controls/mirn_check_box.h"
#include "controls/mirn_panel.h"
#include "controls/own_scroll_bar.h"
#include "controls/paint_helpers.h"
#include "controls/skin.h"
#include "foundation/identity.h"
#include "foundation/lang_strings.h"
#include "foundation/message_bus.h"
#include "foundation/timers.h"
#include "foundation/work_record.h"
#include "platform/default_font.h"
#include "platform/dpi_scale.h"
#include "store/velto_opts.h"

#include <QDate>
#include <QMouseEvent>
#include <QPainter>

namespace
{

constexpr int32_t kButtonWidth = 250;

// The look of one kind of box.
struct TKindRow {
    int32_t Width;
    int32_t Height;
    uint16_t Title; // 0: none; kProductTitle: the product's name
    bool LeftAligned;
    uint16_t Ok;
    uint16_t Cancel; // 0: no Cancel button
    uint16_t Check;  // 0: no check box
    int32_t OkWidth; // the Cancel button and the check box are as wide
    bool AboutText;  // the About text instead of the caller's
};

constexpr uint16_t kProductTitle = 0xFFFF;

// A box's number is its position here, counted from 1. The same numbers are used in HasTitle,
// BoxRect, Layout, OkClick and AnswerCancel, so a new kind goes at the end; one put in between
// would shift the meaning of all those after it.
constexpr TKindRow kKinds[] = {
    {340, 200, 0, false, 123, 0, 0, kButtonWidth, false},           // 1 forward target
    {480, 440, 107, true, 122, 0, 0, kButtonWidth, false},          // 2 connection details
    {480, 440, 107, true, 324, 325, 0, 350, false},                 // 3 certificate warning
    {400, 230, 0, false, 250, 123, 0, kButtonWidth, false},         // 4 delete messages
    {430, 250, 0, false, 250, 123, 0, kButtonWidth, false},         // 5 delete a conversation
    {430, 250, 0, false, 250, 123, 0, kButtonWidth, false},         // 6 leave a chat
    {340, 280, kProductTitle, true, 122, 0, 0, kButtonWidth, true}, // 7 About
    {430, 274, 0, false, 250, 123, 332, kButtonWidth, false},       // 8 switch account
    {450, 300, 0, false, 250, 123, 0, kButtonWidth, false},         // 9 share
};

const TKindRow *KindRow(int32_t kind)
{
    // Kind 9 gives the last row; 0, negative numbers and 10 give null.
    return kind >= 1 && kind <= int32_t(std::size(kKinds)) ? &kKinds[kind - 1] : nullptr;
}

QString Text(uint16_t id)
{
    return LangMan ? LangMan->GetString(id) : QString();
}

// These are the kinds with a title in the table. A title given to another kind would be neither
// drawn nor given room until its number is added here.
bool HasTitle(int32_t kind)
{
    return kind == 2 || kind == 3 || kind == 7;
}

} // namespace

TMsgBoxHelper::TMsgBoxHelper(TMirnPanel *panelMsgBox, TMirnPanel *panelContainer,
                             TMirnButton *btnOk, TMirnButton *btnCancel, TMirnCheckBox *checkBox)
    : BtnMsgBoxCancel(btnCancel), BtnMsgBoxOK(btnOk), CheckMsgBox(checkBox),
      PanelMsgBox(panelMsgBox), PanelContainer(panelContainer)
{
    BtnMsgBoxOK->OnClick = [this](QObject *) { OkClick(); };
    BtnMsgBoxCancel->OnClick = [this](QObject *) { Cancel(); };
    PanelMsgBox->OnPaint = [this](TMirnCustomPanel *, Canvas &canvas) { Paint(canvas); };
    PanelHook = new TEventHook(PanelMsgBox, [this](QEvent *event) {
        // Qt reports the second of two quick presses as a double click, so both are handled as a
        // press.
        if (event->type() == QEvent::MouseButtonPress ||
            event->type() == QEvent::MouseButtonDblClick) {
            PanelMouseDown(static_cast<QMouseEvent *>(event)->position().toPoint());
            return true;
        }
        if (event->type() == QEvent::Resize)
            Layout();
        return false;
    });

    Lines = new TVeltoViewer(PanelMsgBox, true);
    Lines->SetBorder(false);
    Lines->setFocusPolicy(Qt::NoFocus);
    Lines->SetScrollBars(TScrollBarsKind::Vertical, true);
    Lines->Options = toHideFocusRect | toAlwaysHideSelection | toStaticBackground;
    Lines->NoFocusRect = true;
    Lines->NoSelectionRect = true;
    Lines->NodeDataFactory = [] { return std::make_unique<TDataText>(); };
    Lines->OnDrawNode = [this](TVeltoViewer *, const TVTPaintInfo &info) { DrawLine(info); };
    Lines->hide();

    // The timer is made once and left disabled; StartFade and StopFade switch it on and off.
    if (MultiTimers) {
        FadeTimer = MultiTimers->Add([this](TMultiTimers *) { FadeTick(); }, kFadeInterval);
        MultiTimers->Enable(FadeTimer, false);
    }
}

TMsgBoxHelper::~TMsgBoxHelper()
{
    // The timer's callback uses this object and its controls, so it goes before anything else is
    // taken down.
    if (MultiTimers && FadeTimer)
        MultiTimers->Remove(FadeTimer);
    if (Lines) {
        Lines->Clear();
        delete Lines;
    }
    // The buttons and the panel are not deleted here, so the callbacks that hold this object are
    // taken off them.
    if (BtnMsgBoxOK)
        BtnMsgBoxOK->OnClick = nullptr;
    if (BtnMsgBoxCancel)
        BtnMsgBoxCancel->OnClick = nullptr;
    if (PanelMsgBox) {
        PanelMsgBox->OnPaint = nullptr;
        delete PanelHook;
    }
}

void TMsgBoxHelper::ApplySkin()
{
    if (!MirnSkin || !Lines)
        return;
    Lines->Color = MirnSkin->MsgBoxBackground;
    if (TOwnScrollWnd *bars = Lines->OwnScrollWnd()) {
        bars->Look.TrackColor = MirnSkin->MsgBoxBackground;
        bars->Look.TrackHotColor = MirnSkin->MsgBoxBackground;
    }
    Lines->update();
}

QString TMsgBoxHelper::AboutText()
{
    const int year = QDate::currentDate().year();
    // The year is filled into this one literal before the parts are joined, so a percent sign in a
    // translated string is not touched.
    return Text(255) + QLatin1Char(' ') + VersionText(true, true) + QStringLiteral("\r\n\r\n") +
           QStringLiteral("Copyright \u00A9 2015-%1 the Torva Messenger developers").arg(year) +
           QStringLiteral("\r\n") + Text(256) + QLatin1Char('.');
}

void TMsgBoxHelper::AddLine(const QString &text, TColor color)
{
    TVirtualNode *node = Lines->AddChild();
    auto *line = TVeltoViewer::GetNodeData<TDataText>(node);
    line->Text = text;
    // Kept unscaled: MeasureLine and DrawLine both apply the DPI scale themselves, and have to
    // agree on it.
    line->FontHeight = 16;
    line->Color = color;
}

void TMsgBoxHelper::Show(int32_t kind)
{
    const TKindRow *row = KindRow(kind);
    // A kind that does not exist leaves whatever is shown as it is.
    if (!row || !PanelMsgBox)
        return;
    // The box shown now is replaced: its caller gets the answer a Cancel gives, or a certificate
    // warning would never be answered and a delete selection would wait for the next question.
    if (Kind != 0 && !FadingOut)
        AnswerCancel();

    // A box still fading out has its panel on screen. Stopping that fade keeps its last tick from
    // hiding the box that is about to be shown in the same panel.
    StopFade();
    Lines->Clear();
    CheckMsgBox->SetChecked(false);
    Info = TMsgBoxInfo();
    // AlignToChat may have moved the left edge for kind 1, so each box starts again from the full
    // width.
    TMargins margins = PanelMsgBox->Margins;
    margins.Left = 0;
    PanelMsgBox->SetMargins(margins);

    const int32_t okWidth = ScaleByDpi(row->OkWidth);
    BtnMsgBoxOK->resize(okWidth, BtnMsgBoxOK->height());
    BtnMsgBoxCancel->resize(okWidth, BtnMsgBoxCancel->height());

    if (row->Title == kProductTitle)
        Info.Title = QStringLiteral("Torva Messenger");
    else if (row->Title != 0)
        Info.Title = Text(row->Title);
    // Except for the About box, the caller has to put the text into VeltoWork before it calls
    // Show.
    Info.Text = row->AboutText ? AboutText() : VeltoWork.MsgBoxText;
    Info.TextFormat = row->LeftAligned ? DT_LEFT : DT_CENTER;
    Info.OkVisible = true;
    Info.OkCaption = Text(row->Ok);
    Info.CancelVisible = row->Cancel != 0;
    Info.CancelCaption = row->Cancel ? Text(row->Cancel) : QString();
    Info.CheckVisible = row->Check != 0;
    Info.CheckCaption = row->Check ? Text(row->Check) : QString();

    const TColor mainColor = MirnSkin ? MirnSkin->MsgBoxMainText : clBlack;
    const TColor secondColor = MirnSkin ? MirnSkin->MsgBoxSecondary : clBlack;
    // The first tab splits the text in two. "Delete?" and "This is final." with a tab between them
    // give a line in the main colour and, set off by a line break, one in the second colour. A tab
    // at the very end adds no second line.
    const qsizetype tab = Info.Text.indexOf(QLatin1Char('\t'));
    AddLine(tab < 0 ? Info.Text : Info.Text.left(tab), mainColor);
    if (tab >= 0 && tab + 1 < Info.Text.size())
        AddLine(QStringLiteral("\r\n") + Info.Text.mid(tab + 1), secondColor);

    // Both are set before the layout and the messages below: BoxRect and Paint go by Kind, while
    // AnswerCancel and the code that holds back overlays and read marks go by the shared one.
    VeltoWork.MsgBoxKind = kind;
    Kind = kind;

    BtnMsgBoxOK->SetCaption(Info.OkCaption);
    BtnMsgBoxOK->setVisible(Info.OkVisible);
    BtnMsgBoxCancel->SetCaption(Info.CancelCaption);
    BtnMsgBoxCancel->setVisible(Info.CancelVisible);
    CheckMsgBox->SetCaption(Info.CheckCaption);
    CheckMsgBox->setVisible(Info.CheckVisible);
    Lines->show();

    AlignToChat();
    // isHidden tells whether the panel itself was hidden, even while its window is not on screen;
    // isVisible would be false in both cases.
    if (!PanelMsgBox->isHidden()) {
        PanelMsgBox->update();
    } else {
        PanelMsgBox->show();
        PanelMsgBox->BringToFront();
        SendToMainWnd(AM_SIZEBOXTOFRONT, 0);
    }
    SendToMainWnd(AM_MSGBOXSHOWN, uint64_t(kind));
    // Needed even if the panel keeps its size: the kind, the captions and the visible buttons have
    // changed, and no resize event would come to lay them out.
    Layout();
    // Cancel takes the focus where there is one, so a key that presses the focused button does not
    // confirm the question.
    if (PanelMsgBox->window()->isVisible()) {
        if (BtnMsgBoxCancel->isVisible() && BtnMsgBoxCancel->isEnabled())
            BtnMsgBoxCancel->setFocus(Qt::OtherFocusReason);
        else if (BtnMsgBoxOK->isVisible() && BtnMsgBoxOK->isEnabled())
            BtnMsgBoxOK->setFocus(Qt::OtherFocusReason);
    }
    StartFade(false);
}

// Centres the box in the panel; with no kind set, the size is 480 by 440. Unscaled, a box 430 wide
// in a panel of 1000 starts at (1000 - 430) / 2 = 285.
QRect TMsgBoxHelper::BoxRect() const
{
    const TKindRow *row = KindRow(Kind);
    const bool own = row && Kind != 2 && Kind != 3;
    const QSize size(ScaleByDpi(own ? row->Width : 480), ScaleByDpi(own ? row->Height : 440));
    const QRect client = PanelMsgBox ? PanelMsgBox->rect() : QRect();
    return QRect(client.left() + (client.width() - size.width()) / 2,
                 client.top() + (client.height() - size.height()) / 2, size.width(), size.height());
}

void TMsgBoxHelper::AlignToChat()
{
    if (Kind != 1 || !PanelMsgBox || !PanelContainer)
        return;
    // The conversation list stays usable beside the box, to choose the forward's target.
    TMargins margins = PanelMsgBox->Margins;
    margins.Left =
        (VeltoOpts ? VeltoOpts->Opts.MainSplitLeft.Value : 0) + PanelContainer->Padding().Left;
    PanelMsgBox->SetMargins(margins);
}

void TMsgBoxHelper::Layout()
{
    if (!PanelMsgBox || !Lines)
        return;
    const QRect box = BoxRect();
    // The buttons are placed from the bottom up and the text gets the room that is left. QRect's
    // bottom is the last row inside, hence the + 1. Unscaled, with a lower edge at 330 and buttons
    // 40 high, OK starts at 330 - 40 - 40 = 250, or at 202 if Cancel has to fit below it.
    int okTop = box.bottom() + 1 - BtnMsgBoxOK->height() - ScaleByDpi(40);
    // Asks whether Cancel would show once the panel does, so the result is right even before the
    // window is on screen.
    if (BtnMsgBoxCancel->isVisibleTo(PanelMsgBox))
        okTop -= BtnMsgBoxCancel->height() + ScaleByDpi(8);
    // The whole view is shifted right by the width of its scroll bar, which puts the bar into the
    // margin and lets the text end where the margin begins.
    const int barWidth = Lines->OwnScrollWnd() ? Lines->width() - Lines->ClientWidth() : 0;
    const int top = box.top() + ScaleByDpi(HasTitle(Kind) ? 80 : 40);
    const int bottom = okTop - ScaleByDpi(Kind == 8 ? 40 : 20);
    Lines->setGeometry(QRect(QPoint(box.left() + ScaleByDpi(35) + barWidth, top),
                             QPoint(box.right() - ScaleByDpi(35) + barWidth, bottom - 1)));
    const int okLeft = box.left() + box.width() / 2 - BtnMsgBoxOK->width() / 2;
    BtnMsgBoxOK->move(okLeft, okTop);
    BtnMsgBoxCancel->move(okLeft, okTop + BtnMsgBoxOK->height() + ScaleByDpi(8));
    // The check box is as wide as the OK button, or as its caption needs where that is wider (a
    // longer language), within the text's margins; it starts under the button's left edge as far
    // as its width lets it.
    const int checkRight = box.right() + 1 - ScaleByDpi(35);
    // In an unscaled box 430 wide, the limit is 430 - 70 = 360. A caption that needs 300 gets it
    // and starts at 90, under the button's edge; one that needs 340 has to start at 395 - 340 =
    // 55.
    const int checkWidth = std::min(std::max(BtnMsgBoxOK->width(), CheckMsgBox->NeededWidth()),
                                    checkRight - (box.left() + ScaleByDpi(35)));
    CheckMsgBox->setGeometry(std::min(okLeft, checkRight - checkWidth),
                             okTop - CheckMsgBox->height() - ScaleByDpi(12), checkWidth,
                             CheckMsgBox->height());
    // The text wraps at the width of the view, so the lines can be measured only after the view
    // has its geometry.
    UpdateLineHeights();
    PrepareBackdrop();
}

int32_t TMsgBoxHelper::MeasureLine(const TDataText &line)
{
    Canvas &canvas = Lines->MeasureCanvas();
    canvas.setFont(DefaultFontName(), ScaleByDpi(line.FontHeight));
    // The width is at least 1 even if the view has no room yet. With DT_CALCRECT the call sets the
    // height of the rectangle and draws nothing; the wrapping flags have to match those in
    // DrawLine, or the text would not fit its row.
    QRect rect(0, 0, std::max(1, Lines->ClientWidth()), 0);
    canvas.drawText(line.Text, rect, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | Info.TextFormat);
    return rect.height();
}

void TMsgBoxHelper::UpdateLineHeights()
{
    for (TVirtualNode *node = Lines->GetFirst(); node; node = Lines->GetNext(node)) {
        if (const auto *line = TVeltoViewer::GetNodeData<TDataText>(node))
            Lines->SetNodeHeight(node, MeasureLine(*line));
    }
}

void TMsgBoxHelper::DrawLine(const TVTPaintInfo &info)
{
    const auto *line = TVeltoViewer::GetNodeData<TDataText>(info.Node);
    if (!line)
        return;
    Canvas &canvas = *info.Canvas;
    canvas.setBrushClear();
    canvas.setFont(DefaultFontName(), ScaleByDpi(line->FontHeight));
    canvas.setFontColor(line->Color);
    QRect rect = info.ContentRect;
    canvas.drawText(line->Text, rect, DT_WORDBREAK | DT_NOCLIP | DT_NOPREFIX | Info.TextFormat);
}

void TMsgBoxHelper::PrepareBackdrop()
{
    if (Capturing || !PanelMsgBox || !PanelContainer || PanelMsgBox->width() <= 0 ||
        PanelMsgBox->height() <= 0)
        return;
    QImage content(PanelContainer->size(), QImage::Format_ARGB32_Premultiplied);
    // Only the children are rendered below, so black remains wherever none of them paints.
    content.fill(Qt::black);
    // Rendering a window that was never shown first delivers its pending resizes, the box's
    // own among them, which would capture again.
    Capturing = true;
    PanelContainer->render(&content, QPoint(), QRegion(), QWidget::DrawChildren);
    Capturing = false;
    Backdrop = QImage(PanelMsgBox->size(), QImage::Format_ARGB32_Premultiplied);
    Backdrop.fill(Qt::black);
    QPainter painter(&Backdrop);
    // The difference of the two positions is the part of the content that lies behind the panel,
    // which holds as long as both have the same parent. A panel that starts 300 to the right of
    // the container takes the picture from x 300 on.
    const QPoint from = PanelMsgBox->geometry().topLeft() - PanelContainer->geometry().topLeft();
    painter.drawImage(QPoint(0, 0), content, QRect(from, PanelMsgBox->size()));
    // Drawn last, over the copied content: at Alpha 0 the picture is unchanged, and it darkens as
    // Alpha grows.
    painter.fillRect(Backdrop.rect(), QColor(0, 0, 0, Alpha));
}

void TMsgBoxHelper::Paint(Canvas &canvas)
{
    if (Backdrop.isNull())
        PrepareBackdrop();
    if (!Backdrop.isNull())
        canvas.alphaBlend(QRect(QPoint(0, 0), Backdrop.size()), Backdrop, Backdrop.rect(), 255, 0);
    // While a box goes away only the darkened picture is painted. Close resets Kind at once, long
    // before a timed fade ends, so BoxRect would no longer give that box's size.
    if (FadingOut || Kind == 0)
        return;
    const QRect box = BoxRect();
    const int s = ScaleByDpi(3);
    // Soft shadows: black outside fading to nothing at the box's edge.
    DrawAlphaGradient(canvas, QRect(box.left() - s, box.top(), s, box.height()), 0, 1, 14, 0, true);
    DrawAlphaGradient(canvas, QRect(box.right() + 1, box.top(), s, box.height()), 1, 0, 14, 0,
                      true);
    DrawAlphaGradient(canvas, QRect(box.left(), box.top() - s, box.width(), s), 0, 1, 14, 1, true);
    DrawAlphaGradient(canvas, QRect(box.left(), box.bottom() + 1, box.width(), s), 1, 0, 14, 1,
                      true);
    canvas.fillRect(box, PanelMsgBox->Color);
    if (HasTitle(Kind)) {
        canvas.setBrushClear();
        canvas.setFont(DefaultFontName(), ScaleByDpi(16), true);
        canvas.setFontColor(MirnSkin ? MirnSkin->MsgBoxTitle : clBlack);
        QRect title =
            box.adjusted(ScaleByDpi(50), ScaleByDpi(40), -ScaleByDpi(50), -ScaleByDpi(40));
        canvas.drawText(Info.Title, title,
                        DT_SINGLELINE | DT_CENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
    }
}

void TMsgBoxHelper::StartFade(bool out)
{
    FadingOut = out;
    if (out) {
        Alpha = kFullAlpha;
        // The controls go at once; what fades is the darkness behind them.
        CheckMsgBox->hide();
        BtnMsgBoxOK->hide();
        BtnMsgBoxCancel->hide();
        Lines->hide();
        PrepareBackdrop();
        PanelMsgBox->update();
    } else {
        Alpha = 0;
        PrepareBackdrop();
    }
    // With a timer this returns while the fade has just begun, so callers can't count on the panel
    // being hidden or fully dark afterwards.
    if (MultiTimers && FadeTimer) {
        MultiTimers->Enable(FadeTimer, true);
        return;
    }
    // Without timers the fade ends at once.
    while (MultiTimers == nullptr && (FadingOut || Alpha < kFullAlpha) && PanelMsgBox)
        FadeTick();
}

void TMsgBoxHelper::FadeTick()
{
    if (!PanelMsgBox)
        return;
    if (!FadingOut) {
        if (Alpha < kFullAlpha) {
            // The sum is cut to eight bits, so the last step before kFullAlpha must not pass 255,
            // or Alpha would wrap round to a small value and the fade would start over.
            Alpha = uint8_t(Alpha + kAlphaStep);
            PrepareBackdrop();
            PanelMsgBox->update();
        } else {
            StopFade();
        }
        return;
    }
    // At one step or less the fade is over, so the subtraction can't go below zero. The panel is
    // hidden only now, as it has to carry the fading picture until then.
    if (Alpha > kAlphaStep) {
        Alpha = uint8_t(Alpha - kAlphaStep);
        PrepareBackdrop();
        PanelMsgBox->update();
    } else {
        PanelMsgBox->SendToBack();
        PanelMsgBox->hide();
        StopFade();
    }
}

void TMsgBoxHelper::StopFade()
{
    if (MultiTimers && FadeTimer)
        MultiTimers->Enable(FadeTimer, false);
    // Alpha keeps its value here; StartFade sets it anew for the next fade.
    FadingOut = false;
}

void TMsgBoxHelper::OkClick()
{
    // Stored before the box closes, because the next Show clears the check mark.
    VeltoWork.MsgBoxChecked = CheckMsgBox->Checked;
    // The box closes before its caller hears the answer: a caller that can't do what was asked
    // tells the user so, and a notice is not shown over an open box.
    const int32_t kind = Kind;
    // The kind was copied before this, as Close sets it to 0 and the switch below still needs it.
    SendToMainWnd(AM_CLOSEMSGBOX, 0);
    switch (kind) {
    case 3:
        SendToHostWnd(AC_CERTIFICATEANSWER, 1);
        break;
    case 4:
    case 5:
    case 6:
    case 8:
    case 9:
        SendToMainWnd(AM_MSGBOXCONFIRMED, uint64_t(kind));
        break;
    // Kinds 1, 2 and 7 have nothing to confirm. For kind 1 this button gives up the forward, whose
    // messages Close clears.
    default:
        break;
    }
}

void TMsgBoxHelper::AnswerCancel()
{
    // Goes by the shared kind, so it has to run before Close resets it. Both Cancel and a Show
    // that replaces an open box come here.
    switch (VeltoWork.MsgBoxKind) {
    case 1:
        // The messages picked to forward wait for this box's target only; left parked, the next
        // forward would carry them too.
        if (Exchanger && Exchanger->AttachMan)
            Exchanger->AttachMan->ClearForwards(0);
        break;
    case 3:
        SendToHostWnd(AC_CERTIFICATEANSWER, 0);
        break;
    case 4:
        if (Exchanger)
            Exchanger->ClearDeleteRequests();
        break;
    case 5:
    case 6:
        VeltoWork.MsgParam = 0;
        break;
    default:
        break;
    }
}

void TMsgBoxHelper::Cancel()
{
    // With no box open there is nothing to answer, so a late call sends no second answer.
    if (VeltoWork.MsgBoxKind == 0)
        return;
    // The answer comes before the closing here, the other way round than in OkClick, since it is
    // chosen by the kind still stored.
    AnswerCancel();
    SendToMainWnd(AM_CLOSEMSGBOX, 0);
}

void TMsgBoxHelper::PanelMouseDown(const QPoint &point)
{
    // The panel still covers the window during the fade-out and gets its presses, but that box
    // already has its answer.
    if (FadingOut)
        return;
    if (!BoxRect().contains(point))
        Cancel();
}

void TMsgBoxHelper::Close()
{
    // A second call during the fade-out does not start the fade again from full darkness.
    if (PanelMsgBox && !PanelMsgBox->isHidden() && !FadingOut)
        StartFade(true);
    if (VeltoWork.MsgBoxKind == 1 && Exchanger && Exchanger->AttachMan)
        Exchanger->AttachMan->ClearForwards(0);
    // Sent while Kind still names the box, so the receiver learns which one was closed.
    SendToMainWnd(AM_MSGBOXCLOSED, uint64_t(Kind));
    VeltoWork.MsgBoxKind = 0;
    Kind = 0;
    // Comes after both kinds are 0, so whoever handles it no longer finds a box open.
    SendToMainWnd(AM_FOCUSEDITOR, 0);
}
