/*
 * Builds the messenger's main window, lays it out and routes its input. Construction makes the
 * bare control tree at 96 DPI, scales it, then creates the helpers in Areas and hands them their
 * panels; teardown cuts off outside input before releasing the helpers. Widget events, keys caught
 * by an application-wide filter and messages posted to Target end up in a few shared routines such
 * as SysCommand, CloseOrHide and ShowMainWindow. Options are read afresh at each use, so a changed
 * option needs just the matching Apply method. Placement is stored once the first show has set
 * Placed.
 */
#include "shell/main_window.h"

#include "controls/form_scaling.h"
#include "controls/mirn_button.h"
#include "controls/mirn_check_box.h"
#include "controls/mirn_edit.h"
#include "controls/mirn_panel.h"
#include "controls/skin.h"
#include "conversation/attachment_strip.h"
#include "conversation/composer.h"
#include "conversation/con_info.h"
#include "conversation/dialog_list.h"
#include "conversation/dlg_info.h"
#include "conversation/emoji_picker.h"
#include "conversation/finder.h"
#include "conversation/message_view.h"
#include "conversation/msg_box.h"
#include "conversation/photo_viewer.h"
#include "conversation/popup_menus.h"
#include "foundation/command_line.h"
#include "foundation/desktop_utils.h"
#include "foundation/dpi_metrics.h"
#include "foundation/identity.h"
#include "foundation/lang_strings.h"
#include "foundation/message_bus.h"
#include "foundation/misc_utils.h"
#include "foundation/text_utils.h"
#include "platform/default_font.h"
#include "platform/dpi_scale.h"
#include "platform/global_hotkeys.h"
#include "platform/handover_channel.h"
#include "platform/key_codes.h"
#include "platform/message_target.h"
#include "platform/taskbar_hint.h"
#include "platform/window_placement.h"
#include "render/avatars.h"
#include "shell/controller.h"
#include "shell/settings_helper.h"
#include "shell/sign_box.h"
#include "shell/sign_in_pages.h"
#include "shell/sound_man.h"
#include "shell/taskbar_helper.h"
#include "shell/toasts_man.h"
#include "shell/tray_helper.h"
#include "shell/updater.h"
#include "shell/window_geometry.h"
#include "store/velto_opts.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace
{

// Both ids must differ from 0, because MainHotKeyId and ReadHotKeyId use 0 for a key that is not
// registered.
constexpr uint32_t kHotKeyMain = 1;
constexpr uint32_t kHotKeyRead = 2;

// The parent widget owns the result. Width and height are 96-DPI values that FormCreate scales
// later, so no scaled number belongs here.
TMirnPanel *NewPanel(QWidget *parent, TAlign align, int width, int height)
{
    auto *panel = new TMirnPanel(parent);
    panel->resize(width, height);
    panel->SetAlign(align);
    return panel;
}

// Same rules as NewPanel. With alNone or alCustom the position is left to the helper that receives
// the button.
TMirnButton *NewButton(QWidget *parent, TAlign align, int width, int height)
{
    auto *button = new TMirnButton(parent);
    button->resize(width, height);
    button->SetAlign(align);
    return button;
}

// The buttons of the boxes over the window write in a larger font.
void SetFontHeight(TMirnControl *control, int pixels)
{
    // The pixel size is taken as it stands. FormCreate passes a scaled value after the tree has
    // been scaled; calling this earlier would enlarge the font twice.
    QFont font = control->GetFont();
    font.setPixelSize(pixels);
    control->SetFont(font);
}

// Can be empty when no name is known, so the tray tip and the header test for that before using
// it.
QString OwnName()
{
    return JoinWithSpace(AccData.User.FirstName, AccData.User.LastName);
}

// Null as long as there is no options store; code that needs more than a boolean has to provide
// its own default.
const TOptsAll *Options()
{
    return VeltoOpts ? &VeltoOpts->Opts : nullptr;
}

// Takes a pointer to member, as in Option(&TOptsAll::TrayIcon). Without a store every option reads
// as false, which means no tray icon, no taskbar button and the wide layout.
bool Option(TOptsBoolean TOptsAll::*field)
{
    const TOptsAll *opts = Options();
    return opts && (opts->*field).Value;
}

// The count the badges show: conversations or messages, as the user chose.
uint32_t UnreadCount()
{
    return uint32_t(Option(&TOptsAll::CountDlgs) ? VeltoWork.UnreadDialogs
                                                 : VeltoWork.UnreadMessages);
}

// Enables or disables everything inside a widget except one control and the widgets that hold it.
void EnableAllBut(QWidget *outer, const QWidget *kept, bool enabled)
{
    // Disabling a Qt widget also disables all it contains, so the ancestors of the kept control
    // must stay enabled and are descended into instead. For PanelLeft and BtnMain this enters
    // PanelHeadLeft but switches PanelContDlgs as a whole.
    for (QWidget *child : outer->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (child == kept)
            continue;
        if (child->isAncestorOf(kept))
            EnableAllBut(child, kept, enabled);
        else
            child->setEnabled(enabled);
    }
}

} // namespace

// Target is created before the body runs, so Handle() already gives a usable handle while
// FormCreate builds the helpers.
TfrmVelto::TfrmVelto()
    : TMirnForm(nullptr, bsSizeable, biSystemMenu | biMinimize | biMaximize),
      Target(std::make_unique<MessageTarget>([this](AppMessage &m) { return WndProc(m); }))
{
    CreateControls();
    FormCreate();
}

// FormDestroy does nothing on a second call, so it may have run before the destructor does.
TfrmVelto::~TfrmVelto()
{
    FormDestroy();
}

// Gives 0 once FormDestroy has dropped Target.
TWndHandle TfrmVelto::Handle() const
{
    return Target ? Target->handle() : 0;
}

