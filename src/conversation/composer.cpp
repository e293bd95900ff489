/*
 * Connects the rich-text editor and its three buttons to the outgoing queue, the pending
 * attachments, the drafts and the main window. Keys, pastes, wheel steps and clicks arrive through
 * callbacks that the constructor installs and the destructor takes off again. Send cuts the
 * document into pieces for the queue, while ConversationChanged swaps the text for the draft of
 * the newly opened peer. Text changes end in UpdateHeight, which resizes the panel and has it
 * aligned; the editor's place is worked out from the buttons' places. The open peer is looked up
 * when an action starts, since it can change between actions.
 */
#include "conversation/composer.h"

#include "client/attach_man.h"
#include "client/client_vk.h"
#include "client/exchanger.h"
#include "client/methods_vk.h"
#include "client/send_queue.h"
#include "controls/file_dialogs.h"
#include "controls/mirn_button.h"
#include "controls/mirn_panel.h"
#include "controls/skin.h"
#include "conversation/composer_editor.h"
#include "conversation/popup_menus.h"
#include "conversation/rich_text_utils.h"
#include "foundation/lang_strings.h"
#include "foundation/message_bus.h"
#include "foundation/picture_files.h"
#include "foundation/record_lists.h"
#include "foundation/text_utils.h"
#include "foundation/timers.h"
#include "foundation/vk_constants.h"
#include "foundation/work_record.h"
#include "platform/colors.h"
#include "platform/default_font.h"
#include "platform/desktop_input.h"
#include "platform/dpi_scale.h"
#include "platform/key_codes.h"
#include "store/velto_opts.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTextDocument>
#include <QUrl>
#include <QWheelEvent>

#include <cmath>

namespace
{

// Told when the queue could not store a message: its text stays in the composer.
constexpr uint16_t kTextNotQueued = 397;

TOpenFilesDialog &OpenFilesDialog()
{
    // Empty until SetOpenFilesDialog assigns through the returned reference, and the empty
    // function is what selects the desktop's dialog.
    static TOpenFilesDialog dialog;
    return dialog;
}

QStringList RunOpenFilesDialog(QWidget *parent, const QString &title, const QString &filter)
{
    if (OpenFilesDialog())
        return OpenFilesDialog()(parent, title, filter);
    return AskOpenFileNames(parent, title, filter, true);
}

TAttachMan *AttachMan()
{
    return Exchanger ? Exchanger->AttachMan.get() : nullptr;
}

void ShowAlert(uint16_t textId)
{
    if (VeltoWork.ShowAlert)
        VeltoWork.ShowAlert(LangText(textId), false);
}

QStringList LocalFiles(const QMimeData &data)
{
    QStringList files;
    for (const QUrl &url : data.urls()) {
        if (url.isLocalFile())
            files.append(url.toLocalFile());
    }
    return files;
}

// Copies the attachments in their order along with the forwards, so the result no longer depends
// on the entry it was made from.
TQueuedParts PartsOf(const TPeerAttaches &entry)
{
    TQueuedParts parts;
    for (const TSendAttach &attach : entry.Attaches)
        parts.Attachments.push_back(attach.Attach);
    parts.ForwardIds = entry.Forwards;
    return parts;
}

} // namespace

void SetOpenFilesDialog(TOpenFilesDialog dialog)
{
    OpenFilesDialog() = std::move(dialog);
}

