/*
 * Replaces the areas of the main window with recorders for tests: a call does no drawing or other
 * work and mostly leaves one line of text in a log. Each fake implements one area interface and
 * passes its arguments to a shared helper, which turns them into text and appends it to a log
 * owned by whoever built the fake. Fakes given the same log leave their lines in call order,
 * across areas. Where the window expects a result, the fake returns a constant or a public field
 * that a test sets beforehand. Some overrides have empty bodies or constant answers and log
 * nothing, so the log cannot show that they were called.
 */
#pragma once

#include "foundation/message_records.h"
#include "shell/main_window_areas.h"

#include <QObject>
#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace torva::test
{

// Areas of the main window that write every call into one shared log as "Area.Call(args)", so
// that a test sees which areas were told what, in which order.
using CallLog = std::vector<std::string>;

// Holds the formatting once for the fakes, which inherit it beside their interface. It is a
// private base there, so a fake is handed around as its area and not as a logger.
class LoggingArea
{
public:
    // Keeps a reference and copies nothing, so the log has to outlive every fake built on it. A
    // test may clear the log between steps, since the vector itself stays the same object.
    explicit LoggingArea(CallLog &log) : log_(log) {}

protected:
    // Callers pass the full name, area included; nothing here checks it against the override that
    // is running, so a misspelt name simply ends up in the log. It can be const although it
    // appends, because the vector lies behind a reference and is not part of the object.
    template <typename... Args> void R(const char *call, Args... args) const
    {
        std::string text = call;
        text += '(';
        // The fold below runs strictly left to right over the arguments, and this flag keeps the
        // comma away from the first one. R("Dialogs.MarkRead", 201, 5, true) grows from
        // "Dialogs.MarkRead(" to "201", ",5", ",1" and ends as "Dialogs.MarkRead(201,5,1)". With
        // no arguments the fold does nothing and the result is "Dialogs.Repaint()".
        bool first = true;
        ((text += (first ? "" : ","), text += Arg(args), first = false), ...);
        text += ')';
        log_.push_back(text);
    }

private:
    // Overload resolution picks the text form, so the argument's type matters. A bool becomes 1 or
    // 0, and a raw pointer or string literal would land here too, because that conversion is
    // preferred to building a QString: it would be logged as 1. Pass text as QString and pointers
    // as an explicit comparison.
    static std::string Arg(bool v) { return v ? "1" : "0"; }
    static std::string Arg(int64_t v) { return std::to_string(v); }
    static std::string Arg(int32_t v) { return std::to_string(v); }
    static std::string Arg(uint32_t v) { return std::to_string(v); }
    static std::string Arg(uint64_t v) { return std::to_string(v); }
    // Logs the number, not a character: to_string works on the promoted value, so 7 gives "7",
    // where appending the byte itself would give a control character.
    static std::string Arg(uint8_t v) { return std::to_string(v); }
    // Text goes in as UTF-8 without quotes or escapes, so a comma inside it looks the same as the
    // comma between two arguments.
    static std::string Arg(const QString &v) { return v.toStdString(); }

    CallLog &log_;
};

// Built from the log alone through the inherited constructor. Messages are logged by id only, so a
// test that cares about other fields of a record cannot see them here.
class FakeDialogs : public TDialogsArea, LoggingArea
{
public:
    using LoggingArea::LoggingArea;
    // Answer that ConfirmSentMessage gives through its read parameter; set it before the call that
    // should see it.
    bool readPast = false;
    // Result of OpenNextUnread. The call is logged with either value, so the log shows the attempt
    // and not whether it succeeded.
    bool nextUnread = false;
    void ApplySkin() override {}
    void SetLoading(bool on) override { R("Dialogs.SetLoading", on); }
    void CheckLoadMore() override { R("Dialogs.CheckLoadMore"); }
    void SelectDialog(int64_t p, bool open) override { R("Dialogs.SelectDialog", p, open); }
    void OpenDialog(int64_t p) override { R("Dialogs.OpenDialog", p); }
    void ReloadDialog(int64_t p) override { R("Dialogs.ReloadDialog", p); }
    void SelectNextDialog(bool back) override { R("Dialogs.SelectNextDialog", back); }
    bool OpenNextUnread() override
    {
        R("Dialogs.OpenNextUnread");
        return nextUnread;
    }
    void MsgBoxConfirmed(int32_t k) override { R("Dialogs.MsgBoxConfirmed", k); }
    void ShowList() override { R("Dialogs.ShowList"); }
    void HideList() override { R("Dialogs.HideList"); }
    void MarkResending(int64_t l, int64_t p) override { R("Dialogs.MarkResending", l, p); }
    void UpdateUnreadCounters() override { R("Dialogs.UpdateUnreadCounters"); }
    void Repaint() override { R("Dialogs.Repaint"); }
    void AvatarChanged(int64_t p) override { R("Dialogs.AvatarChanged", p); }
    void AddNewMessage(const TMessageVK &m) override { R("Dialogs.AddNewMessage", m.Id); }
    void AddQueuedMessage(const TMessageVK &m) override { R("Dialogs.AddQueuedMessage", m.Id); }
    // The read parameter is an output and is overwritten on each call, whatever the caller had put
    // there. It is not logged.
    void ConfirmSentMessage(int64_t l, int64_t p, const TMessageVK &m, bool &read) override
    {
        R("Dialogs.ConfirmSentMessage", l, p, m.Id);
        read = readPast;
    }
    void UpdateFailedMessage(int64_t l, int64_t p, const TMessageVK &) override
    {
        R("Dialogs.UpdateFailedMessage", l, p);
    }
    void ReplaceMessage(const TMessageVK &m) override { R("Dialogs.ReplaceMessage", m.Id); }
    void ShowNewestOf(int64_t p) override { R("Dialogs.ShowNewestOf", p); }
    void UpdateMessageFlags(int64_t id, uint32_t f) override
    {
        R("Dialogs.UpdateMessageFlags", id, f);
    }
    void MarkRead(int64_t p, int64_t u, bool o) override { R("Dialogs.MarkRead", p, u, o); }
    void RemoveDialog(int64_t p) override { R("Dialogs.RemoveDialog", p); }
    void LoadMoreDialogs() override { R("Dialogs.LoadMoreDialogs"); }
    void PageGivenUp() override { R("Dialogs.PageGivenUp"); }
    bool IsLoaded() const override { return true; }
    void Reload() override { R("Dialogs.Reload"); }
    void Reset() override { R("Dialogs.Reset"); }
    void UpdateActionTexts() override { R("Dialogs.UpdateActionTexts"); }
    void UserWentOnline(int64_t u) override { R("Dialogs.UserWentOnline", u); }
    void UserWentOffline(int64_t u) override { R("Dialogs.UserWentOffline", u); }
    void RequestUsers(bool f) override { R("Dialogs.RequestUsers", f); }
    // Logs how many peers were given up, not which: {201, 202} gives
    // "Dialogs.PeersInfoGivenUp(2)". The cast picks one overload of Arg whatever integer type
    // size() has on the platform.
    void PeersInfoGivenUp(const std::vector<int64_t> &p) override
    {
        R("Dialogs.PeersInfoGivenUp", int64_t(p.size()));
    }
};

// Unlike most of the fakes it keeps state: the open peer follows SetPeer, so code that sets a peer
// and then asks for it gets a consistent answer.
class FakeDlgInfo : public TDlgInfoArea, LoggingArea
{
public:
    using LoggingArea::LoggingArea;
    // A test may assign this directly to start with an open conversation; that leaves no line in
    // the log.
    int64_t openPeer = 0;
    int64_t OpenPeer() const override { return openPeer; }
    bool chatInactive = false;
    int64_t PrevPeer() const override { return 0; }
    bool IsChatInactive() const override { return chatInactive; }
    void SetSelectionCount(int32_t c) override { R("DlgInfo.SetSelectionCount", c); }
    // Stores the peer whatever the flag says, and also when it is the one already open. PrevPeer
    // stays 0 and does not pick up the peer replaced here.
    void SetPeer(int64_t p, bool f) override
    {
        R("DlgInfo.SetPeer", p, f);
        openPeer = p;
    }
    void Repaint() override { R("DlgInfo.Repaint"); }
    void AvatarChanged(int64_t p) override { R("DlgInfo.AvatarChanged", p); }
    void SetTypingAnimation(bool s) override { R("DlgInfo.SetTypingAnimation", s); }
    void ChatInfoLoaded(int64_t p) override { R("DlgInfo.ChatInfoLoaded", p); }
    void AppInfoLoaded(int64_t a) override { R("DlgInfo.AppInfoLoaded", a); }
    void UserWentOnline(int64_t u) override { R("DlgInfo.UserWentOnline", u); }
    void UserWentOffline(int64_t u) override { R("DlgInfo.UserWentOffline", u); }
    void RequestMembers(bool f) override { R("DlgInfo.RequestMembers", f); }
};

// Models the handover of message records: the three methods taking a unique_ptr by reference may
// empty the caller's pointer, and their result tells whether they did.
class FakeViewer : public TViewerArea, LoggingArea
{
public:
    using LoggingArea::LoggingArea;
    // Whether the view takes the records offered to it, and those it took.
    bool takes = false;
    // Owns the accepted records in the order they came, whether added, queued or replaced; they
    // live until the test removes them or the fake is destroyed.
    std::vector<std::unique_ptr<TMessageVK>> taken;
    void ApplySkin() override {}
    // The id is read before Take, since afterwards the pointer may be null. The caller must offer
    // a real record: a null one would be dereferenced here.
    bool AddNewMessage(std::unique_ptr<TMessageVK> &m) override
    {
        R("Viewer.AddNewMessage", m->Id);
        return Take(m);
    }
    bool AddQueuedMessage(std::unique_ptr<TMessageVK> &m) override
    {
        R("Viewer.AddQueuedMessage", m->Id);
        return Take(m);
    }
    bool ReplaceMessage(std::unique_ptr<TMessageVK> &m) override
    {
        R("Viewer.ReplaceMessage", m->Id);
        return Take(m);
    }
    // Also logs the flags, which the dialog list's fake leaves out: ids 5, 201 and 57 with flags 3
    // give "Viewer.ConfirmSentMessage(5,201,57,3)".
    void ConfirmSentMessage(int64_t l, int64_t p, const TMessageVK &m) override
    {
        R("Viewer.ConfirmSentMessage", l, p, m.Id, m.Flags);
    }
    void UpdateFailedMessage(int64_t l, int64_t p, const TMessageVK &) override
    {
        R("Viewer.UpdateFailedMessage", l, p);
    }
    void UpdateMessageFlags(int64_t id, uint32_t f) override
    {
        R("Viewer.UpdateMessageFlags", id, f);
    }
    void MarkRead(int64_t p, int64_t u, bool o) override { R("Viewer.MarkRead", p, u, o); }
    void ConversationChanged() override { R("Viewer.ConversationChanged"); }
    void MsgBoxConfirmed(int32_t k) override { R("Viewer.MsgBoxConfirmed", k); }
    void CheckLoadMore() override { R("Viewer.CheckLoadMore"); }
    void BackgroundChanged(uint8_t l) override { R("Viewer.BackgroundChanged", l); }
    void ScrollByKey(uint32_t k) override { R("Viewer.ScrollByKey", k); }
    void ExecuteHeaderCommand(int32_t c) override { R("Viewer.ExecuteHeaderCommand", c); }
    void ApplyViewOptions() override { R("Viewer.ApplyViewOptions"); }
    void UpdateFloatingDate() override { R("Viewer.UpdateFloatingDate"); }
    void ReplyToLastMessage() override { R("Viewer.ReplyToLastMessage"); }
    void AvatarChanged(int64_t p) override { R("Viewer.AvatarChanged", p); }
    void RcvdUsers() override { R("Viewer.RcvdUsers"); }
    void LoadMoreMessages(int64_t p) override { R("Viewer.LoadMoreMessages", p); }
    void HistoryGivenUp(int64_t p) override { R("Viewer.HistoryGivenUp", p); }
    void ShowNewerStored() override { R("Viewer.ShowNewerStored"); }
    void LoadConversation() override { R("Viewer.LoadConversation"); }
    void PreviewLoaded(int32_t t, int64_t id) override { R("Viewer.PreviewLoaded", t, id); }
    void UpdateActionTexts() override { R("Viewer.UpdateActionTexts"); }
    void RequestMissingPreviews() override { R("Viewer.RequestMissingPreviews"); }
    void ShowOverlayText(const QString &t, bool f) override { R("Viewer.ShowOverlayText", t, f); }
    void PlaceOverlay() override {}
    void SetOverlayPaused(bool p) override { R("Viewer.SetOverlayPaused", p); }
    void ResetHover() override {}
    bool IsAtBottom() const override { return false; }
    void ScrollToBottom() override { R("Viewer.ScrollToBottom"); }
    void Reset() override { R("Viewer.Reset"); }

private:
    // Result and ownership go together: on true the record has moved into taken and the caller's
    // pointer is null, on false the pointer is untouched and the caller still owns the record.
    bool Take(std::unique_ptr<TMessageVK> &m)
    {
        if (takes)
            taken.push_back(std::move(m));
        return takes;
    }
};

class FakeEditor : public TEditorArea, LoggingArea
{
public:
    using LoggingArea::LoggingArea;
    void ApplySkin() override {}
    void FocusEditor(uint64_t key) override { R("Editor.FocusEditor", key); }
    void InsertEmoji(uint32_t c) override { R("Editor.InsertEmoji", c); }
    void ConversationChanged() override { R("Editor.ConversationChanged"); }
    void AllowTypingNotify() override { R("Editor.AllowTypingNotify"); }
    void UpdateHeight() override {}
};

class FakeAttach : public TAttachArea, LoggingArea
{
public:
    using LoggingArea::LoggingArea;
    void ApplySkin() override {}
    void Repaint() override { R("Attach.Repaint"); }
    void UpdateStrip() override { R("Attach.UpdateStrip"); }
    void StartAnimation() override { R("Attach.StartAnimation"); }
    void StopAnimation() override { R("Attach.StopAnimation"); }
    void ConversationChanged() override { R("Attach.ConversationChanged"); }
};

// The search state is set by the test alone: StartSearch only logs and does not turn searching on.
class FakeFinder : public TFinderArea, LoggingArea
{
public:
    using LoggingArea::LoggingArea;
    void ApplySkin() override {}
    void ShowList() override { R("Finder.ShowList"); }
    void HideList() override { R("Finder.HideList"); }
    // The list pointer is neither read nor logged, so a null list is accepted and the results
    // themselves do not show in the log.
    void ResultsReceived(const TSomeIdList *, uint32_t h, bool l, bool f) override
    {
        R("Finder.ResultsReceived", h, l, f);
    }
    void AvatarChanged(int64_t p) override { R("Finder.AvatarChanged", p); }
    void UserWentOnline(int64_t u) override { R("Finder.UserWentOnline", u); }
    void UserWentOffline(int64_t u) override { R("Finder.UserWentOffline", u); }
    // Logs only when there is a search to cancel, so a missing line can mean either that nobody
    // asked or that nothing was being searched. The flag stays set afterwards, and a second call
    // logs and returns true again.
    bool CancelSearch() override
    {
        if (!searching)
            return false;
        R("Finder.CancelSearch");
        return true;
    }
    void StartSearch() override { R("Finder.StartSearch"); }
    void UpdateLayout() override {}
    // The target is logged by its object name and must not be null. A test has to name its objects
    // to tell them apart; an unnamed one gives "Finder.CollapseSearchIfOutside()".
    void CollapseSearchIfOutside(QObject *target) override
    {
        R("Finder.CollapseSearchIfOutside", target->objectName());
    }

    bool searching = false;
};

// Answers are constants and do not follow the calls: IsShowing stays false after ShowAt, and the
// chosen emoji and sticker are the same each time.
class FakeSmiles : public TSmilesArea, LoggingArea
{
public:
    using LoggingArea::LoggingArea;
    void ShowAt(const QRect &, bool b) override { R("Smiles.ShowAt", b); }
    void Hide() override { R("Smiles.Hide"); }
    bool IsShowing() const override { return false; }
    void HideOnDeactivate() override {}
    uint32_t GetChosenEmoji() const override { return 0x1F600; }
    int32_t GetChosenSticker() const override { return -1; }
    void PacksChanged() override { R("Smiles.PacksChanged"); }
    void RepaintPackTabs() override { R("Smiles.RepaintPackTabs"); }
    void StickerLoaded(int32_t p, int32_t s) override { R("Smiles.StickerLoaded", p, s); }
};

// Show returns at once and no answer follows by itself; a test that needs a confirmation has to
// trigger it.
class FakeMsgBox : public TMsgBoxArea, LoggingArea
{
public:
    using LoggingArea::LoggingArea;
    void ApplySkin() override {}
    void Show(int32_t k) override { R("MsgBox.Show", k); }
    void Close() override { R("MsgBox.Close"); }
    void Cancel() override { R("MsgBox.Cancel"); }
    void AlignToChat() override {}
};

class FakeSignBox : public TSignBoxArea, LoggingArea
{
public:
    using LoggingArea::LoggingArea;
    void Show(int32_t p) override { R("SignBox.Show", p); }
    void Hide() override { R("SignBox.Hide"); }
    void ShowButtons(bool s) override { R("SignBox.ShowButtons", s); }
    void SetButtonsEnabled(bool e) override { R("SignBox.SetButtonsEnabled", e); }
};

class FakeAuth : public TAuthArea, LoggingArea
{
public:
    using LoggingArea::LoggingArea;
    void ClosePages() override { R("Auth.ClosePages"); }
    void ShowLoginPage() override { R("Auth.ShowLoginPage"); }
    // Only the first number is kept. The reply body and the strings are dropped, so two replies
    // that differ only in content leave equal lines.
    void HandleAuthReply(int32_t t, const QByteArray &, const QString &, const QString &,
                         const QString &) override
    {
        R("Auth.HandleAuthReply", t);
    }
    void HandleValidatePhone(bool f) override { R("Auth.HandleValidatePhone", f); }
    void PictureLoaded(int32_t t, const QString &) override { R("Auth.PictureLoaded", t); }
    void ResetLoginPage() override { R("Auth.ResetLoginPage"); }
};

class FakeConInfo : public TConInfoArea, LoggingArea
{
public:
    using LoggingArea::LoggingArea;
    void SetState(uint8_t s) override { R("ConInfo.SetState", s); }
};

class FakeToasts : public TToastsArea, LoggingArea
{
public:
    using LoggingArea::LoggingArea;
    // The text is part of the line, so a test can check the wording shown: peer 201, sender 201
    // and "hi" give "Toasts.ShowMessage(201,201,hi)".
    void ShowMessage(int64_t p, int64_t f, const QString &t) override
    {
        R("Toasts.ShowMessage", p, f, t);
    }
    // Logs the first text only; a change in the second does not show.
    void ShowInfo(const QString &ti, const QString &) override { R("Toasts.ShowInfo", ti); }
    void RemoveToastsOf(int64_t p) override { R("Toasts.RemoveToastsOf", p); }
    void CloseAll() override { R("Toasts.CloseAll"); }
    void PurgeClosed() override { R("Toasts.PurgeClosed"); }
    void AvatarChanged(int64_t p) override { R("Toasts.AvatarChanged", p); }
};

// The two flags are independent and change only when a test sets them: Show and Remove neither log
// nor touch added.
class FakeTray : public TTrayArea, LoggingArea
{
public:
    using LoggingArea::LoggingArea;
    bool available = true;
    bool added = true;
    bool IsAdded() const override { return added; }
    bool IsAvailable() const override { return available; }
    void Show(const QString &, uint32_t, bool) override {}
    void Remove() override {}
    void ApplyLanguage() override { R("Tray.ApplyLanguage"); }
};

class FakeSound : public TSoundArea, LoggingArea
{
public:
    using LoggingArea::LoggingArea;
    void Play(uint8_t id) override { R("Sound.Play", id); }
};

class FakeSettings : public TSettingsArea, LoggingArea
{
public:
    using LoggingArea::LoggingArea;
    void FreeForm() override { R("Settings.FreeForm"); }
    void UpdateSwitchButton() override { R("Settings.UpdateSwitchButton"); }
    // The point is split into its coordinates, as Arg has no form for it: (10, 20) gives
    // "Settings.ShowAt(10,20)".
    void ShowAt(const QPoint &at) override { R("Settings.ShowAt", at.x(), at.y()); }
    void BringFormToFront() override { R("Settings.BringFormToFront"); }
};

class FakePhotoViewer : public TPhotoViewerArea, LoggingArea
{
public:
    using LoggingArea::LoggingArea;
    void FreeClosedForm() override { R("PhotoViewer.FreeClosedForm"); }
    void ShowPhoto(int64_t p, int64_t m, int64_t id) override
    {
        R("PhotoViewer.ShowPhoto", p, m, id);
    }
    // The bitmap is logged as present or absent and is not kept, so the fake takes no part in its
    // lifetime. Id 9 with a null bitmap gives "PhotoViewer.PhotoLoaded(9,0)".
    void PhotoLoaded(const QString &, int64_t id, const Bitmap *bitmap) override
    {
        R("PhotoViewer.PhotoLoaded", id, bitmap != nullptr);
    }
};

} // namespace torva::test