// Creates the widgets and their nesting without behaviour; handlers, kinds and helpers follow in
// FormCreate. PanelMsgBox and PanelContainer both fill the form, and PanelSignBox and
// PanelContChat both fill the right pane below its head, so which one is seen depends on
// visibility alone.
void TfrmVelto::CreateControls()
{
    const int s = 1; // the form is built at 96 DPI and scaled once below
    PanelMsgBox = NewPanel(this, alClient, 700 * s, 500 * s);
    PanelMsgBox->hide();
    PanelMsgBox->SetAlignWithMargins(true);
    PanelMsgBox->SetMargins({0, 0, 0, 0});
    BtnMsgBoxOK = NewButton(PanelMsgBox, alNone, 250, 34);
    BtnMsgBoxCancel = NewButton(PanelMsgBox, alNone, 250, 34);
    CheckMsgBox = new TMirnCheckBox(PanelMsgBox);
    CheckMsgBox->resize(250, 20);
    PanelContainer = NewPanel(this, alClient, 700, 500);

    PanelLeft = NewPanel(PanelContainer, alLeft, 250, 500);
    PanelHeadLeft = NewPanel(PanelLeft, alTop, 250, 63);
    BtnMain = NewButton(PanelHeadLeft, alRight, 34, 34);
    BtnMain->SetAlignWithMargins(true);
    // The vertical margins give the button its height in the 63-pixel head: 63 - 14 - 15 = 34. The
    // right margin of 10 is the one ApplyCompactLayout restores for the wide layout.
    BtnMain->SetMargins({0, 14, 10, 15});
    PanelContDlgs = NewPanel(PanelLeft, alClient, 250, 437);
    PanelTopDlgs = NewPanel(PanelContDlgs, alTop, 250, 44);
    EditSrch = new TMirnEdit(PanelTopDlgs);
    EditSrch->SetAlign(alClient);
    EditSrch->SetAlignWithMargins(true);
    // Leaves the box 44 - 7 - 7 = 30 pixels high.
    EditSrch->SetMargins({10, 7, 10, 7});
    BtnSearch = NewButton(PanelTopDlgs, alLeft, 34, 34);
    // The compact layout centres it over the narrow list with its left margin.
    BtnSearch->SetAlignWithMargins(true);
    BtnSearch->SetMargins({0, 0, 0, 0});
    // ApplyCompactLayout shows either this button or EditSrch, depending on the layout.
    BtnSearch->hide();

    PanelRight = NewPanel(PanelContainer, alClient, 450, 500);
    PanelHeadRight = NewPanel(PanelRight, alTop, 450, 63);
    PanelHeadBtns = NewPanel(PanelHeadRight, alRight, 119, 63);
    BtnClose = NewButton(PanelHeadBtns, alRight, 39, 30);
    BtnMax = NewButton(PanelHeadBtns, alRight, 39, 30);
    BtnMin = NewButton(PanelHeadBtns, alRight, 39, 30);
    for (TMirnButton *button : {BtnMin, BtnMax, BtnClose}) {
        button->SetAlignWithMargins(true);
        // The bottom margin of 33 keeps the three buttons in the top 30 pixels of the 63-pixel
        // head.
        button->SetMargins({0, 0, 0, 33});
    }
    PanelHeadConInfo = NewPanel(PanelHeadRight, alRight, 34, 34);
    PanelHeadConInfo->hide();
    PanelHeadUser = NewPanel(PanelHeadRight, alClient, 331, 63);
    PanelHeadUser->SetAlignWithMargins(true);
    PanelHeadUser->SetMargins({50, 0, 0, 0});
    PanelSignBox = NewPanel(PanelRight, alClient, 450, 437);
    // Sign box and chat both start hidden; until one is shown, the picture and caption of
    // PaintRight are visible.
    PanelSignBox->hide();
    BtnSignOK = NewButton(PanelSignBox, alNone, 250, 34);
    BtnSignCancel = NewButton(PanelSignBox, alNone, 250, 34);
    PanelContChat = NewPanel(PanelRight, alClient, 450, 437);
    PanelContChat->hide();
    PanelAttacher = NewPanel(PanelContChat, alBottom, 450, 60);
    PanelAttacher->hide();
    PanelEditor = NewPanel(PanelContChat, alBottom, 450, 44);
    BtnAttach = NewButton(PanelEditor, alLeft, 44, 44);
    BtnSend = NewButton(PanelEditor, alRight, 44, 44);
    BtnSmile = NewButton(PanelEditor, alRight, 44, 44);
    PanelViewer = NewPanel(PanelContChat, alClient, 450, 393);
    // The conversation header heads the view; its selection buttons are placed by the header.
    PanelDlgInfo = NewPanel(PanelContChat, alTop, 450, 56);
    BtnInfo = NewButton(PanelDlgInfo, alRight, 34, 34);
    BtnInfo->SetAlignWithMargins(true);
    // 11 above and 11 below centre the 34-pixel button in the 56-pixel header.
    BtnInfo->SetMargins({0, 11, 12, 11});
    BtnMenuDelete = NewButton(PanelDlgInfo, alCustom, 100, 30);
    BtnMenuReply = NewButton(PanelDlgInfo, alCustom, 100, 30);
    BtnMenuFwd = NewButton(PanelDlgInfo, alCustom, 100, 30);
    BtnMenuCancel = NewButton(PanelDlgInfo, alCustom, 30, 30);
}

// The order matters: scale the bare tree, build the helpers on panels of final size, then connect
// events. A value that has already gone through ScaleByDpi must not be set on a control before the
// scaling loop, which would scale it again.
void TfrmVelto::FormCreate()
{
    resize(700, 500);
    DisableTouchGestures(this);
    // Every control inside, not only the form's own children: a panel's size, margins and
    // fonts are 96-DPI values until scaled here.
    const int32_t dpi = ScaleByDpi(96);
    // ScaleByDpi(96) yields the current DPI itself, for example 144 at 150 percent; the tree is
    // then scaled by 144/96 and the form becomes 1050 by 750.
    if (dpi != 96) {
        // Just the direct children are passed on, since ScaleWidgetTree descends by itself; going
        // over all descendants here would scale the inner ones repeatedly. Children that are
        // windows of their own are left out.
        for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (!child->isWindow())
                ScaleWidgetTree(child, dpi, 96);
        }
        resize(ScaleByDpi(700), ScaleByDpi(500));
    }
    // The same 500 and 640 appear in ApplyCompactLayout and have to be changed together.
    MinWidth = ScaleByDpi(Option(&TOptsAll::CompactWnd) ? 500 : 640);
    MinHeight = ScaleByDpi(460);
    // Remembers the value in force so that ApplyTrayOptions can tell a real change from a repeated
    // call.
    CreatedWithTaskbarBtn = Option(&TOptsAll::TaskbarBtn);

    // The areas join here as their objects come: the notifications, tray, taskbar and updater,
    // then the sign-in pages over PanelSignBox, the connection indicator over PanelHeadConInfo,
    // the message box over PanelMsgBox, the sign box, the header over the viewer's head, the
    // list and search over PanelLeft, the strip, the view, the composer, the picker and the
    // settings owner, in that order.
    Areas.Toasts = std::make_unique<TToastsMan>();
    Areas.Sound = std::make_unique<TSoundManArea>();
    // The callbacks hold a plain pointer to the form, which is why FormDestroy releases the
    // helpers while the form still exists.
    Areas.Tray = std::make_unique<TTrayHelper>(
        [this](bool activate) { ShowMainWindow(activate, false); }, [this] { Quit(); }, this);
    Areas.TaskBar =
        std::make_unique<TTaskBarHelper>(QDBusConnection::sessionBus(), VeltoWork.AppIdent);
    Areas.Updater = std::make_unique<TUpdater>();
    Areas.AuthHelper = std::make_unique<TAuthHelper>(PanelSignBox);
    Areas.ConInfo = std::make_unique<TConInfoHelper>(PanelHeadConInfo);
    Areas.MsgBox = std::make_unique<TMsgBoxHelper>(PanelMsgBox, PanelContainer, BtnMsgBoxOK,
                                                   BtnMsgBoxCancel, CheckMsgBox);
    Areas.SignBox = std::make_unique<TSignBoxHelper>(PanelSignBox, BtnSignOK, BtnSignCancel);
    Areas.DlgInfo = std::make_unique<TDlgInfoHelper>(PanelDlgInfo, BtnInfo, BtnMenuDelete,
                                                     BtnMenuReply, BtnMenuFwd, BtnMenuCancel);
    // The list gets a function, not a value, so it asks for the open conversation at the moment it
    // needs it.
    Areas.Dialogs = std::make_unique<TDialogsHelper>(PanelContDlgs, [this] { return OpenPeer(); });
    Areas.Finder = std::make_unique<TFinderHelper>(this, PanelLeft, PanelHeadLeft, PanelContDlgs,
                                                   BtnSearch, EditSrch);
    // From here on some helpers receive Areas itself. Those created further down are still null at
    // this point, so a helper must look them up when it uses them and not in its constructor.
    Areas.AttachHelper = std::make_unique<TAttachHelper>(PanelAttacher, Areas);
    Areas.Viewer = std::make_unique<TViewerHelper>(this, PanelRight, PanelViewer, Areas);
    Areas.Editor =
        std::make_unique<TEditorHelper>(this, PanelEditor, BtnAttach, BtnSmile, BtnSend, Areas);
    Areas.Smiles = std::make_unique<TSmilesHelper>();
    Areas.Settings = std::make_unique<TSettingsHelper>();
    Areas.PhotoViewer = std::make_unique<TPhotoViewer>();

    // The heads stand in for a title bar: dragging them moves the window, and eventFilter turns a
    // double click on them into maximize or restore.
    for (TMirnPanel *head : {PanelHeadRight, PanelHeadUser, PanelHeadBtns, PanelHeadLeft}) {
        head->DragMove = true;
        head->installEventFilter(this);
    }
    PanelHeadUser->SetTransparent(true);
    PanelHeadConInfo->SetTransparent(true);
    PanelLeft->AttachSplitter(PanelContainer, true, false, ScaleByDpi(5), ScaleByDpi(5) / 4);
    // The rectangle comes by reference, and LeftSplitterDrag changes its width to snap the pane
    // between the compact and the wide layout.
    PanelLeft->OnSizing = [this](TMirnCustomPanel *, int32_t, QRect &rect) {
        LeftSplitterDrag(rect);
    };
    // Moving the splitter shifts the chat area, so the overlay and the message box must be placed
    // again. SavePlacement records the new pane width, but returns early until the first show is
    // done.
    PanelLeft->OnResize = [this](QObject *) {
        SavePlacement();
        if (Areas.Viewer)
            Areas.Viewer->PlaceOverlay();
        if (Areas.MsgBox)
            Areas.MsgBox->AlignToChat();
    };
    // The composer may take up to half the height of this panel, so its height is worked out again
    // whenever the panel changes.
    PanelContChat->OnResize = [this](QObject *) {
        if (Areas.Editor)
            Areas.Editor->UpdateHeight();
    };
    PanelEditor->SetMinHeight(ScaleByDpi(44));

    for (TMirnButton *button : {BtnMin, BtnMax, BtnClose})
        button->SetKind(1);
    // Kind 0 is also what SetUpdateMode gives BtnMain back when the update mode ends.
    for (TMirnButton *button : {BtnMain, BtnSearch, BtnAttach, BtnSmile, BtnSend})
        button->SetKind(0);
    for (TMirnButton *button : {BtnSignOK, BtnSignCancel, BtnMsgBoxOK, BtnMsgBoxCancel,
                                BtnMenuDelete, BtnMenuReply, BtnMenuFwd})
        button->SetKind(4);
    for (TMirnButton *button : {BtnInfo, BtnMenuCancel})
        button->SetKind(5);
    // The list type is spelled out because buttons and a check box have different pointer types,
    // from which no common element type could be deduced.
    for (TMirnControl *control : std::initializer_list<TMirnControl *>{
             BtnSignOK, BtnSignCancel, BtnMsgBoxOK, BtnMsgBoxCancel, CheckMsgBox})
        SetFontHeight(control, ScaleByDpi(16));
    BtnMain->HideFocusCue();
    BtnMain->OnClick = [this](QObject *) { BtnMainClick(); };
    BtnMin->OnClick = [this](QObject *) { BtnMinClick(); };
    BtnMax->OnClick = [this](QObject *) { BtnMaxClick(); };
    BtnClose->OnClick = [this](QObject *) { BtnCloseClick(); };
    BtnSearch->OnClick = [this](QObject *) {
        if (Areas.Finder)
            Areas.Finder->StartSearch();
    };
    PanelHeadLeft->OnPaint = [this](TMirnCustomPanel *, Canvas &canvas) { PaintHeadLeft(canvas); };
    PanelHeadUser->OnPaint = [this](TMirnCustomPanel *, Canvas &canvas) { PaintHeadUser(canvas); };
    PanelRight->OnPaint = [this](TMirnCustomPanel *, Canvas &canvas) { PaintRight(canvas); };

    // The callback captures nothing and only posts the id, so it touches no part of the form and
    // the key is handled later from the message queue.
    HotKeys = std::make_unique<TGlobalHotKeys>([](uint32_t id) {
        // The keys belong to the controller, which hands them back to this window.
        if (VeltoWork.GetHostWnd)
            PostAppMessage(VeltoWork.GetHostWnd(), AppMessage{WM_HOTKEY, id, 0, {}});
    });
    // The form sees every key first.
    qApp->installEventFilter(this);
    // With an empty AppIdent no listener is started and HandOver stays null.
    if (!VeltoWork.AppIdent.isEmpty())
        HandOver = StartHandOverListener();
}