TEditorHelper::TEditorHelper(QWidget *mainWindow, TMirnPanel *panelEditor, TMirnButton *btnAttach,
                             TMirnButton *btnSmile, TMirnButton *btnSend,
                             const TConversationAreas &areas)
    : MainWindow(mainWindow), PanelEditor(panelEditor), BtnAttach(btnAttach), BtnSmile(btnSmile),
      BtnSend(btnSend), Areas(areas)
{
    Editor_ = new TVeltoEditor(PanelEditor, true);
    Editor_->OnChange = [this] { ContentChanged(); };
    Editor_->OnKeyDown = [this](QKeyEvent *event) { return KeyDown(event); };
    Editor_->OnKeyPress = [this](QKeyEvent *event) { KeyPress(event); };
    Editor_->OnInsertData = [this](const QMimeData &data, bool drop) { InsertData(data, drop); };
    Editor_->OnMouseWheel = [this](QWheelEvent *event) { MouseWheel(event); };
    Editor_->OnContextPopup = [this](const QPoint &screenPoint) {
        EditorContextPopup(screenPoint);
    };
    BtnAttach->OnClick = [this](QObject *) { ChooseFiles(); };
    BtnSmile->OnClick = [this](QObject *) { SmileClick(false); };
    BtnSmile->setContextMenuPolicy(Qt::CustomContextMenu);
    // The left click goes through OnClick, but the right click is a Qt signal, so the destructor
    // has to disconnect it separately.
    QObject::connect(BtnSmile, &QWidget::customContextMenuRequested, Editor_,
                     [this](const QPoint &) { SmileClick(true); });
    BtnSend->OnClick = [this](QObject *) {
        Send();
        FocusEditor(0);
    };
    for (TMirnButton *button : {BtnAttach, BtnSmile, BtnSend})
        button->SetAlign(alCustom);
    TAlignHost *host = PanelEditor->AlignHost();
    host->OnAlignPosition = [this](QWidget *control, int &left, int &top, int &width, int &height,
                                   const QRect &rect) {
        AlignPosition(control, left, top, width, height, rect);
    };
    host->OnAligned = [this] { PlaceEditor(); };
    QWidget::setTabOrder(Editor_, BtnSend);
    QWidget::setTabOrder(BtnSend, BtnSmile);
    QWidget::setTabOrder(BtnSmile, BtnAttach);
    // Without MultiTimers the timer id stays 0, which the destructor takes as nothing to remove.
    // The timer starts disabled and runs only while a typing countdown does.
    if (MultiTimers) {
        TypingTimer = MultiTimers->Add([this](TMultiTimers *) { TimerTick(); }, 1000);
        MultiTimers->Enable(TypingTimer, false);
    }
    Editor_->setPlaceholderText(LangText(161));
    host->AlignControls();
}

// The panel and the buttons are not owned here and may outlive the helper. Their callbacks capture
// this, so they are cleared before the editor is deleted, or a later click or alignment would call
// into a destroyed object.
TEditorHelper::~TEditorHelper()
{
    if (MultiTimers && TypingTimer)
        MultiTimers->Remove(TypingTimer);
    TAlignHost *host = PanelEditor->AlignHost();
    host->OnAlignPosition = nullptr;
    host->OnAligned = nullptr;
    for (TMirnButton *button : {BtnAttach, BtnSmile, BtnSend})
        button->OnClick = nullptr;
    QObject::disconnect(BtnSmile, &QWidget::customContextMenuRequested, Editor_, nullptr);
    delete Editor_;
}

int64_t TEditorHelper::OpenPeer() const
{
    return Areas.DlgInfo ? Areas.DlgInfo->OpenPeer() : 0;
}

bool TEditorHelper::IsChatInactive() const
{
    return Areas.DlgInfo && Areas.DlgInfo->IsChatInactive();
}

// ---- keys ----

bool TEditorHelper::KeyDown(QKeyEvent *event)
{
    PostToMainWnd(AM_HIDEPICKER, 0);
    // Only these three modifiers count. The keypad's Enter carries a keypad modifier of its own,
    // which would otherwise keep it from matching a plain Enter.
    const Qt::KeyboardModifiers mods =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    const bool none = mods == Qt::NoModifier;
    const bool ctrl = mods == Qt::ControlModifier;
    const int vk = VirtualKeyOf(*event);
    // The flag is taken and cleared on every key, so another key between two Enters breaks the
    // pair.
    const bool pending = EnterPending;
    EnterPending = false;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // With 0 a plain Enter sends, with 1 Ctrl+Enter, with 2 the second of two plain Enters.
        // Under 2 the first Enter sets EnterPending and returns false, so the editor adds its line
        // break itself; the next Enter finds pending true and sends. Without options the value is
        // 0.
        const int32_t sendKey = VeltoOpts ? VeltoOpts->Opts.SendKey.Value : 0;
        if ((sendKey == 0 && none) || (sendKey == 1 && ctrl) || (sendKey == 2 && none && pending)) {
            Send();
            FocusEditor(0);
            return true;
        }
        if (sendKey == 2 && none) {
            EnterPending = true;
            return false;
        }
        // Every other Enter starts a new line, whatever it is held with; at the composer's
        // tallest the new line lies below the view until the view follows the caret.
        Editor_->textCursor().insertBlock();
        Editor_->ensureCursorVisible();
        return true;
    }
    // The match is exact: Ctrl together with Shift or Alt is left to the editor.
    if (!ctrl)
        return false;
    if (vk == 'A') {
        Editor_->selectAll();
        return true;
    }
    if (vk == 'Q') {
        SendToMainWnd(AM_REPLYLAST, 0);
        return true;
    }
    if (vk == 'R') {
        const uint32_t layout =
            ConvertKeyboardLayout(*Editor_, LayoutRowsFromLanguage(), ListKeyboardLayouts());
        if (layout)
            SwitchKeyboardLayout(layout);
        ContentChanged();
        return true;
    }
    return false;
}

