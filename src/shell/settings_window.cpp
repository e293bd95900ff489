/*
 * Builds the settings window in code, shows the stored options in its controls and turns the
 * user's changes into option writes and messages to the main window. FormCreate makes the pages,
 * then SetControlTags connects their controls to SettingChanged, which picks the action by a
 * number kept as a property on the control. LoadControls sets the same controls from the options
 * with Loading raised, so that their signals are not taken for the user's. ApplyTexts has to run
 * before LoadControls, because it refills the drop-down lists and their choice is lost. The
 * Connection page and the gallery have handlers of their own.
 */
#include "shell/settings_window.h"

#include "controls/mirn_button.h"
#include "controls/mirn_panel.h"
#include "controls/mirn_scroll_box.h"
#include "controls/ui_auto_edit.h"
#include "conversation/gallery.h"
#include "foundation/autostart.h"
#include "foundation/lang_strings.h"
#include "foundation/message_bus.h"
#include "foundation/paths.h"
#include "foundation/work_record.h"
#include "platform/canvas.h"
#include "platform/colors.h"
#include "platform/dpi_scale.h"
#include "platform/pixel_ops.h"
#include "platform/window_placement.h"
#include "shell/hot_key_edit.h"
#include "shell/page_list_box.h"
#include "store/velto_opts.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionButton>
#include <QValidator>

#include <algorithm>
#include <cmath>

namespace
{

// The dynamic property that ties a control to its case in SettingChanged.
constexpr char kTag[] = "SettingTag";
// The list of pages left of them, and the least margin a page keeps at its right edge, at 96 DPI.
constexpr int kPageListWidth = 180;
constexpr int kPageMargin = 8;
// Indexed by TPage, as is the array in PagePanel: a page added or moved in the enum has to be
// added or moved in both.
constexpr uint16_t kPageTexts[TfrmSettings::kPageCount] = {271, 272, 273, 346, 369, 274};

// Port numbers only: a number above 65535 is refused while it is typed, since every request
// through such a proxy would fail.
class TPortValidator : public QValidator
{
public:
    using QValidator::QValidator;

    State validate(QString &input, int &) const override
    {
        // Not Invalid, or the user could not delete the last digit to type another number.
        if (input.isEmpty())
            return Intermediate;
        // QChar::isDigit is true for the digits of other scripts as well; the bound of 0x7F leaves
        // 0 to 9.
        for (QChar c : input)
            if (!c.isDigit() || c.unicode() > 0x7F)
                return Invalid;
        // 65535 passes and 65536 is refused. This relies on the edit's limit of five characters:
        // 99999 still fits an int, while toInt gives 0 for a number that overflows, and 0 would
        // pass.
        return input.toInt() <= 65535 ? Acceptable : Invalid;
    }
};

int TagOf(const QObject *control)
{
    // A control without the property gives an invalid QVariant, which reads as 0, the same as a
    // null control. SettingChanged has no case 0, so such a sender is ignored.
    return control != nullptr ? control->property(kTag).toInt() : 0;
}

void SetTag(QObject *control, int tag)
{
    control->setProperty(kTag, tag);
}

// The width a control gives its text: a label's own, the text beside a box's indicator, the
// inside of a button's frame.
int TextRoom(QWidget *control)
{
    const QStyle *style = control->style();
    QStyleOptionButton option;
    // Takes over the control's present size, so the room is that of the width it has now. A caller
    // that changes the width has to do so before it asks.
    option.initFrom(control);
    if (qobject_cast<QCheckBox *>(control) != nullptr)
        return style->subElementRect(QStyle::SE_CheckBoxContents, &option, control).width();
    if (qobject_cast<QRadioButton *>(control) != nullptr)
        return style->subElementRect(QStyle::SE_RadioButtonContents, &option, control).width();
    if (qobject_cast<QPushButton *>(control) != nullptr)
        return style->subElementRect(QStyle::SE_PushButtonContents, &option, control).width();
    return control->width();
}

// A text as a control shows it whole, or cut with an ellipsis where its room ends: never cut in
// the middle of a letter.
QString FitText(QWidget *control, const QString &text)
{
    // The frame of a very narrow control can be wider than the control itself; a negative room is
    // then taken as none.
    return control->fontMetrics().elidedText(text, Qt::ElideRight, std::max(TextRoom(control), 0));
}

// Where a control was placed: its width, and a label's top while it is one line high.
constexpr char kPlacedWidth[] = "PlacedWidth";
constexpr char kPlacedTop[] = "PlacedTop";

// A box's text longer than its place in a language: the box takes the width its text needs, as
// far as the page's right edge less a margin, so that the user reads it whole where the page
// has room; only a longer one is cut.
void WidenToText(QAbstractButton *box, const QString &text, int pageRight)
{
    // Starts again from the placed width, not the present one, so that a box widened for one
    // language shrinks back when the next has a shorter text.
    const int placed = box->property(kPlacedWidth).toInt();
    box->resize(placed, box->height());
    // What the indicator and its spacing take of the width, measured as the placed width less the
    // room left for text.
    const int frame = placed - TextRoom(box);
    // Its width to the fraction of a pixel, which the ellipsis is measured against.
    const int needed =
        static_cast<int>(std::ceil(QFontMetricsF(box->font()).horizontalAdvance(text))) + frame;
    // At least the placed width, even for a box that already ends beyond pageRight: std::clamp
    // needs its lower bound not to exceed its upper one.
    const int widest = std::max(pageRight - box->x(), placed);
    // At 96 DPI pageRight is 560 - 180 - 8 = 372, so a box at x 32 may grow from 321 to 340. With
    // a frame of 20, a text of 300 needs 320 and the box stays at 321; a text of 330 needs 350 and
    // gets 340, and FitText cuts it.
    box->resize(std::clamp(needed, placed, widest), box->height());
}

// A label longer than its place wraps onto more lines, growing upwards: its last line stays
// where its one line was, just above the control it names.
void WrapLabel(QLabel *label, const QString &text)
{
    // Wrapping is switched off first because the label may still be wrapped from an earlier text,
    // and its size hint would then not be the height of one line.
    label->setWordWrap(false);
    label->setText(text);
    const int oneLine = label->sizeHint().height();
    int height = oneLine;
    if (std::ceil(QFontMetricsF(label->font()).horizontalAdvance(text)) > label->width()) {
        label->setWordWrap(true);
        // heightForWidth can give -1 where a widget has no such height; the label then keeps one
        // line.
        height = std::max(label->heightForWidth(label->width()), oneLine);
    }
    // The top is worked out from the placed top, so repeated calls do not creep upwards. With a
    // placed top of 108, a line of 14 and a text of two lines, the label goes to 108 + 14 - 28 =
    // 94 and still ends at 122.
    label->setGeometry(label->x(), label->property(kPlacedTop).toInt() + oneLine - height,
                       label->width(), height);
}

// A combination of the drop-down lists: items by text id, refilled without raising a change.
// The texts stay whole: the list a drop-down opens is as wide as its longest, and the closed
// drop-down ends one too long for it with an ellipsis.
void FillCombo(QComboBox *combo, std::initializer_list<uint16_t> texts)
{
    const QSignalBlocker blocker(combo);
    // The first item added to an empty list becomes the current one, so whatever was chosen before
    // is gone until SetComboIndex sets it again.
    combo->clear();
    for (uint16_t id : texts)
        combo->addItem(LangText(id));
}

void SetComboIndex(QComboBox *combo, int32_t index)
{
    // A stored value outside the list, such as 3 where there are three items, leaves the drop-down
    // blank instead of showing a wrong choice.
    combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
}

// The notification style's box at 96 DPI: beside the corner's box, and alone on its row, as
// wide as the page's column (from 47 to 353, where the boxes above it end).
constexpr int kNifStyleWidth = 129;
constexpr int kNifStyleWideWidth = 306;

// A control on a page, at a place given in pixels at 96 DPI.
template <class TControl> TControl *Place(TMirnScrollBox *page, int x, int y, int w, int h)
{
    // The page's content widget is the parent: it frees the control, and the coordinates count
    // from its corner.
    auto *control = new TControl(page->Content());
    control->setGeometry(ScaleByDpi(x), ScaleByDpi(y), ScaleByDpi(w), ScaleByDpi(h));
    // Width and top are kept already scaled, since WidenToText and WrapLabel compare them with
    // font metrics in real pixels.
    control->setProperty(kPlacedWidth, control->width());
    control->setProperty(kPlacedTop, control->y());
    return control;
}

} // namespace