// Sources of input go first, then the helpers, then Target. The key filter uses Areas and has to
// be gone before Release, while Handle() stays valid until the last helper is released. Target
// doubles as the mark that teardown has already run.
void TfrmVelto::FormDestroy()
{
    if (!Target)
        return;
    qApp->removeEventFilter(this);
    HandOver.reset();
    // Needs the HotKeys object to unregister the keys, hence the call before the reset.
    RegisterHotKeys(false);
    HotKeys.reset();
    Areas.Release();
    Target.reset();
}

// ---- skin, language, title ----

void TfrmVelto::ApplySkin()
{
    // Border widths and paddings do not depend on a skin and are set even without one. FrameInset
    // serves as the width of all these lines, so they stay equally thick.
    const int32_t b = FrameInset;
    PanelContainer->BorderLeft = PanelContainer->BorderTop = PanelContainer->BorderRight =
        PanelContainer->BorderBottom = b;
    PanelLeft->BorderRight = b;
    PanelHeadLeft->BorderBottom = b;
    PanelHeadRight->BorderBottom = b;
    PanelHeadBtns->BorderLeft = b;
    PanelEditor->BorderTop = b;
    PanelDlgInfo->BorderBottom = b;
    // The heads' children stop above the bottom border, which runs under all of them.
    PanelHeadRight->SetPadding({0, 0, 0, b});
    PanelHeadLeft->SetPadding({0, 0, 0, b});
    if (MirnSkin) {
        const TMirnSkin &k = *MirnSkin;
        // PanelHeadLeft gets this colour for a moment only: ApplyFrameColors below replaces it
        // with the active or inactive header colour.
        for (TMirnPanel *p : {PanelContainer, PanelHeadLeft, PanelContChat, PanelViewer})
            p->SetColor(k.MainBackground);
        for (TMirnPanel *p : {PanelLeft, PanelContDlgs, PanelTopDlgs})
            p->SetColor(k.LeftPaneBackground);
        PanelRight->SetColor(k.RightPaneBackground);
        PanelSignBox->SetColor(k.SignBoxBackground);
        PanelDlgInfo->SetColor(k.DlgInfoBackground);
        PanelDlgInfo->BorderColor = k.DlgInfoBorder;
        BtnInfo->SetImage(&k.BtnInfoImage);
        BtnMenuCancel->SetImage(&k.BtnMenuCancelImage);
        PanelMsgBox->SetColor(k.MsgBoxBackground);
        PanelEditor->SetColor(k.EditorPanelBackground);
        PanelAttacher->SetColor(k.EditorPanelBackground);
        PanelContainer->BorderColor = k.ContainerBorder;
        for (TMirnPanel *p :
             {PanelLeft, PanelHeadRight, PanelHeadLeft, PanelHeadBtns, PanelEditor, PanelAttacher})
            p->BorderColor = k.PaneDivider;
        BtnMin->SetImage(&k.BtnMinImage);
        BtnClose->SetImage(&k.BtnCloseImage);
        // The choice by mode keeps the update picture on the button when the skin changes while an
        // update is waiting.
        BtnMain->SetImage(InUpdateMode() ? &k.BtnMainImage2 : &k.BtnMainImage);
        BtnSearch->SetImage(&k.BtnSearchImage);
        BtnAttach->SetImage(&k.BtnAttachImage);
        BtnSmile->SetImage(&k.BtnSmileImage);
        BtnSend->SetImage(&k.BtnSendImage);
    }
    // Must come after the colours above, as it overrides those of the heads. It also picks the
    // picture of BtnMax, which depends on the window state and is therefore not set with the other
    // buttons.
    ApplyFrameColors(false);
    EditSrch->SetEditStyle(kEditLookSearch);
    if (Areas.Dialogs)
        Areas.Dialogs->ApplySkin();
    if (Areas.Finder)
        Areas.Finder->ApplySkin();
    if (Areas.MsgBox)
        Areas.MsgBox->ApplySkin();
    if (Areas.AttachHelper)
        Areas.AttachHelper->ApplySkin();
    if (Areas.Editor)
        Areas.Editor->ApplySkin();
    if (Areas.Viewer)
        Areas.Viewer->ApplySkin();
    UpdateTrayIcon();
}

