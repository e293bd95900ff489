#pragma once

#include "conversation/conversation_areas.h"

#include <QStringList>

#include <cstdint>
#include <functional>

class QKeyEvent;
class QMimeData;
class QWheelEvent;
class QWidget;
class TMirnButton;
class TMirnPanel;
class TVeltoEditor;

// The file dialog of the attach button: the chosen paths, empty when cancelled. Tests put their
// own in place; an empty function restores the desktop's dialog.
using TOpenFilesDialog =
    std::function<QStringList(QWidget *parent, const QString &title, const QString &filter)>;
void SetOpenFilesDialog(TOpenFilesDialog dialog);

// The composer at the bottom of the open conversation: the editor with the attach, emoji and
// send buttons of PanelEditor. It decides when a key sends, cuts the text into messages for the
// outgoing queue with the conversation's pending attachments, sends typing notices, keeps a
// draft per conversation, turns pasted pictures and dropped or chosen files into attachments,
// and keeps the panel as tall as its text. It reaches the window only by application messages.
class TEditorHelper : public TEditorArea
{
public:
    TEditorHelper(QWidget *mainWindow, TMirnPanel *panelEditor, TMirnButton *btnAttach,
                  TMirnButton *btnSmile, TMirnButton *btnSend, const TConversationAreas &areas);
    ~TEditorHelper() override;
    TEditorHelper(const TEditorHelper &) = delete;
    TEditorHelper &operator=(const TEditorHelper &) = delete;

    // ---- TEditorArea ----
    void ApplySkin() override;
    void FocusEditor(uint64_t key) override;
    void InsertEmoji(uint32_t code) override;
    void ConversationChanged() override;
    void AllowTypingNotify() override;
    void UpdateHeight() override;

    TVeltoEditor *Editor() const { return Editor_; }
    // Queues the text and the pending items of the open conversation.
    void Send();
    void AttachFiles(const QStringList &files);
    void ChooseFiles();
    // The commands of the editor's menu, by item number.
    void EditorCommand(int32_t command);
    // The panel height the text asks for.
    int32_t ContentHeight() const;
    // The typing timer's tick; public so that tests need not wait a second per tick.
    void TimerTick();

private:
    int64_t OpenPeer() const;
    bool IsChatInactive() const;
    bool KeyDown(QKeyEvent *event);
    void KeyPress(QKeyEvent *event);
    void NotifyTyping();
    void InsertData(const QMimeData &data, bool drop);
    void ContentChanged();
    void ClearEditor();
    void SwapDrafts(int64_t prevPeer, int64_t openPeer);
    void MouseWheel(QWheelEvent *event);
    void EditorContextPopup(const QPoint &screenPoint);
    void SmileClick(bool below);
    void AlignPosition(QWidget *control, int &left, int &top, int &width, int &height,
                       const QRect &rect);
    void PlaceEditor();

    QWidget *MainWindow;
    TMirnPanel *PanelEditor;
    TMirnButton *BtnAttach;
    TMirnButton *BtnSmile;
    TMirnButton *BtnSend;
    const TConversationAreas &Areas;
    TVeltoEditor *Editor_ = nullptr;
    bool TypingAllowed = false;
    bool EnterPending = false;
    bool Sending = false;
    int32_t LastHeight = 0;
    int64_t TypingTimer = 0;
    uint8_t TypingCountdown = 0;
    // The conversation the composer last showed; its text becomes that conversation's draft.
    int64_t ShownPeer = 0;
    int32_t WheelRest = 0;
};