TfrmSettings::TfrmSettings()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint)
{
    FormCreate();
}

TfrmSettings::~TfrmSettings()
{
    // Taken off first, so that no key event reaches eventFilter while the window is being taken
    // apart.
    qApp->removeEventFilter(this);
    // Done here while the content widget the gallery was built on still exists; child widgets go
    // later, in the base class destructor.
    Gallery.reset();
    // Destroying a std::thread that is still joinable ends the program, so the worker is waited
    // for. Freeing the window can therefore take as long as the worker still needs.
    if (PreviewThread.joinable())
        PreviewThread.join();
}

void TfrmSettings::FormCreate()
{
    QFont face(QStringLiteral("Tahoma"));
    // A size in pixels, since one in points would follow the screen's DPI and not the one
    // ScaleByDpi uses.
    face.setPixelSize(ScaleByDpi(11));
    setFont(face);
    // The fixed system colours, so that the window looks the same on every desktop.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, ToQColor(clBtnFace));
    colours.setColor(QPalette::WindowText, ToQColor(clWindowText));
    colours.setColor(QPalette::Base, ToQColor(clWindow));
    colours.setColor(QPalette::Text, ToQColor(clWindowText));
    colours.setColor(QPalette::Button, ToQColor(clBtnFace));
    colours.setColor(QPalette::ButtonText, ToQColor(clBtnText));
    colours.setColor(QPalette::Highlight, ToQColor(clHighlight));
    colours.setColor(QPalette::HighlightedText, ToQColor(clHighlightText));
    setPalette(colours);
    setAutoFillBackground(true);

    BackgroundsDir = GetBackgroundsDir();
    ProfileBackgroundsDir = QDir(GetProfileDir()).filePath(QStringLiteral("BG"));
    // ApplyTexts takes the right edge of the pages from this width, not from the present one, so a
    // box widened to its text still fits when the user makes the window as small as it goes.
    MinClientWidth = ScaleByDpi(560);
    MinClientHeight = ScaleByDpi(420);
    // The window is still hidden, and Qt holds the resize event back until it is shown. That
    // matters because resizeEvent calls LayOutPages, which uses pages that are not made yet; it is
    // also why LayOutPages is called by hand further down.
    resize(MinClientWidth, MinClientHeight);
    setMinimumSize(MinClientWidth, MinClientHeight);
    DisableTouchGestures(this);

    PageList = new TVeltoListBox(this);
    PageList->SelectOnPress = true;
    PageList->setFrameShape(QFrame::NoFrame);
    QPalette listColours = PageList->palette();
    // A list fills its background with Base, which the window's palette has just set to the colour
    // of edits and pages.
    listColours.setColor(QPalette::Base, ToQColor(clBtnFace));
    PageList->setPalette(listColours);
    PageList->ItemHeight = ScaleByDpi(48);
    PageList->OnClick = [this](TVeltoListBox *) { PageListClick(); };
    PageList->OnDrawItem = [this](TVeltoListBox *, int index, const QRect &rect, uint8_t state,
                                  QPainter &painter) {
        PageListDrawItem(index, rect, state, painter);
    };
    PageList->clear();
    // The rows stay empty: PageListDrawItem looks up the caption as it paints, so after a change
    // of language a repaint of the list is enough.
    for (int32_t i = 0; i < kPageCount; ++i)
        PageList->addItem(QString());

    // All seven panels have to exist before LayOutPages and SelectPage, which use them without a
    // null check.
    CreateGeneralPage();
    CreateNotifsPage();
    CreateMessagesPage();
    CreateAppPage();
    CreateKeysPage();
    CreateConnectPage();
    CreateGalleryPage();
    LayOutPages();

    // SelectPage returns at once for the page that is already current, so no page may count as
    // current yet.
    CurPage = -1;
    SelectPage(pgGeneral);
    PageList->HideFocusRect();
    // Connected last, so that nothing set while the pages were built is reported as a change.
    SetControlTags();
    // Set on the application, not on this window, because a key goes to the control that has the
    // focus and the filter has to see it first.
    qApp->installEventFilter(this);
}