// With containerOnly set, just the outer border, the padding and the maximize picture are
// refreshed. resizeEvent uses that form, so the heads are not recoloured at each step of a resize.
void TfrmVelto::ApplyFrameColors(bool containerOnly)
{
    if (!MirnSkin)
        return;
    const TMirnSkin &k = *MirnSkin;
    PanelContainer->BorderColor = k.ContainerBorder;
    // A compositing desktop draws its own shadow: the frame inset is only needed without one.
    const int32_t pad = isMaximized() ? 0 : FrameInset;
    // A maximized window gets padding 0, because there is no free edge around it that would need
    // the inset.
    PanelContainer->SetPadding({pad, pad, pad, pad});
    if (!containerOnly) {
        // NcActive follows the window activation and is kept by changeEvent.
        const TColor head = NcActive ? k.HeaderActive : k.HeaderInactive;
        for (TMirnPanel *p : {PanelHeadLeft, PanelHeadRight, PanelHeadBtns})
            p->SetColor(head);
        PanelHeadUser->update();
        PanelHeadConInfo->update();
        for (QWidget *w : {static_cast<QWidget *>(PanelLeft), static_cast<QWidget *>(BtnMin),
                           static_cast<QWidget *>(BtnClose), static_cast<QWidget *>(BtnMain)})
            w->update();
    }
    PanelContainer->update();
    // Done in both modes, since a resize may be the very step that maximized or restored the
    // window.
    BtnMax->SetImage(isMaximized() ? &k.BtnRestoreImage : &k.BtnMaxImage);
}

// The numbers are string ids. 314 and 102 are the same pair SetUpdateMode uses, so the tip fits
// the mode whichever of the two methods runs last. Without LangMan the texts stay as they were and
// only the title parts are refreshed.
void TfrmVelto::ApplyLanguage()
{
    setWindowTitle(QStringLiteral("Torva Messenger"));
    if (LangMan) {
        const TLangMan &l = *LangMan;
        BtnMain->setToolTip(l.GetString(InUpdateMode() ? 314 : 102));
        BtnSearch->setToolTip(l.GetString(162));
        BtnAttach->setToolTip(l.GetString(158));
        BtnSmile->setToolTip(l.GetString(159));
        BtnSend->setToolTip(l.GetString(160));
        EditSrch->SetPlaceholder(l.GetString(162));
        BtnInfo->setToolTip(l.GetString(167));
        BtnMenuCancel->setToolTip(l.GetString(123));
        BtnMenuReply->SetCaption(l.GetString(231));
        BtnMenuFwd->SetCaption(l.GetString(232) + QChar(0x2026));
        BtnMenuDelete->SetCaption(l.GetString(228));
        if (Areas.Tray)
            Areas.Tray->ApplyLanguage();
    }
    UpdateTitle();
}

// Refreshes the places that show the user's name: tray tip, thumbnail tooltip and header. The
// window caption itself is set in ApplyLanguage.
void TfrmVelto::UpdateTitle()
{
    // Guarded by IsAdded because UpdateTrayIcon would otherwise add an icon that is not there yet.
    if (Areas.Tray && Areas.Tray->IsAdded())
        UpdateTrayIcon();
    if (Areas.TaskBar)
        Areas.TaskBar->SetThumbnailTooltip(OwnName());
    PanelHeadUser->update();
}

// ---- tray and taskbar ----

bool TfrmVelto::TrayWanted() const
{
    // The user's wish alone. Whether the desktop can show an icon is the further question
    // TrayShown answers, and CloseOrHide needs both answers.
    return Option(&TOptsAll::TrayIcon);
}

bool TfrmVelto::TrayShown() const
{
    return TrayWanted() && Areas.Tray && Areas.Tray->IsAvailable();
}

void TfrmVelto::ApplyTrayOptions()
{
    const bool taskbarButton = Option(&TOptsAll::TaskbarBtn);
    // The taskbar flag is touched only when the option really flipped; the tray icon is brought up
    // to date in any case.
    if (CreatedWithTaskbarBtn != taskbarButton) {
        CreatedWithTaskbarBtn = taskbarButton;
        MarkSkipTaskbar();
        if (Areas.Settings)
            Areas.Settings->BringFormToFront();
    }
    UpdateTrayIcon();
}

// Adds, refreshes or removes the icon as the option says and then updates the badge in every case,
// so a changed unread count needs just this one call.
void TfrmVelto::UpdateTrayIcon()
{
    if (Areas.Tray) {
        if (TrayWanted()) {
            QString tip = QStringLiteral("Torva Messenger");
            if (AccData.User.Id != 0 && !OwnName().isEmpty())
                tip += QStringLiteral(" \u2013 ") + OwnName();
            // The last argument is true when fewer conversations are muted than are unread: 2
            // muted of 3 unread gives true, 3 of 3 or 0 of 0 gives false.
            Areas.Tray->Show(tip, UnreadCount(), VeltoWork.UnreadMuted < VeltoWork.UnreadDialogs);
        } else {
            Areas.Tray->Remove();
        }
    }
    UpdateTaskbarBadge();
}

void TfrmVelto::UpdateTaskbarBadge()
{
    if (!Areas.TaskBar)
        return;
    // Without the taskbar button the count goes, or the launcher would keep showing it.
    const uint32_t count = Option(&TOptsAll::TaskbarBtn) ? UnreadCount() : 0;
    Areas.TaskBar->SetBadge(count, VeltoWork.UnreadMuted < VeltoWork.UnreadDialogs);
}

// A notice that may not be shown now is dropped, not kept for later: during closing, or while the
// monitor is busy and OverFullScreen is off.
void TfrmVelto::ShowInfoNotice(const QString &title, const QString &text)
{
    if (VeltoWork.Closing || !Areas.Toasts)
        return;
    if (Option(&TOptsAll::OverFullScreen) || !IsMonitorBusy(screen()))
        Areas.Toasts->ShowInfo(title, text);
}

// Kind, tip, picture and pulsing change together. If skin or language is not there yet, ApplySkin
// and ApplyLanguage make the same choice later through InUpdateMode().
void TfrmVelto::SetUpdateMode(bool on)
{
    if (on == InUpdateMode())
        return;
    UpdateModeTag = on ? 1 : 0;
    BtnMain->SetKind(on ? 4 : 0);
    if (LangMan)
        BtnMain->setToolTip(LangMan->GetString(on ? 314 : 102));
    if (MirnSkin)
        BtnMain->SetImage(on ? &MirnSkin->BtnMainImage2 : &MirnSkin->BtnMainImage);
    BtnMain->SetPulsing(on);
}

void TfrmVelto::BtnMainClick()
{
    // In update mode the click installs and opens no menu. The mode is left first, so the button
    // is back to normal when Install starts.
    if (InUpdateMode()) {
        SetUpdateMode(false);
        if (Areas.Updater)
            Areas.Updater->Install();
        return;
    }
    const bool compact = Option(&TOptsAll::CompactWnd);
    // The lower right corner of the button in screen coordinates; the compact layout uses the
    // lower left one. With the button at x = 200 and 34 wide, that is 234 or 200.
    QPoint at = BtnMain->mapToGlobal(QPoint(BtnMain->width(), BtnMain->height()));
    if (compact)
        at.rx() -= BtnMain->width();
    // ShowMainMenu returns only after the menu has closed, so the button looks pressed for as long
    // as the menu is open.
    BtnMain->SetPushState(TMirnButton::psDown);
    const int32_t command = ShowMainMenu(this, at, !compact, AccData.User.Id != 0);
    // The menu ran a nested event loop; the window may be closing by now.
    BtnMain->SetPushState(TMirnButton::psUp);
    if (VeltoWork.Closing)
        return;
    switch (command) {
    case 1:
        if (Areas.Settings)
            Areas.Settings->ShowAt(SettingsPoint());
        break;
    case 2:
        OpenLink(QLatin1String(kSiteRoot) + QStringLiteral("club") +
                 QString::number(kProgramCommunityId));
        break;
    case 3:
        // The text has to be in place before the message goes out, because the message carries
        // only the number of the box.
        VeltoWork.MsgBoxText = LangText(318) + QStringLiteral("\r\n\r\n") + GetRecommendText(false);
        SendToMainWnd(AM_SHOWMSGBOX, 9);
        break;
    case 4:
        SendToMainWnd(AM_SHOWMSGBOX, 7);
        break;
    case 5:
        Quit();
        break;
    default:
        break;
    }
}