// A null event stands for text committed by an input method, which has no key and counts as
// typing.
void TEditorHelper::KeyPress(QKeyEvent *event)
{
    if (event && (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        return;
    if (event && (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Backspace))
        return;
    NotifyTyping();
}

// A notice needs both TypingAllowed and a finished countdown. Sending one clears the first and
// starts the second at 5, so the next has to wait for five ticks and for AllowTypingNotify; a
// change of conversation resets both at once. EnterPending is dropped before the checks, so typed
// text breaks a pair of Enters even when no notice may go out.
void TEditorHelper::NotifyTyping()
{
    EnterPending = false;
    const int64_t peer = OpenPeer();
    if (!VeltoOpts || !VeltoOpts->Opts.TypingNotifs.Value || !VeltoWork.SessionReady || peer == 0 ||
        IsEmailPeer(peer) || TypingCountdown != 0 || !TypingAllowed)
        return;
    TypingAllowed = false;
    TypingCountdown = 5;
    TMethodsVK::MessagesSetActivity(peer);
    if (MultiTimers)
        MultiTimers->Enable(TypingTimer, true);
}

// Counts 5 down to 0 in five ticks, and the fifth turns the timer off. The test before the
// decrement matters because the counter is unsigned and would wrap from 0 to 255.
void TEditorHelper::TimerTick()
{
    if (TypingCountdown > 0)
        --TypingCountdown;
    if (TypingCountdown == 0 && MultiTimers)
        MultiTimers->Enable(TypingTimer, false);
}

void TEditorHelper::AllowTypingNotify()
{
    TypingAllowed = true;
}

// ---- sending ----

void TEditorHelper::Send()
{
    const int64_t peer = OpenPeer();
    TAttachMan *attachMan = AttachMan();
    TSendQueue *queue = ClientVK ? ClientVK->SendQueue.get() : nullptr;
    // Without a conversation there is nobody to send to; peer 0 would take the forwards picked
    // while none was open.
    if (Sending || peer == 0 || !attachMan || !queue)
        return;
    // Guards against a second Send started while this one is telling the window or showing an
    // alert. Each way out below has to reset it, or the composer would never send again.
    Sending = true;
    const TPeerAttaches *entry = attachMan->FindPeer(peer);
    // Nothing is queued while a file is still uploading; the text and the attachments stay as they
    // are.
    if (entry && attachMan->HasPendingUploads(peer)) {
        ShowAlert(264);
        Sending = false;
        return;
    }
    TMsgTextList pieces;
    RVSplitToMessages(*Editor_->document(), pieces);
    if (pieces.Count() == 0 && !entry) {
        Sending = false;
        return;
    }
    const bool hasParts = entry != nullptr;
    // The parts are copied before the loop, because the window's handlers run in between and entry
    // is only a pointer into the attachment list.
    const TQueuedParts parts = entry ? PartsOf(*entry) : TQueuedParts();
    // Attachments without text still need a message to carry them, so one empty piece makes the
    // loop run once.
    if (pieces.Count() == 0)
        pieces.PutText(0, QString(), false);
    // Each piece leaves the composer only once the queue has stored it.
    int32_t stored = 0;
    for (; stored < pieces.Count(); ++stored) {
        const TMsgTextRec &piece = pieces[stored];
        // Only the first piece gets the attachments and forwards; repeating them would send them
        // once per piece.
        const int64_t localId =
            queue->AddMessage(peer, piece.Text, piece.Flag, stored == 0 ? &parts : nullptr);
        if (localId == 0)
            break;
        // The message itself carries only 0, so the new local id has to be in the shared record
        // before it is sent.
        VeltoWork.MsgPeer = localId;
        SendToMainWnd(AM_MESSAGEQUEUED, 0);
    }
    // With three pieces of which the third fails, stored is 2: the first two are queued and the
    // composer is refilled with the third alone. If the very first fails, stored is 0 and the
    // editor is not touched at all.
    if (stored == pieces.Count()) {
        if (Exchanger)
            Exchanger->RemoveDraft(peer);
        ClearEditor();
    } else {
        if (stored > 0) {
            QStringList rest;
            for (int32_t i = stored; i < pieces.Count(); ++i)
                rest.append(pieces[i].Text);
            ClearEditor();
            Editor_->InsertTextWithEmoji(rest.join(u'\n'));
        }
        ShowAlert(kTextNotQueued);
    }
    // The attachments went with the first piece, so they are removed even if a later piece failed.
    // Keeping them would send them again with the rest of the text.
    if (hasParts && stored > 0) {
        attachMan->RemovePeer(peer);
        SendToMainWnd(AM_HIDEATTACHER, 0);
    }
    Sending = false;
}

// ---- text in and out ----

void TEditorHelper::InsertEmoji(uint32_t code)
{
    if (Editor_->InsertEmoji(code))
        NotifyTyping();
}

// The order of the tests decides what mixed data becomes. Local files come first, since file lists
// often carry their paths as text too; a drop is then taken as text, and only a paste looks for a
// picture before text. Of these ways only pasted text asks for a typing notice.
void TEditorHelper::InsertData(const QMimeData &data, bool drop)
{
    const QStringList files = LocalFiles(data);
    if (!files.isEmpty()) {
        AttachFiles(files);
        return;
    }
    if (drop) {
        Editor_->InsertTextWithEmoji(MimeText(data));
        return;
    }
    if (data.hasImage()) {
        // A picture becomes a file to attach, never text.
        if (OpenPeer() != 0 && !IsChatInactive()) {
            const QString path = PasteScreenshot();
            if (!path.isEmpty())
                AttachFiles({path});
        }
        return;
    }
    Editor_->InsertTextWithEmoji(MimeText(data));
    NotifyTyping();
}

void TEditorHelper::AttachFiles(const QStringList &files)
{
    const int64_t peer = OpenPeer();
    TAttachMan *attachMan = AttachMan();
    if (peer == 0 || files.isEmpty() || !attachMan || IsChatInactive())
        return;
    attachMan->AddFiles(peer, files);
    // Asked after adding, so the attacher is shown only if the peer really has something pending.
    if (attachMan->HasPeer(peer))
        PostToMainWnd(AM_SHOWATTACHER, 0);
}

void TEditorHelper::ChooseFiles()
{
    // The dialog runs the event loop: the conversation may change meanwhile, and the files go
    // to the one the user chose them for.
    const int64_t peer = OpenPeer();
    SendToMainWnd(AM_PAUSEOVERLAY, 1);
    const QStringList files =
        RunOpenFilesDialog(MainWindow, LangText(237), LangText(238) + QStringLiteral(" (*)"));
    // Fetched after the dialog has closed, because the exchanger may have changed while it was
    // open.
    TAttachMan *attachMan = AttachMan();
    // IsChatInactive speaks only of the open conversation, so it can bar the files only if the
    // user is still in the one he chose them for.
    if (!files.isEmpty() && peer != 0 && attachMan && !(peer == OpenPeer() && IsChatInactive()))
        attachMan->AddFiles(peer, files);
    // This looks at the conversation open now, which may differ from the one that got the files.
    // It also shows earlier attachments after a cancelled dialog.
    if (attachMan && OpenPeer() != 0 && attachMan->HasPeer(OpenPeer()))
        PostToMainWnd(AM_SHOWATTACHER, 0);
    PostToMainWnd(AM_FOCUSEDITOR, 0);
    SendToMainWnd(AM_PAUSEOVERLAY, 0);
}

void TEditorHelper::EditorContextPopup(const QPoint &screenPoint)
{
    QTextDocument &doc = *Editor_->document();
    EditorCommand(ShowEditorMenu(Editor_, screenPoint, doc.isUndoAvailable(),
                                 Editor_->textCursor().hasSelection(), IsEditorEmpty(doc)));
}

void TEditorHelper::EditorCommand(int32_t command)
{
    switch (command) {
    case 1:
        Editor_->undo();
        break;
    case 2:
        Editor_->cut();
        break;
    case 3:
        Editor_->copy();
        break;
    case 4:
        Editor_->paste();
        break;
    case 5:
        // textCursor returns a copy, but the removal acts on the document that both cursors share.
        Editor_->textCursor().removeSelectedText();
        break;
    case 6:
        Editor_->selectAll();
        Editor_->viewport()->update();
        break;
    default:
        break;
    }
}

void TEditorHelper::SmileClick(bool below)
{
    SendToMainWnd(AM_SHOWPICKER, below ? 1 : 0);
    PostToMainWnd(AM_FOCUSEDITOR, 0);
}

// ---- conversations ----

void TEditorHelper::ConversationChanged()
{
    const int64_t peer = OpenPeer();
    if (peer != 0) {
        if (IsChatInactive()) {
            PanelEditor->hide();
        } else if (PanelEditor->isHidden()) {
            // Must be asked before the panel appears, as showing it can take height from the
            // viewer and the end of the chat would no longer be in view.
            const bool atBottom = Areas.Viewer && Areas.Viewer->IsAtBottom();
            PanelEditor->show();
            if (atBottom && Areas.Viewer)
                Areas.Viewer->ScrollToBottom();
        }
    }
    if (peer == ShownPeer)
        return;
    // The limit on notices belongs to the previous peer, so the first key in the new conversation
    // may send one at once.
    TypingAllowed = true;
    TypingCountdown = 0;
    if (MultiTimers && MultiTimers->IsEnabled(TypingTimer))
        MultiTimers->Enable(TypingTimer, false);
    // The editor still holds the old peer's text although OpenPeer already names the new one.
    // ShownPeer is therefore the key to save under and is updated only afterwards.
    SwapDrafts(ShownPeer, peer);
    ShownPeer = peer;
    FocusEditor(0);
}

void TEditorHelper::SwapDrafts(int64_t prevPeer, int64_t openPeer)
{
    if (prevPeer != 0 && Exchanger) {
        bool hasEmoji = false;
        const QString text = RVGetPlainText(*Editor_->document(), &hasEmoji);
        // Text of blanks alone counts as no draft, and an older stored one is removed with it.
        if (!TrimBlanks(text).isEmpty())
            Exchanger->PutDraft(prevPeer, text, hasEmoji);
        else
            Exchanger->RemoveDraft(prevPeer);
    }
    ClearEditor();
    TMsgTextRec draft;
    if (openPeer != 0 && Exchanger && Exchanger->GetDraft(openPeer, draft))
        Editor_->InsertTextWithEmoji(draft.Text);
}

void TEditorHelper::ClearEditor()
{
    Editor_->clear();
    // clear() leaves the current format alone when the caret is already at the start, so it is
    // reset here to keep an emoji's format off the next text.
    Editor_->setCurrentCharFormat(QTextCharFormat());
    ContentChanged();
}

// While InsertTextWithEmoji holds the lock, every partial insertion signals a change. These are
// skipped, and the editor calls once more after unlocking, so the height is measured once.
void TEditorHelper::ContentChanged()
{
    if (Editor_->UpdateLocked())
        return;
    UpdateHeight();
}

void TEditorHelper::FocusEditor(uint64_t key)
{
    if (!MainWindow->isVisible() || !Editor_->isVisible() || !Editor_->isEnabled())
        return;
    Editor_->setFocus();
    ReplayKey(Editor_, key);
}

// ---- size and place ----

void TEditorHelper::MouseWheel(QWheelEvent *event)
{
    event->accept();
    // Touchpads deliver small steps: they add up to whole notches.
    WheelRest += event->angleDelta().y();
    // Division rounds toward zero, so the remainder keeps its sign. Three steps of 50 make 150:
    // one notch, with 30 carried over. A positive delta means scrolling up, hence the minus below.
    const int notches = WheelRest / 120;
    WheelRest -= notches * 120;
    if (notches != 0) {
        QScrollBar *bar = Editor_->verticalScrollBar();
        bar->setValue(bar->value() - notches * 30);
    }
}

// Wraps the document to the viewport's present width first, since the height depends on it. A
// document 37.2 high gives 38 + 2 = 40.
int32_t TEditorHelper::ContentHeight() const
{
    QTextDocument *doc = Editor_->document();
    doc->setTextWidth(Editor_->viewport()->width());
    return int32_t(std::ceil(doc->size().height())) + 2;
}

void TEditorHelper::UpdateHeight()
{
    const int32_t h = ContentHeight();
    // Taken before the resize, which can move the viewer away from its end.
    const bool atBottom = Areas.Viewer && Areas.Viewer->IsAtBottom();
    // The counterpart of the height in PlaceEditor. With no padding, a scale of 1 and h = 40, the
    // editor's top is 10 and the panel becomes 20 + 40 - 1 = 59; PlaceEditor then gets 59 - 20 - 1
    // + 2 = 40 back. Change the two together.
    const int32_t panelHeight = 2 * Editor_->y() + h - ScaleByDpi(1);
    if (panelHeight != PanelEditor->height()) {
        QRect bounds = PanelEditor->geometry();
        bounds.setHeight(panelHeight);
        PanelEditor->SetBounds(bounds);
    }
    if (atBottom)
        Areas.Viewer->ScrollToBottom();
    if (h != LastHeight) {
        LastHeight = h;
        PanelEditor->AlignHost()->AlignControls();
    }
}

// The emoji button counts its own width twice to clear the send button, so the two need equal
// widths. At width 30, margin 8 and a panel 400 wide, they start at 324 and 362. The top is
// measured from the lower edge, which keeps the buttons at the bottom as the panel grows.
void TEditorHelper::AlignPosition(QWidget *control, int &left, int &top, int &width, int &height,
                                  const QRect &rect)
{
    const int32_t m = ScaleByDpi(8);
    const int32_t right = rect.x() + rect.width();
    if (control == BtnAttach)
        left = rect.x() + m;
    else if (control == BtnSmile)
        left = right - 2 * width - 2 * m;
    else if (control == BtnSend)
        left = right - width - m;
    else
        return;
    top = rect.height() - height - ScaleByDpi(4);
}

// Needs the attach button placed already, as the editor starts to its right. Three margins are
// taken off on the right: before the emoji button, between the two buttons and at the edge. With
// the numbers above the editor starts at 46 and is 270 wide, ending 8 before 324.
void TEditorHelper::PlaceEditor()
{
    const QRect rect = PanelEditor->Padding().shrink(PanelEditor->rect());
    const int32_t m = ScaleByDpi(8);
    const int32_t left = rect.x() + BtnAttach->x() + BtnAttach->width() + m;
    const int32_t top = rect.y() + ScaleByDpi(9) + ScaleByDpi(1);
    const int32_t width =
        rect.x() + rect.width() - left - BtnSmile->width() - BtnSend->width() - 3 * m;
    const int32_t height = rect.y() + rect.height() - 2 * top - ScaleByDpi(1) + 2;
    // A panel too narrow or too low for its parts gives negative sizes, which become 0.
    Editor_->setGeometry(left, top, std::max(width, 0), std::max(height, 0));
}

void TEditorHelper::ApplySkin()
{
    if (!MirnSkin)
        return;
    const TMirnSkin &k = *MirnSkin;
    QPalette palette = Editor_->palette();
    palette.setColor(QPalette::Base, ToQColor(k.EditorBackground));
    palette.setColor(QPalette::Text, ToQColor(k.EditorText));
    palette.setColor(QPalette::PlaceholderText, ToQColor(k.EditorPlaceholder));
    Editor_->setPalette(palette);
    QFont font(DefaultFontName());
    font.setPointSize(11);
    Editor_->document()->setDefaultFont(font);
    Editor_->setPlaceholderText(LangText(161));
    // The font set above changes the line height, so the panel is measured last.
    UpdateHeight();
}