// ---- building the pages ----

TMirnScrollBox *TfrmSettings::NewPage()
{
    auto *page = new TMirnScrollBox(this);
    page->SetColor(clWindow);
    // The pages lie on top of one another in the same area; SelectPage shows the one that is
    // wanted.
    page->hide();
    return page;
}

QLabel *TfrmSettings::NewLabel(TMirnScrollBox *page, int x, int y, int w)
{
    // As high as one line of its text, once it has one.
    auto *label = Place<QLabel>(page, x, y, w, 0);
    // Without this a QLabel guesses the format, and a text that looks like markup would be shown
    // as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

TUIAutoEdit *TfrmSettings::NewEdit(TMirnScrollBox *page, int x, int y, int w, int h, int maxLength)
{
    auto *edit = Place<TUIAutoEdit>(page, x, y, w, h);
    edit->setMaxLength(maxLength);
    return edit;
}

void TfrmSettings::CreateGeneralPage()
{
    PanelGeneral = NewPage();
    TMirnScrollBox *p = PanelGeneral;
    CheckGenStartup = Place<QCheckBox>(p, 32, 32, 321, 17);
    CheckGenUpdates = Place<QCheckBox>(p, 32, 55, 321, 17);
    CheckGenLogs = Place<QCheckBox>(p, 32, 78, 321, 17);
    CheckGenPresence = Place<QCheckBox>(p, 32, 121, 321, 17);
    BtnGenSwitch = Place<QPushButton>(p, 32, 148, 185, 25);
}

void TfrmSettings::CreateNotifsPage()
{
    PanelNotifs = NewPage();
    TMirnScrollBox *p = PanelNotifs;
    CheckNifNotifs = Place<QCheckBox>(p, 32, 32, 321, 17);
    CheckNifSound = Place<QCheckBox>(p, 47, 57, 306, 17);
    CheckNifFullscr = Place<QCheckBox>(p, 47, 80, 306, 17);
    LabelNifStyle = NewLabel(p, 48, 108, 135);
    CBNifStyle = Place<QComboBox>(p, 47, 127, kNifStyleWidth, 21);
    LabelNifAppear = NewLabel(p, 191, 108, 162);
    CBNifAppear = Place<QComboBox>(p, 191, 127, 137, 21);
    LabelNifUnread = NewLabel(p, 32, 183, 321);
    // Qt makes radio buttons with the same parent exclude one another, so these two need no group.
    // Another one placed on this page would join them.
    RBtnNifDlgs = Place<QRadioButton>(p, 47, 205, 306, 17);
    RBtnNifMsgs = Place<QRadioButton>(p, 47, 228, 306, 17);
}

void TfrmSettings::CreateMessagesPage()
{
    PanelMessages = NewPage();
    TMirnScrollBox *p = PanelMessages;
    CheckMsgsFixedBubs = Place<QCheckBox>(p, 32, 32, 321, 17);
    CheckMsgsAvatars = Place<QCheckBox>(p, 32, 55, 306, 17);
    // Set in by 15 because it depends on the box above: UpdateNamesBox greys it while
    // CheckMsgsAvatars is off.
    CheckMsgsNames = Place<QCheckBox>(p, 47, 80, 306, 17);
    CheckMsgsFloatDate = Place<QCheckBox>(p, 32, 105, 321, 17);
    CheckMsgsTyping = Place<QCheckBox>(p, 32, 128, 321, 17);
    CheckMsgsReadReply = Place<QCheckBox>(p, 32, 151, 321, 17);
    LabelMsgsSend = NewLabel(p, 32, 194, 157);
    CBMsgsSend = Place<QComboBox>(p, 32, 213, 153, 21);
    LabelMsgsSize = NewLabel(p, 197, 194, 156);
    CBMsgsSize = Place<QComboBox>(p, 197, 213, 153, 21);
    LabelMsgsBg = NewLabel(p, 32, 263, 321);
    PanelMsgsBg = new TMirnPanel(p->Content());
    PanelMsgsBg->setGeometry(ScaleByDpi(32), ScaleByDpi(287), ScaleByDpi(100), ScaleByDpi(100));
    PanelMsgsBg->SetColor(clWindow);
    PanelMsgsBg->OnPaint = [this](TMirnCustomPanel *sender, Canvas &canvas) {
        PanelMsgsBgPaint(sender, canvas);
    };
    BtnMsgsGallery = Place<QPushButton>(p, 150, 332, 163, 25);
    BtnMsgsFile = Place<QPushButton>(p, 150, 363, 163, 25);
}

void TfrmSettings::CreateAppPage()
{
    PanelApp = NewPage();
    TMirnScrollBox *p = PanelApp;
    CheckAppTray = Place<QCheckBox>(p, 32, 32, 321, 17);
    CheckAppTaskbar = Place<QCheckBox>(p, 32, 55, 321, 17);
    CheckAppMinClose = Place<QCheckBox>(p, 47, 80, 306, 17);
    CheckAppSmooth = Place<QCheckBox>(p, 32, 115, 321, 17);
}

void TfrmSettings::CreateKeysPage()
{
    PanelKeys = NewPage();
    TMirnScrollBox *p = PanelKeys;
    CheckKeyMain = Place<QCheckBox>(p, 32, 32, 321, 17);
    HotKeyMain = Place<THotKeyEdit>(p, 47, 59, 138, 19);
    HotKeyMain->OnChange = [this](THotKeyEdit *) { HotKeyChange(true); };
    BtnKeyMain = Place<QPushButton>(p, 191, 56, 90, 25);
    BtnKeyMain->hide();
    CheckKeyRead = Place<QCheckBox>(p, 32, 94, 321, 17);
    HotKeyRead = Place<THotKeyEdit>(p, 47, 121, 138, 19);
    HotKeyRead->OnChange = [this](THotKeyEdit *) { HotKeyChange(false); };
    BtnKeyRead = Place<QPushButton>(p, 191, 118, 90, 25);
    BtnKeyRead->hide();
    LabelKeyInfo = NewLabel(p, 32, 169, 321);
    MemoKeyInfo = Place<QPlainTextEdit>(p, 32, 188, 320, 201);
    MemoKeyInfo->setReadOnly(true);
    // Its text is to be read: it wraps in the box's width rather than run on past its edge.
    MemoKeyInfo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    MemoKeyInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoKeyInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void TfrmSettings::CreateConnectPage()
{
    PanelConnect = NewPage();
    TMirnScrollBox *p = PanelConnect;
    RBConDirect = Place<QRadioButton>(p, 32, 32, 306, 17);
    RBConManual = Place<QRadioButton>(p, 32, 55, 306, 17);
    LabelConType = NewLabel(p, 47, 89, 306);
    CBConType = Place<QComboBox>(p, 47, 108, 129, 21);
    // These names are the same in all languages, so they are filled in once here and ApplyTexts
    // leaves them alone.
    CBConType->addItems({QStringLiteral("HTTPS"), QStringLiteral("SOCKS4"),
                         QStringLiteral("SOCKS4A"), QStringLiteral("SOCKS5")});
    LabelConHost = NewLabel(p, 47, 140, 136);
    EditConHost = NewEdit(p, 47, 159, 129, 21, 255);
    LabelConPort = NewLabel(p, 191, 140, 162);
    EditConPort = NewEdit(p, 191, 159, 57, 21, 5);
    EditConPort->SetNumbersOnly(true);
    // The edit is the validator's parent and frees it.
    EditConPort->setValidator(new TPortValidator(EditConPort));
    LabelConUser = NewLabel(p, 47, 191, 136);
    EditConUser = NewEdit(p, 47, 210, 129, 21, 64);
    LabelConPass = NewLabel(p, 191, 191, 162);
    EditConPass = NewEdit(p, 191, 210, 129, 21, 255);
    // The program's style shows U+25CF for each character.
    EditConPass->setEchoMode(QLineEdit::Password);
    BtnConApply = Place<QPushButton>(p, 47, 249, 170, 25);
    BtnConApply->hide();

    // BindControls passes over this page, so its controls are connected here. Both buttons report
    // when the choice moves from one to the other; acting on the one that went on gives a single
    // call.
    for (QRadioButton *radio : {RBConDirect, RBConManual})
        connect(radio, &QRadioButton::toggled, this, [this](bool on) {
            if (on)
                RBConClick();
        });
    // Connected after the list was filled, since the first item added changes the current index.
    connect(CBConType, &QComboBox::currentIndexChanged, this, [this] { ManualConChange(); });
    for (TUIAutoEdit *edit : {EditConHost, EditConPort, EditConUser, EditConPass})
        connect(edit, &QLineEdit::textChanged, this, [this] { ManualConChange(); });
    connect(BtnConApply, &QPushButton::clicked, this, [this] { BtnConApplyClick(); });
}

void TfrmSettings::CreateGalleryPage()
{
    // The gallery has no row in the list and no place in PagePanel. It shares the area of the
    // Messages page, and HideOtherPages hides it when another page is chosen.
    PanelGallery = NewPage();
    QWidget *content = PanelGallery->Content();
    BtnGalBack = new TMirnButton(content);
    BtnGalBack->setGeometry(ScaleByDpi(32), ScaleByDpi(10), ScaleByDpi(34), ScaleByDpi(34));
    BtnGalBack->SetKind(3);
    BtnGalBack->SetTabStop(true);
    BtnGalBack->OnClick = [this](QObject *) { BtnGalBackClick(); };
    LabelGalPick = NewLabel(PanelGallery, 77, 20, 276);

    Gallery = std::make_unique<TVeltoGallery>(content, 3, false);
    Gallery->OnSelect = [this](TVeltoGallery *, const TThumbInfo &cell) { GallerySelect(cell); };
}

void TfrmSettings::LayOutPages()
{
    // At 96 DPI and the smallest size, 560 by 420, the list takes 180 and a page 380 by 420. The
    // gallery's cells then get 380 - 64 = 316 by 420 - 52 - 32 = 336.
    const int listWidth = ScaleByDpi(kPageListWidth);
    PageList->setGeometry(0, 0, listWidth, height());
    const QRect area(listWidth, 0, std::max(width() - listWidth, 0), height());
    // Hidden pages are placed too, so turning to one needs no new layout.
    for (int32_t i = 0; i < kPageCount; ++i)
        PagePanel(i)->setGeometry(area);
    // Placed on its own because PagePanel does not know it.
    PanelGallery->setGeometry(area);
    // The gallery fills its page less the margins; the page itself then needs no scrolling.
    const QRect cells =
        QRect(QPoint(0, 0), area.size())
            .adjusted(ScaleByDpi(32), ScaleByDpi(52), -ScaleByDpi(32), -ScaleByDpi(32));
    // In an area smaller than its margins the rectangle would have a negative size; an empty one
    // is given instead.
    Gallery->Viewer()->setGeometry(cells.isValid() ? cells : QRect());
}

void TfrmSettings::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    LayOutPages();
}

// ---- binding ----

void TfrmSettings::BindControls()
{
    for (QObject *child : children()) {
        // These two connect their own controls. BtnConApply bears tag 601, so binding it here as
        // well would run ProxyChanged on a click in addition to BtnConApplyClick.
        if (child == PanelGallery || child == PanelConnect || !child->isWidgetType())
            continue;
        BindControl(static_cast<QWidget *>(child));
    }
}

void TfrmSettings::BindControl(QWidget *control)
{
    // A check box changed by code reports too: the tray and taskbar rules rely on it.
    if (auto *check = qobject_cast<QCheckBox *>(control)) {
        connect(check, &QCheckBox::toggled, this, [this, check] { SettingChanged(check); });
    } else if (auto *radio = qobject_cast<QRadioButton *>(control)) {
        // The button that went off in the same group would report the same change again.
        connect(radio, &QRadioButton::toggled, this, [this, radio](bool on) {
            if (on)
                SettingChanged(radio);
        });
    } else if (auto *button = qobject_cast<QPushButton *>(control)) {
        connect(button, &QPushButton::clicked, this, [this, button] { SettingChanged(button); });
    } else if (auto *combo = qobject_cast<QComboBox *>(control)) {
        connect(combo, &QComboBox::currentIndexChanged, this,
                [this, combo] { SettingChanged(combo); });
    }
    // The controls are not direct children of a page but lie inside its content widget, so the
    // search goes all the way down. It may also meet inner parts of a control; these have no tag
    // and end in the default case.
    for (QObject *child : control->children())
        if (child->isWidgetType())
            BindControl(static_cast<QWidget *>(child));
}

void TfrmSettings::SetControlTags()
{
    // To be done once in the window's life: a second pass would connect the controls again and
    // report their changes twice.
    BindControls();
    // The hundreds follow the order of the pages. Controls that are handled together share a
    // number: both radio buttons have 206, pictures and names 302, the shortcut boxes and their
    // buttons 501.
    const std::pair<QObject *, int> tags[] = {
        {CheckGenStartup, 101},    {CheckGenUpdates, 102},  {CheckGenLogs, 103},
        {CheckGenPresence, 104},   {BtnGenSwitch, 105},     {CheckNifNotifs, 201},
        {CheckNifSound, 202},      {CheckNifFullscr, 203},  {CBNifStyle, 204},
        {CBNifAppear, 205},        {RBtnNifDlgs, 206},      {RBtnNifMsgs, 206},
        {CheckMsgsFixedBubs, 301}, {CheckMsgsAvatars, 302}, {CheckMsgsNames, 302},
        {CheckMsgsFloatDate, 303}, {CheckMsgsTyping, 304},  {CheckMsgsReadReply, 305},
        {CBMsgsSend, 306},         {BtnMsgsGallery, 307},   {BtnMsgsFile, 308},
        {CBMsgsSize, 309},         {CheckAppTray, 401},     {CheckAppTaskbar, 402},
        {CheckAppMinClose, 403},   {CheckAppSmooth, 404},   {CheckKeyMain, 501},
        {CheckKeyRead, 501},       {BtnKeyMain, 501},       {BtnKeyRead, 501},
        {BtnConApply, 601},
    };
    for (const auto &[control, tag] : tags)
        SetTag(control, tag);
}

// ---- texts and loading ----

QString TfrmSettings::PageCaption(int32_t index) const
{
    return index >= 0 && index < kPageCount ? LangText(kPageTexts[index]) : QString();
}

// Can run again for another language, since widths and tops are worked out from the placed ones
// and not from the last result.
void TfrmSettings::ApplyTexts()
{
    setWindowTitle(LangText(124));
    const std::pair<QWidget *, uint16_t> texts[] = {
        {CheckGenStartup, 275},    {CheckGenUpdates, 316},    {CheckGenLogs, 319},
        {CheckGenPresence, 279},   {BtnGenSwitch, 257},       {CheckNifNotifs, 280},
        {CheckNifSound, 281},      {CheckNifFullscr, 282},    {LabelNifStyle, 283},
        {LabelNifAppear, 286},     {LabelNifUnread, 291},     {RBtnNifDlgs, 292},
        {RBtnNifMsgs, 293},        {CheckMsgsFixedBubs, 294}, {CheckMsgsAvatars, 367},
        {CheckMsgsNames, 368},     {CheckMsgsFloatDate, 295}, {CheckMsgsTyping, 296},
        {CheckMsgsReadReply, 374}, {LabelMsgsSend, 375},      {LabelMsgsSize, 386},
        {LabelMsgsBg, 297},        {BtnMsgsGallery, 298},     {BtnMsgsFile, 299},
        {CheckAppTray, 277},       {CheckAppTaskbar, 278},    {CheckAppMinClose, 347},
        {CheckAppSmooth, 276},     {CheckKeyMain, 370},       {BtnKeyMain, 372},
        {CheckKeyRead, 371},       {BtnKeyRead, 372},         {LabelKeyInfo, 379},
        {RBConDirect, 306},        {RBConManual, 308},        {LabelConType, 309},
        {LabelConHost, 310},       {LabelConPort, 311},       {LabelConUser, 312},
        {LabelConPass, 313},       {BtnConApply, 177},        {LabelGalPick, 301},
    };
    // A box's text longer than its place may run on as far as this, the page's right edge less
    // its margin.
    const int pageRight = MinClientWidth - ScaleByDpi(kPageListWidth) - ScaleByDpi(kPageMargin);
    for (const auto &[control, id] : texts) {
        const QString text = LangText(id);
        if (auto *label = qobject_cast<QLabel *>(control)) {
            WrapLabel(label, text);
            if (!label->wordWrap())
                label->setText(FitText(label, text));
        } else {
            // The cast is unchecked, so the table may hold labels and buttons but no other kind of
            // control.
            auto *button = static_cast<QAbstractButton *>(control);
            // A push button keeps its placed width and has its text cut. The boxes are widened
            // before FitText below, which measures the room they have by then.
            if (qobject_cast<QCheckBox *>(button) != nullptr ||
                qobject_cast<QRadioButton *>(button) != nullptr)
                WidenToText(button, text, pageRight);
            button->setText(FitText(button, text));
        }
        // A shortened text still reads whole to a screen reader.
        control->setAccessibleName(text);
    }
    MemoKeyInfo->setPlainText(LangText(380));
    // A screen reader names each field of the connection page by the label above it.
    const std::pair<TUIAutoEdit *, uint16_t> fields[] = {
        {EditConHost, 310}, {EditConPort, 311}, {EditConUser, 312}, {EditConPass, 313}};
    for (const auto &[edit, id] : fields)
        edit->setAccessibleName(LangText(id));
    // This desktop has system notifications: all three styles.
    FillCombo(CBNifStyle, {284, 285, 349});
    // An item's position is the value stored for it, here and in the other lists, so changing the
    // order would change what a stored choice means.
    FillCombo(CBNifAppear, {287, 288, 289, 290});
    FillCombo(CBMsgsSend, {376, 377, 378});
    FillCombo(CBMsgsSize, {387, 388, 389, 390});
    PageList->viewport()->update();
}

void TfrmSettings::LoadControls()
{
    // Setting a box or a list sends the same signals as a click. SettingChanged returns while this
    // is raised; otherwise showing the options would write them back and post messages. The guard
    // below lowers it on the early return too.
    Loading = true;
    const auto loaded = qScopeGuard([this] { Loading = false; });
    if (VeltoOpts == nullptr)
        return;
    const TOptsAll &o = VeltoOpts->Opts;
    // Asked of the autostart entry itself and not of the options, just as case 101 writes it
    // there.
    CheckGenStartup->setChecked(IsAutostartOn());
    CheckGenUpdates->setChecked(o.CheckUpdates.Value);
    CheckGenLogs->setChecked(o.WriteLog.Value);
    CheckGenPresence->setChecked(o.ShowPresence.Value);
    UpdateSwitchButton();

    CheckNifNotifs->setChecked(o.MsgToasts.Value);
    CheckNifSound->setChecked(o.PlaySound.Value);
    CheckNifFullscr->setChecked(o.OverFullScreen.Value);
    SetComboIndex(CBNifStyle, o.CurToast.Value);
    SetComboIndex(CBNifAppear, o.ToastAlign.Value);
    (o.CountDlgs.Value ? RBtnNifDlgs : RBtnNifMsgs)->setChecked(true);
    // Called by hand because SettingChanged, which does this after a click, is held off by
    // Loading. It has to follow SetComboIndex, as it reads the style from the drop-down.
    UpdateNotifControls();

    CheckMsgsFixedBubs->setChecked(o.FixedBubbles.Value);
    CheckMsgsAvatars->setChecked(o.MsgAvatars.Value);
    CheckMsgsNames->setChecked(o.MemberNames.Value);
    CheckMsgsFloatDate->setChecked(o.FloatingDate.Value);
    CheckMsgsTyping->setChecked(o.TypingNotifs.Value);
    CheckMsgsReadReply->setChecked(o.ReadOnReply.Value);
    SetComboIndex(CBMsgsSend, o.SendKey.Value);
    SetComboIndex(CBMsgsSize, o.TextSize.Value);
    // Needed here for the same reason: case 302 does not run while loading.
    UpdateNamesBox();

    LoadAppControls();
}

// ---- changes ----

void TfrmSettings::SettingChanged(QObject *sender)
{
    if (Loading || VeltoOpts == nullptr)
        return;
    TVeltoOpts &opts = *VeltoOpts;
    // This cast and the next are unchecked and rest on the tag: a case may call checked() for
    // buttons only and chosen() for drop-down lists only.
    auto checked = [sender] { return static_cast<QAbstractButton *>(sender)->isChecked(); };
    auto chosen = [sender] { return static_cast<QComboBox *>(sender)->currentIndex(); };
    switch (TagOf(sender)) {
    case 101:
        SetAutostart(checked());
        break;
    case 102:
        opts.SetCheckUpdates(checked());
        break;
    case 103:
        opts.SetWriteLog(checked());
        break;
    case 104:
        opts.SetShowPresence(checked());
        break;
    case 105: {
        VeltoWork.MsgBoxText = LangText(260);
        const QPointer<TfrmSettings> alive(this);
        SendToMainWnd(AM_SHOWMSGBOX, 8);
        // The QPointer turns null if this window was deleted before SendToMainWnd returned.
        // Nothing after that call may touch a member without this test.
        if (alive)
            close();
        break;
    }
    case 201:
        opts.SetMsgToasts(checked());
        // Comes after the option is written, because UpdateNotifControls reads MsgToasts from the
        // options and not from the box.
        UpdateNotifControls();
        break;
    case 202:
        opts.SetPlaySound(checked());
        break;
    case 203:
        opts.SetOverFullScreen(checked());
        break;
    case 204:
        // An index of -1 means that nothing is chosen; it is not a value to store.
        if (chosen() >= 0)
            opts.SetCurToast(chosen());
        UpdateNotifControls();
        break;
    case 205:
        if (chosen() >= 0)
            opts.SetToastAlign(chosen());
        break;
    case 206:
        // Asks RBtnNifDlgs and not the sender: when RBtnNifMsgs goes on, the sender is checked as
        // well, yet the value to store is false. Qt has switched the other button off by the time
        // this one reports.
        opts.SetCountDlgs(RBtnNifDlgs->isChecked());
        PostToMainWnd(AM_TRAYOPTIONSCHANGED, 0);
        break;
    case 301:
        opts.SetFixedBubbles(checked());
        PostToMainWnd(AM_VIEWOPTIONSCHANGED, 0);
        break;
    case 302:
        if (!CheckMsgsAvatars->isChecked()) {
            // Names are always shown while pictures are not: one change, one report.
            const QSignalBlocker blocker(CheckMsgsNames);
            CheckMsgsNames->setChecked(true);
        }
        // Either box can bring us here, so both are read by name. Switching pictures off while
        // names are off stores false and true; switching them on again leaves names on, as the
        // earlier choice is not kept.
        opts.SetMsgAvatars(CheckMsgsAvatars->isChecked());
        opts.SetMemberNames(CheckMsgsNames->isChecked());
        UpdateNamesBox();
        PostToMainWnd(AM_VIEWOPTIONSCHANGED, 0);
        break;
    case 303:
        opts.SetFloatingDate(checked());
        PostToMainWnd(AM_FLOATINGDATECHANGED, 0);
        break;
    case 304:
        opts.SetTypingNotifs(checked());
        break;
    case 305:
        opts.SetReadOnReply(checked());
        break;
    case 306:
        if (chosen() >= 0)
            opts.SetSendKey(chosen());
        break;
    case 307:
        ShowGallery();
        break;
    case 308:
        ChooseOwnPicture();
        break;
    case 309:
        if (chosen() >= 0)
            opts.SetTextSize(chosen());
        PostToMainWnd(AM_VIEWOPTIONSCHANGED, 0);
        break;
    case 401:
    case 402:
        TrayOrTaskbarChanged(TagOf(sender));
        break;
    case 403:
        opts.SetCloseMinimize(checked());
        break;
    case 404:
        opts.SetSmoothScroll(checked());
        break;
    case 501:
        HotKeysChanged(sender);
        break;
    case 601:
        ProxyChanged();
        break;
    default:
        break;
    }
}

// ---- dependent controls ----

void TfrmSettings::UpdateSwitchButton()
{
    BtnGenSwitch->setVisible(VeltoWork.SessionReady);
}

void TfrmSettings::UpdateNotifControls()
{
    // Without options everything that depends on notifications is greyed.
    const bool toasts = VeltoOpts != nullptr && VeltoOpts->Opts.MsgToasts.Value;
    for (QWidget *control : std::initializer_list<QWidget *>{CheckNifSound, CheckNifFullscr,
                                                             LabelNifStyle, CBNifStyle})
        control->setEnabled(toasts);
    // The corner belongs to the program's own toast windows only.
    const bool ownToasts = CBNifStyle->currentIndex() == 0 || CBNifStyle->currentIndex() == 1;
    // Styles 0 and 1 show the corner's box. With style 2, or -1 for none, it is hidden and the
    // style's box grows from 129 to 306, so it reaches from 47 to 353, right over the corner's
    // place at 191. Visibility and width therefore have to change together.
    for (QWidget *control : std::initializer_list<QWidget *>{LabelNifAppear, CBNifAppear}) {
        control->setVisible(ownToasts);
        control->setEnabled(ownToasts && toasts);
    }
    // Without the corner's box beside it, the style's box takes the width of the page's column,
    // so that the style the user chose reads whole ("System notifications").
    CBNifStyle->resize(ScaleByDpi(ownToasts ? kNifStyleWidth : kNifStyleWideWidth),
                       CBNifStyle->height());
}

void TfrmSettings::UpdateNamesBox()
{
    // While pictures are off, case 302 keeps this box ticked, so the user must not be able to
    // clear it.
    CheckMsgsNames->setEnabled(VeltoOpts != nullptr && VeltoOpts->Opts.MsgAvatars.Value);
}

// ---- pages ----

TMirnScrollBox *TfrmSettings::PagePanel(int32_t index) const
{
    TMirnScrollBox *const panels[kPageCount] = {PanelGeneral, PanelNotifs, PanelMessages,
                                                PanelApp,     PanelKeys,   PanelConnect};
    // Null for an index outside the pages; the callers here stay in range and do not test for it.
    return index >= 0 && index < kPageCount ? panels[index] : nullptr;
}

void TfrmSettings::SelectPage(int32_t index)
{
    if (index == CurPage || index < 0 || index >= PageList->count())
        return;
    // Set before the row is changed: should the list answer with OnClick, the nested SelectPage
    // finds the page current and returns.
    CurPage = index;
    PageList->setCurrentRow(index);
    TMirnScrollBox *page = PagePanel(index);
    // The new page is shown on top before the old one is hidden, so that the area is not left bare
    // in between.
    page->show();
    page->raise();
    HideOtherPages();
}

void TfrmSettings::HideOtherPages()
{
    for (int32_t i = 0; i < kPageCount; ++i)
        if (i != CurPage)
            PagePanel(i)->hide();
    if (CurPage != pgMessages)
        PanelGallery->hide();
}

void TfrmSettings::StepPage(bool forward)
{
    // Runs round at both ends: forward from 5 gives 6 and so page 0, back from 0 gives -1 and so
    // page 5.
    int32_t next = CurPage + (forward ? 1 : -1);
    if (next >= kPageCount)
        next = 0;
    else if (next < 0)
        next = kPageCount - 1;
    SelectPage(next);
}

void TfrmSettings::PageListClick()
{
    // Goes by the selected row. If none is selected, the page stays as it is.
    for (int32_t i = 0; i < kPageCount && i < PageList->count(); ++i)
        if (PageList->item(i)->isSelected()) {
            SelectPage(i);
            return;
        }
}

void TfrmSettings::PageListDrawItem(int index, const QRect &rect, uint8_t state, QPainter &painter)
{
    TColor back = clBtnFace;
    TColor text = clWindowText;
    // Selection is tested first, so a selected row under the mouse keeps its selected look.
    if (state & TVeltoListBox::odSelected) {
        back = BlendColors(clWindowText, clHighlight, 100);
        text = clHighlightText;
    } else if (state & TVeltoListBox::odHotLight) {
        back = BlendColors(clHighlight, clBtnFace, 40);
    }
    painter.fillRect(rect, ToQColor(back));
    // The window's font at a larger size. The caption is shortened with the metrics of this font,
    // the one it is drawn in, or the cut would fall in the wrong place.
    QFont face = font();
    face.setPixelSize(ScaleByDpi(16));
    painter.setFont(face);
    painter.setPen(ToQColor(text));
    const QRect textRect = rect.adjusted(ScaleByDpi(12), 0, 0, -ScaleByDpi(2));
    const QString caption =
        QFontMetrics(face).elidedText(PageCaption(index), Qt::ElideRight, textRect.width());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, caption);
    if (state & TVeltoListBox::odFocus) {
        painter.setPen(QPen(ToQColor(text), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        // With a pen one pixel wide, drawRect draws its right and bottom lines one pixel beyond
        // the rectangle; the smaller size keeps them inside the row.
        painter.drawRect(rect.adjusted(0, 0, -1, -1));
    }
}

// ---- keys and closing ----

bool TfrmSettings::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return false;
    // Keys of a dialog this window opened are the dialog's: Esc there must not close (and free)
    // the window under it.
    auto *target = qobject_cast<QWidget *>(watched);
    // A key passes here first for the QWindow, which is no QWidget, and then for the widget it is
    // delivered to. Letting the first one through keeps a key from acting twice.
    if (target == nullptr || target->window() != this)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    // Drops the other flags, such as the one for the keypad, which would spoil the exact
    // comparisons below.
    const Qt::KeyboardModifiers mods = key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier |
                                                           Qt::AltModifier | Qt::MetaModifier);
    if (type == QEvent::KeyPress) {
        if (key->key() == Qt::Key_Escape ||
            (key->key() == Qt::Key_W && mods == Qt::ControlModifier)) {
            close();
            return true;
        }
        // Any other press goes on to the control that has the focus.
        return false;
    }
    // Pages turn when Tab is let go, and only if Ctrl is still held at that moment.
    if (key->key() == Qt::Key_Tab && mods == Qt::ControlModifier) {
        StepPage(true);
        return true;
    }
    // With Shift held, Qt usually reports Tab as Key_Backtab; both are accepted.
    if ((key->key() == Qt::Key_Backtab || key->key() == Qt::Key_Tab) &&
        mods == (Qt::ControlModifier | Qt::ShiftModifier)) {
        StepPage(false);
        return true;
    }
    return false;
}

void TfrmSettings::closeEvent(QCloseEvent *event)
{
    // Refused so that Qt does not close the window by itself; HideForm takes it off the screen.
    event->ignore();
    HideForm(this);
    // Posted and not sent: the main window frees this window in answer, while closeEvent and its
    // caller, such as eventFilter, are still running in it.
    PostToMainWnd(AM_SETTINGSCLOSED, 0);
}