// Horizontally the middle of the window, vertically the lower edge of the right head. A frame at
// 100 that is 700 wide gives x = 450.
QPoint TfrmVelto::SettingsPoint() const
{
    // The chat area lies under the right head, also while the sign box takes its place.
    const QRect frame = frameGeometry();
    return QPoint(frame.left() + frame.width() / 2,
                  PanelHeadRight->mapToGlobal(QPoint(0, PanelHeadRight->height())).y());
}

void TfrmVelto::MarkSkipTaskbar()
{
    // Without a tray the taskbar button is the only way back to a hidden window.
    const bool skip = !Option(&TOptsAll::TaskbarBtn) && TrayShown();
    // The native window does not exist before the first show, and then nothing is set; showEvent
    // calls this again for that reason.
    if (QWindow *window = windowHandle())
        SetSkipTaskbar(window, skip);
}

// ---- placement ----

void TfrmVelto::RestoreBounds()
{
    // Right and Bottom are stored as left plus width and top plus height, so plain differences
    // give the size back. With no options, or an empty or reversed rectangle, the window is
    // centred instead.
    const TOptsAll *opts = Options();
    const TWindowRect r = opts ? opts->MainWindow.Rect : TWindowRect{};
    const int width = r.Right - r.Left;
    const int height = r.Bottom - r.Top;
    if (width > 0 && height > 0) {
        // The screen under the centre counts first, then the one under the top left corner, then
        // the primary one. A window last used on a monitor that is now unplugged thus comes back
        // on the primary screen.
        QRect frame(r.Left, r.Top, width, height);
        // The header is the only handle of a frameless window: it must stay on the screen.
        QScreen *monitor = QGuiApplication::screenAt(frame.center());
        if (!monitor)
            monitor = QGuiApplication::screenAt(frame.topLeft());
        if (!monitor)
            monitor = QGuiApplication::primaryScreen();
        if (monitor)
            frame = FitToWorkArea(frame, monitor->availableGeometry());
        setGeometry(frame);
    } else {
        CenterOnCursorMonitor(this, true);
        // Stored directly, since SavePlacement does nothing before the first show.
        if (VeltoOpts) {
            TOptsWindow stored = VeltoOpts->Opts.MainWindow;
            stored.Rect = {x(), y(), x() + this->width(), y() + this->height()};
            VeltoOpts->SetMainWindow(stored);
        }
    }
    UpdateConstraints();
}

// Runs its setup once, at the first show; later shows stop after the base class call.
void TfrmVelto::showEvent(QShowEvent *event)
{
    TMirnForm::showEvent(event);
    if (FirstShown)
        return;
    // Set before showMaximized, which may cause another show event that would otherwise start the
    // setup again.
    FirstShown = true;
    const TOptsAll *opts = Options();
    // State 2 is maximized, as written by SavePlacement. A stored 1, minimized, opens as a normal
    // window.
    if (opts && opts->MainWindow.State == 2)
        showMaximized();
    ApplyLeftPaneWidth();
    // Set only after the pane has its width: each resize of PanelLeft calls SavePlacement, which
    // would otherwise overwrite the stored width with a passing one.
    Placed = true;
    MarkSkipTaskbar();
    UpdateTaskbarBadge();
    UpdateTitle();
}

void TfrmVelto::SavePlacement()
{
    if (!Placed || !VeltoOpts)
        return;
    // Starts from the stored record so that the last normal rectangle survives while the window is
    // maximized or minimized and only the state changes: 2 maximized, 1 minimized, 0 normal.
    TOptsWindow stored = VeltoOpts->Opts.MainWindow;
    // While maximized the restored size is what is kept.
    if (!isMaximized() && !isMinimized())
        stored.Rect = {x(), y(), x() + width(), y() + height()};
    stored.State = isMaximized() ? 2 : (isMinimized() ? 1 : 0);
    VeltoOpts->SetMainWindow(stored);
    VeltoOpts->SetMainSplitLeft(PanelLeft->width());
}

// Normal here means on screen: a maximized window counts as well.
bool TfrmVelto::IsShownNormal() const
{
    return isVisible() && !isMinimized();
}

// The quiet start needs both fromStartup and the -startup parameter, so a later call in the same
// run still activates the window. Also lifts the overlay pause that HideToTray set.
void TfrmVelto::ShowMainWindow(bool activate, bool fromStartup)
{
    const bool startup = fromStartup && HasParam(QStringLiteral("-startup"));
    if (startup) {
        ShowFormNoActivate(this, true);
    } else {
        MarkSkipTaskbar();
        ShowFormInWorkArea(this, false, false);
        // The screen may have changed while the window was hidden, so its frame is fitted to the
        // work area again. A maximized window keeps its geometry.
        if (QScreen *monitor = screen()) {
            const QRect placed = FitToWorkArea(frameGeometry(), monitor->availableGeometry());
            if (placed != frameGeometry() && !isMaximized())
                setGeometry(placed);
        }
    }
    SavePlacement();
    SetOverlayPaused(false);
    if (!startup && activate) {
        raise();
        activateWindow();
    }
}

// Takes the size the sign box needs and enlarges the window by what is missing. For 500 by 480 in
// a box of 450 by 437 that is 50 and 43; the max with 0 keeps a box that is large enough from
// shrinking the window.
void TfrmVelto::GrowForSignBox(int32_t width, int32_t height)
{
    if (isMaximized() || isMinimized() || !PanelSignBox->isVisible())
        return;
    QScreen *monitor = screen();
    if (!monitor)
        return;
    const QRect grown = GrowWithinWorkArea(geometry(), std::max(0, width - PanelSignBox->width()),
                                           std::max(0, height - PanelSignBox->height()),
                                           monitor->availableGeometry());
    if (grown != geometry())
        setGeometry(grown);
}

void TfrmVelto::resizeEvent(QResizeEvent *event)
{
    // Asked before the base class handles the resize, because the new layout changes the scroll
    // position and the answer would be lost.
    const bool atBottom = Areas.Viewer && Areas.Viewer->IsAtBottom();
    TMirnForm::resizeEvent(event);
    // The limits of the left pane and the composer are fractions of the current size, so they are
    // recalculated with each resize.
    UpdateConstraints();
    ApplyFrameColors(true);
    if (atBottom)
        Areas.Viewer->ScrollToBottom();
    if (Areas.Viewer)
        Areas.Viewer->PlaceOverlay();
    // Posted, so that the placement is stored after this event has been dealt with and not in the
    // middle of it.
    PostToMainWnd(AM_SAVEPLACEMENT, 0);
}

void TfrmVelto::moveEvent(QMoveEvent *event)
{
    TMirnForm::moveEvent(event);
    // The overlay does not follow the window by itself and is placed again after each move.
    if (Areas.Viewer)
        Areas.Viewer->PlaceOverlay();
    PostToMainWnd(AM_SAVEPLACEMENT, 0);
}

void TfrmVelto::SetOverlayPaused(bool paused)
{
    if (Areas.Viewer)
        Areas.Viewer->SetOverlayPaused(paused);
}

void TfrmVelto::EnablePanels(bool signBoxShown)
{
    // While the user signs in nothing else of the window takes input but the main menu, whose
    // settings may be needed to reach the service at all.
    EnableAllBut(PanelLeft, BtnMain, !signBoxShown);
    PanelContChat->setEnabled(!signBoxShown);
    // The main button answers the mouse only: the keys stay with the sign box.
    BtnMain->SetTabStop(!signBoxShown);
    // Focus left in the disabled pane, or on BtnMain, would keep the keys from the sign box, so it
    // is moved on.
    if (signBoxShown && focusWidget() && PanelLeft->isAncestorOf(focusWidget()))
        focusNextChild();
}

// Peer 0 stands for no open conversation. With resetSettings the options that shape the window or
// the system keys are applied again too; the others are read at their next use.
void TfrmVelto::ResetWindow(bool resetSettings)
{
    OpenConversation(0);
    if (resetSettings) {
        ApplyCompactLayout();
        ApplyTrayOptions();
        RegisterHotKeys(true);
    }
    UpdateTitle();
}

// ---- compact layout ----

int32_t TfrmVelto::LeftPaneMaxWidth(bool compact) const
{
    if (compact)
        return CompactListWidth();
    // A container 1100 wide allows 400; one 700 wide gives 254.5, rounded to 255.
    return int32_t(std::lround(PanelContainer->width() / 2.75));
}

// Called on every resize. The composer may grow to half the chat height, for example 218 of 437,
// with whole-number division.
void TfrmVelto::UpdateConstraints()
{
    setMinimumSize(MinWidth, MinHeight);
    PanelLeft->SetMaxWidth(LeftPaneMaxWidth(Option(&TOptsAll::CompactWnd)));
    PanelEditor->SetMaxHeight(PanelContChat->height() / 2);
    if (Option(&TOptsAll::CompactWnd) && Areas.Finder)
        Areas.Finder->UpdateLayout();
}

void TfrmVelto::ApplyLeftPaneWidth()
{
    // The wide limit goes in first so that a narrower one from before does not hold back the width
    // set below. ApplyCompactLayout then sets the final limits.
    PanelLeft->SetMaxWidth(LeftPaneMaxWidth(false));
    const TOptsAll *opts = Options();
    const int32_t wanted =
        Option(&TOptsAll::CompactWnd) ? CompactListWidth() : (opts ? opts->MainSplitLeft.Value : 0);
    // A width of 0, which means nothing is stored, or one that would fill the whole window is
    // ignored and the pane stays as it is.
    if (wanted > 0 && wanted < width())
        PanelLeft->SetPanelWidth(wanted);
    ApplyCompactLayout();
}

// Brings margins, limits and visible search control in line with the option; it does not change
// the option. LeftSplitterDrag therefore stores the new value before calling it.
void TfrmVelto::ApplyCompactLayout()
{
    const bool compact = Option(&TOptsAll::CompactWnd);
    VeltoWork.ListCollapsed = compact;
    if (compact) {
        const int32_t c = CompactListWidth();
        // Centres the button over the narrow list. With c = 70 and a button 34 wide: 70 - (35 - 17
        // + 34) - 1 = 17. BtnSearch gets the same number as its left margin, being aligned left.
        const int32_t margin = c - (c / 2 - BtnMain->width() / 2 + BtnMain->width()) - 1;
        TMargins m = BtnMain->Margins;
        m.Right = margin;
        BtnMain->SetMargins(m);
        TMargins sm = BtnSearch->Margins;
        sm.Left = margin;
        BtnSearch->SetMargins(sm);
        // Minimum and maximum width are both c, which fixes the pane.
        PanelLeft->SetConstraints({c, 0, c, 0});
        // Text left in the hidden box could not be seen or removed, and HandleShortcut would
        // refuse Ctrl+Tab as long as it is not empty.
        EditSrch->SetText(QString());
        EditSrch->hide();
        BtnSearch->show();
        MinWidth = ScaleByDpi(500);
        if (width() == ScaleByDpi(640))
            resize(MinWidth, height());
    } else {
        TMargins m = BtnMain->Margins;
        m.Right = ScaleByDpi(10);
        BtnMain->SetMargins(m);
        // 180 is also the width LeftSplitterDrag snaps to when it leaves the compact layout.
        PanelLeft->SetConstraints({ScaleByDpi(180), 0, LeftPaneMaxWidth(false), 0});
        BtnSearch->hide();
        EditSrch->show();
        MinWidth = ScaleByDpi(640);
        // A window that was allowed to be narrower in the compact layout, say 560, is widened to
        // 640 here.
        if (width() < MinWidth)
            resize(MinWidth, height());
    }
    setMinimumSize(MinWidth, MinHeight);
    if (isVisible())
        PanelHeadLeft->update();
}

// Switches the layout with a dead zone so that it does not flicker. With s = 180 and c = 70 the
// difference is 110: from a right edge at 180 the pane collapses once the cursor is left of 70,
// and from an edge at 70 it opens once the cursor is right of 180. In between the rectangle stays
// as proposed.
void TfrmVelto::LeftSplitterDrag(QRect &rect)
{
    const int32_t s = ScaleByDpi(180);
    const int32_t c = CompactListWidth();
    const int x = QCursor::pos().x();
    const int right = rect.left() + rect.width();
    if (x < right - (s - c)) {
        if (!Option(&TOptsAll::CompactWnd) && VeltoOpts) {
            VeltoOpts->SetCompactWnd(true);
            ApplyCompactLayout();
        }
        // Outside the inner test, so the width snaps also when the compact layout is already on.
        rect.setWidth(c);
    } else if (x > right + (s - c) && PanelLeft->width() == c) {
        if (Option(&TOptsAll::CompactWnd) && VeltoOpts) {
            VeltoOpts->SetCompactWnd(false);
            ApplyCompactLayout();
        }
        rect.setWidth(s);
    }
}

// ---- closing, hiding, minimizing ----

void TfrmVelto::BtnCloseClick()
{
    // Posted like the close from the hot key, so the click on the button is finished before the
    // window hides or the program ends.
    PostAppMessage(Handle(), AppMessage{WM_SYSCOMMAND, SC_CLOSE, VeltoWork.MsgCookie, {}});
}

// Escape and Ctrl+W use this as well; SysCommand decides whether the window is minimized or goes
// the way of CloseOrHide.
void TfrmVelto::BtnMinClick()
{
    SysCommand(SC_MINIMIZE);
}

void TfrmVelto::BtnMaxClick()
{
    if (isMaximized())
        showNormal();
    else
        showMaximized();
    ApplyFrameColors(false);
}

// With a taskbar button, minimize goes down to the taskbar, and so does close if CloseMinimize is
// on. All other cases go to CloseOrHide. Other commands are ignored.
void TfrmVelto::SysCommand(uint32_t command)
{
    const bool taskbarButton = Option(&TOptsAll::TaskbarBtn);
    if (command == SC_CLOSE) {
        if (taskbarButton && Option(&TOptsAll::CloseMinimize)) {
            // Marks the minimize as the program's own while the call runs, because changeEvent
            // sends a minimize that comes from the desktop to the tray.
            OwnMinimize = true;
            showMinimized();
            OwnMinimize = false;
        } else {
            CloseOrHide();
        }
    } else if (command == SC_MINIMIZE) {
        if (taskbarButton) {
            OwnMinimize = true;
            showMinimized();
            OwnMinimize = false;
        } else {
            CloseOrHide();
        }
    }
}

// Has three outcomes: quit if no tray icon is wanted, hide if the icon can be shown, minimize if
// it is wanted but no host shows it. A minimize without a taskbar button lands here too, so with
// the tray icon also off it quits.
void TfrmVelto::CloseOrHide()
{
    if (!TrayWanted()) {
        Quit();
        return;
    }
    if (TrayShown()) {
        HideToTray();
        TellTrayOnce();
        return;
    }
    // No tray host shows the icon: a hidden window could never come back, so it only goes
    // down to the taskbar, whatever the taskbar option says.
    SetSkipTaskbar(windowHandle(), false);
    OwnMinimize = true;
    showMinimized();
    OwnMinimize = false;
}

// ShowMainWindow is the counterpart and lifts the pause again.
void TfrmVelto::HideToTray()
{
    SetOverlayPaused(true);
    HideForm(this);
    SavePlacement();
}

void TfrmVelto::TellTrayOnce()
{
    if (!VeltoOpts || VeltoOpts->Opts.TrayInformed.Value)
        return;
    // The notice where the program went belongs to systems older than those it runs on; only
    // the mark of the first hide stays.
    VeltoOpts->SetTrayInformed(true);
}

// The window disappears at once, while the end itself is left to the host window. Closing the form
// would not do, as closeEvent refuses every close.
void TfrmVelto::Quit()
{
    HideForm(this);
    if (VeltoWork.GetHostWnd)
        PostAppMessage(VeltoWork.GetHostWnd(), AppMessage{WM_CLOSE, 0, 0, {}});
}

void TfrmVelto::closeEvent(QCloseEvent *event)
{
    // A close asked by the desktop (its close button, Alt+F4) means what the close button means;
    // only the program's own quit ends it.
    event->ignore();
    // Once Closing is set the event is still ignored, but no longer turned into a hide or minimize
    // that would get in the way of the shutdown.
    if (!VeltoWork.Closing)
        SysCommand(SC_CLOSE);
}

void TfrmVelto::changeEvent(QEvent *event)
{
    TMirnForm::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        ApplyFrameColors(false);
        if (isMinimized() && !OwnMinimize && !Option(&TOptsAll::TaskbarBtn) && TrayShown()) {
            // A minimize by the desktop, where the window has no taskbar button: to the tray.
            showNormal();
            // The window was restored first, so SavePlacement on the way to the tray does not
            // record it as minimized.
            CloseOrHide();
            return;
        }
        // Compared with the last known state so that only minimizing and coming back touch the
        // overlay; going from normal to maximized changes nothing here.
        if (isMinimized() != OverlayPausedMin) {
            OverlayPausedMin = isMinimized();
            SetOverlayPaused(OverlayPausedMin);
        }
    } else if (event->type() == QEvent::ActivationChange) {
        // Activation and deactivation both pass here. The flag and the header colours follow the
        // new state, and only an activation moves the focus to the composer.
        const bool active = isActiveWindow();
        VeltoWork.MainWndActive = active;
        NcActive = active;
        ApplyFrameColors(false);
        if (active && Areas.Editor)
            Areas.Editor->FocusEditor(0);
        if (Areas.Viewer)
            Areas.Viewer->ResetHover();
        if (Areas.Smiles)
            Areas.Smiles->HideOnDeactivate();
    }
}

// ---- hot keys ----

void TfrmVelto::RegisterHotKeys(bool registering)
{
    // A pressed key is posted to the host window, so nothing is registered before that window
    // exists.
    if (!VeltoWork.GetHostWnd || VeltoWork.GetHostWnd() == 0 || !HotKeys)
        return;
    // All keys are dropped first, so the method can be called again after any change of the
    // options; calling it with false just clears them.
    HotKeys->UnregisterAll();
    MainHotKeyId = 0;
    ReadHotKeyId = 0;
    const TOptsAll *opts = Options();
    if (!registering || !opts)
        return;
    const TOptsHotKeys &keys = opts->HotKeys;
    // Fails if the shortcut cannot be split into key and modifiers or the registration is refused,
    // for instance because another program holds the key. The id then stays 0 and HotKeyPressed
    // ignores it.
    const auto grab = [this](uint32_t id, uint16_t shortCut) {
        uint16_t key = 0;
        uint32_t modifiers = 0;
        return ShortCutToModifiers(shortCut, key, modifiers) &&
               HotKeys->Register(id, key, (modifiers & MOD_SHIFT) != 0,
                                 (modifiers & MOD_CONTROL) != 0, (modifiers & MOD_ALT) != 0);
    };
    if (keys.MainSwitch && grab(kHotKeyMain, keys.MainValue))
        MainHotKeyId = kHotKeyMain;
    if (keys.ReadSwitch && grab(kHotKeyRead, keys.ReadValue))
        ReadHotKeyId = kHotKeyRead;
}

// The main key toggles: it puts the window away when it is in front and brings it up otherwise.
// The test for 0 keeps an unregistered key from matching.
void TfrmVelto::HotKeyPressed(uint32_t id)
{
    const bool foreground = VeltoWork.IsMainWndForeground && VeltoWork.IsMainWndForeground();
    if (id != 0 && id == MainHotKeyId) {
        if (foreground) {
            const bool minimize = Option(&TOptsAll::TaskbarBtn) && Option(&TOptsAll::CloseMinimize);
            PostAppMessage(Handle(), AppMessage{WM_SYSCOMMAND,
                                                minimize ? SC_MINIMIZE : SC_CLOSE,
                                                VeltoWork.MsgCookie,
                                                {}});
        } else {
            PostToMainWnd(AM_SHOWMAINWINDOW, 0);
        }
    } else if (id != 0 && id == ReadHotKeyId) {
        CloseMsgBoxAbove(2);
        // The window is raised only if an unread conversation was really opened; with nothing
        // unread the key leaves it where it is.
        if (Areas.Dialogs && Areas.Dialogs->OpenNextUnread() && !foreground)
            PostToMainWnd(AM_SHOWMAINWINDOW, 0);
    }
}

// ---- keys ----

void TfrmVelto::CloseMsgBoxAbove(int32_t kind)
{
    // The given kind is included: with 2, boxes of kind 2 and higher close while kind 1 stays.
    // Kind 0 means that no box is open.
    if (VeltoWork.MsgBoxKind >= kind)
        SendToMainWnd(AM_CLOSEMSGBOX, 0);
}

bool TfrmVelto::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    const bool keyEvent = type == QEvent::KeyPress || type == QEvent::KeyRelease;
    // Qt hands a key to the native window before any widget, so this marks the start of a new key
    // and lets IsRepeat recognise the later steps of the same one.
    if (keyEvent && watched == windowHandle())
        KeyDelivery.Restart();
    // The filter sits on the whole application; the window test keeps keys typed in other
    // top-level windows from triggering these shortcuts.
    if (keyEvent && watched->isWidgetType() && static_cast<QWidget *>(watched)->window() == this) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // An event that no widget takes travels up to the window and passes here once per step.
        if (KeyDelivery.IsRepeat(static_cast<QWidget *>(watched), *key))
            return false;
        return HandleShortcut(VirtualKeyOf(*key), ShiftStateOf(key->modifiers()),
                              type == QEvent::KeyPress);
    }
    // Only a double click on the head itself counts; one on a button inside it has a different
    // target and passes through.
    if (type == QEvent::MouseButtonDblClick && watched != this) {
        for (QWidget *head :
             {static_cast<QWidget *>(PanelHeadLeft), static_cast<QWidget *>(PanelHeadRight),
              static_cast<QWidget *>(PanelHeadUser), static_cast<QWidget *>(PanelHeadBtns)}) {
            if (watched == head) {
                BtnMaxClick();
                return true;
            }
        }
    }
    return TMirnForm::eventFilter(watched, event);
}

// True swallows the key, false lets it go on to the focused widget. Keys come as virtual key
// codes, and shift must match exactly, so Ctrl+Shift+F is not Ctrl+F.
bool TfrmVelto::HandleShortcut(int key, uint8_t shift, bool down)
{
    // Acts on release, but the press is swallowed too, or a widget could use it to move the focus.
    // Adding Shift passes true to SelectNextDialog. An open message box or a search text blocks
    // the switch.
    if (key == VK_TAB && (shift == ssCtrl || shift == (ssCtrl | ssShift))) {
        if (!down && VeltoWork.MsgBoxKind == 0 && EditSrch->Text().isEmpty() && Areas.Dialogs)
            Areas.Dialogs->SelectNextDialog(shift != ssCtrl);
        return true;
    }
    if (!down)
        return false;
    switch (key) {
    case VK_ESCAPE:
        // The open picker goes first; the composer under it keeps the keyboard.
        if (Areas.Smiles && Areas.Smiles->IsShowing()) {
            Areas.Smiles->Hide();
            return true;
        }
        // The focus message is posted and the key is passed on, so the focus moves only after the
        // key has been delivered.
        if (Areas.Finder && Areas.Finder->CancelSearch()) {
            PostToMainWnd(AM_FOCUSEDITOR, 0);
            return false;
        }
        BtnMinClick();
        return true;
    case 'F':
        if (shift != ssCtrl)
            return false;
        CloseMsgBoxAbove(2);
        if (Areas.Finder)
            Areas.Finder->StartSearch();
        return true;
    case 'W':
        if (shift != ssCtrl)
            return false;
        // Closes the open conversation and goes on to the search. When signed out or with nothing
        // open there is nothing to close, and the window is minimized.
        if (AccData.User.Id != 0 && OpenPeer() != 0) {
            VeltoWork.MsgPeer = 0;
            SendToMainWnd(AM_SELECTDIALOG, 0);
            // The search box is hidden in the compact layout, so the button takes the focus
            // instead.
            if (Option(&TOptsAll::CompactWnd) && VeltoWork.ListCollapsed) {
                if (BtnSearch->isVisible() && isVisible() && BtnSearch->isEnabled())
                    BtnSearch->setFocus();
            } else if (Areas.Finder) {
                Areas.Finder->StartSearch();
            }
        } else {
            BtnMinClick();
        }
        return true;
    case VK_F1:
        CloseMsgBoxAbove(2);
        BtnMainClick();
        return true;
    // Function key codes are consecutive, so this is F3; it does the same as Ctrl+F.
    case VK_F1 + 2:
        CloseMsgBoxAbove(2);
        if (Areas.Finder)
            Areas.Finder->StartSearch();
        return true;
    default:
        return false;
    }
}

// ---- hand-over from a second start ----

int64_t TfrmVelto::CopyDataReceived(const TCopyData &data)
{
    // Without a wanted tray icon the window is never hidden, and a second start is ignored.
    const bool trayAdded = Areas.Tray ? Areas.Tray->IsAdded() : TrayWanted();
    // Returns 0 for a request that was not taken and 1 for one that was carried out.
    if (!trayAdded)
        return 0;
    const std::optional<THandOverRequest> request = ReadHandOverRequest(data);
    if (!request)
        return 0;
    // A conversation the list shows no row of opens as one the search found.
    if (request->Peer != 0)
        OpenSearchResult(request->Peer);
    // Comes after the conversation is opened, so the window appears with it already in place.
    if (request->Show)
        ShowMainWindow(true, false);
    return 1;
}

// ---- own painting ----

void TfrmVelto::PaintHeadLeft(Canvas &canvas)
{
    // In the compact layout BtnMain stands centred in the narrow head, where the logo would be.
    if (!MirnSkin || Option(&TOptsAll::CompactWnd))
        return;
    const QRect element = MirnSkin->GetSkinRect(&MirnSkin->AppLogo);
    if (element.isEmpty())
        return;
    QRect area = PanelHeadLeft->rect();
    // Centres the logo over a strip as wide as the compact list, not over the whole head. With a
    // list of 70 and a border of 1 the strip is 69 wide, and a 33-pixel logo starts at 18.
    area.setRight(CompactListWidth() - PanelLeft->BorderRight - 1);
    const QRect dest(area.left() + (area.width() - element.width()) / 2,
                     area.top() + (area.height() - element.height()) / 2, element.width(),
                     element.height());
    MirnSkin->DrawSkinElement(canvas, dest, &MirnSkin->AppLogo, 255);
}

void TfrmVelto::PaintHeadUser(Canvas &canvas)
{
    if (!MirnSkin)
        return;
    const QString name = OwnName();
    if (name.isEmpty())
        return;
    const QRect area = PanelHeadUser->rect().adjusted(ScaleByDpi(8), ScaleByDpi(6), -ScaleByDpi(8),
                                                      -ScaleByDpi(6));
    if (AccData.User.Id != 0 && VeltoAvatars) {
        const int side = AvatarSizeSmall();
        // Starts at 8 and is 50 wide, so it ends at 58, where the text begins. The text keeps that
        // position even when no avatar is drawn.
        const QRect box(area.left(), area.top(), ScaleByDpi(50), area.height());
        const QRect dest(box.left() + (box.width() - side) / 2,
                         box.top() + (box.height() - side) / 2, side, side);
        const TAvatarSlot *slot =
            AccData.OwnAvatar ? AccData.OwnAvatar : VeltoAvatars->UserPlaceholder();
        VeltoAvatars->DrawAvatar(canvas, dest, slot, 2, 255);
    }
    const int left = PanelHeadUser->rect().left() + ScaleByDpi(58);
    // Splits the height between name and status. In a panel 63 high the area runs from 6 for 51
    // pixels, so half is 31: the name sits on that line and the status starts at 35.
    const int half = area.top() + area.height() / 2;
    // Long names are cut with an ellipsis, and without prefix handling an ampersand in a name is
    // drawn as it is.
    const uint32_t format = DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX;
    canvas.setBrushClear();
    canvas.setFont(DefaultFontName(), ScaleByDpi(16));
    canvas.setFontColor(MirnSkin->AccountName);
    QRect nameRect(left, area.top(), area.right() - left, half - area.top());
    canvas.drawText(name, nameRect, format | DT_BOTTOM);
    canvas.setFont(DefaultFontName(), ScaleByDpi(14));
    canvas.setFontColor(MirnSkin->AccountStatus);
    QRect statusRect(left, half + ScaleByDpi(4), area.right() - left,
                     area.bottom() - half - ScaleByDpi(4));
    if (LangMan)
        canvas.drawText(LangMan->GetString(VeltoWork.OwnOnline ? 199 : 200), statusRect,
                        format | DT_TOP);
}

// Seen while neither the sign box nor the chat covers the pane.
void TfrmVelto::PaintRight(Canvas &canvas)
{
    if (!MirnSkin)
        return;
    QRect area = PanelRight->rect();
    area.setTop(PanelHeadRight->height());
    area.setBottom(area.bottom() - ScaleByDpi(40));
    const QRect element = MirnSkin->GetSkinRect(&MirnSkin->RightPanePicture);
    if (!element.isEmpty()) {
        const QRect dest(area.left() + (area.width() - element.width()) / 2,
                         area.top() + (area.height() - element.height()) / 2, element.width(),
                         element.height());
        MirnSkin->DrawSkinElement(canvas, dest, &MirnSkin->RightPanePicture,
                                  MirnSkin->RightPaneAlpha);
        // QRect::bottom() is the last row inside, hence the extra 1: a picture at 100 that is 50
        // high has its bottom at 149, and the caption starts at 152. Without a picture the caption
        // goes to the top of the area.
        area.setTop(dest.bottom() + 1 + ScaleByDpi(2));
    }
    canvas.setBrushClear();
    canvas.setFont(DefaultFontName(), ScaleByDpi(14));
    canvas.setFontColor(MirnSkin->RightPaneCaption);
    QRect textRect(area.left(), area.top(), area.width(), ScaleByDpi(20));
    canvas.drawText(VersionText(true, false), textRect, DT_SINGLELINE | DT_CENTER | DT_NOPREFIX);
}
