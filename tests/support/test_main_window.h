#pragma once

#include "client/client_vk.h"
#include "conversation/dialog_list.h"
#include "platform/message_target.h"
#include "shell/main_window_ops.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace torva::test
{

// A main window for tests of the controller: it records what the controller asks and is sent,
// and plays the parts of the areas that the session's road needs: the sign-in page reads the
// token answer and starts the session, the conversation list asks for its first page, and a new
// message is read as the views read it (which notes the peers it lacks).
class TestMainWindow : public TMainWindowOps
{
public:
    // The list's own page, so that the pages asked for are those the program asks for.
    static constexpr int32_t kDialogPage = TDialogsHelper::kPageSize;

    TestMainWindow();
    ~TestMainWindow() override;

    // ---- what happened ----
    std::vector<std::pair<uint32_t, uint64_t>> toMain;
    TDirectAuth lastAuth;
    int authAnswers = 0;
    int accountReady = 0;
    int dialogPages = 0;
    int histories = 0;
    int shown = 0;
    int minuteJobs = 0;
    int fiveMinuteJobs = 0;
    int resetViews = 0;
    int loginPageResets = 0;
    int searchFailures = 0;
    int typingAnswers = 0;
    bool dialogsLoaded = false;
    std::vector<int64_t> newMessages;
    std::vector<int64_t> sent;
    std::vector<int64_t> failedIds;
    std::vector<QString> alerts;

    // Sees every message after it is recorded, for windows that act on them.
    std::function<void(uint32_t msg, uint64_t wParam)> onMessage;

    // The page of the last AM_SHOWSIGNBOX; 0 when none came.
    int SignBoxPage() const;
    bool Received(uint32_t msg, uint64_t wParam) const;

    // ---- TMainWindowOps ----
    TWndHandle Handle() const override { return Target.handle(); }
    void ApplySkin() override {}
    void ApplyLanguage() override {}
    void RestoreBounds() override {}
    void ShowMainWindow(bool, bool) override { ++shown; }
    bool IsShownNormal() const override { return shown > 0; }
    void RegisterHotKeys(bool) override {}
    void HotKeyPressed(uint32_t) override {}
    void ShowAlertText(const QString &text, bool) override { alerts.push_back(text); }
    void CollapseSearchIfOutside(QObject *) override {}
    void AuthAnswer(int32_t tag, const QByteArray &body, const QString &url,
                    const QString &contentType, const QString &errorText) override;
    void ResetLoginPage() override { ++loginPageResets; }
    void ValidatePhoneAnswer(bool) override {}
    void AccountReady() override { ++accountReady; }
    void UpdateTitle() override {}
    void ResetWindow(bool) override {}
    void ResetViews() override;
    bool DialogsLoaded() const override { return dialogsLoaded; }
    void ReloadDialogs() override;
    void DialogsPageArrived() override;
    void LongPollHistoryApplied() override {}
    void RepaintLists() override {}
    void RequestPresence() override {}
    void NewMessage(int64_t msgId) override;
    void FlagsChanged(int64_t, uint32_t) override {}
    void MessageRestored(int64_t) override {}
    void MessagesRead(int64_t, int64_t, bool) override {}
    void UserWentOnline(int64_t) override {}
    void UserWentOffline(int64_t) override {}
    void UserTyping(int64_t, int64_t) override {}
    void AppInfoArrived(int64_t) override {}
    void VersionInfoArrived(const TVerInfo &) override {}
    void DialogCleared(int64_t) override {}
    void HistoryArrived(int64_t) override { ++histories; }
    void PeerInfoArrived(int64_t) override {}
    void MessageRefreshed(int64_t) override {}
    void PeersInfoArrived() override {}
    void NamesArrived() override {}
    void UsersArrived() override {}
    void SearchResultsArrived(const TSomeIdList *, int32_t, bool failed) override
    {
        searchFailures += failed ? 1 : 0;
    }
    void MessageSent(int64_t, int64_t, int64_t msgId) override { sent.push_back(msgId); }
    void SendFailed(int64_t localId, int64_t) override { failedIds.push_back(localId); }
    void TypingAnswered() override { ++typingAnswers; }
    void FileDownloaded(int32_t, const QString &, const TFileVerInfo &, bool) override {}
    void ImageDownloaded(int32_t, const QString &, int64_t) override {}
    void PhotoLoaded(const QString &, int64_t, Bitmap *) override {}
    void MinuteJob() override { ++minuteJobs; }
    void FiveMinuteJob() override { ++fiveMinuteJobs; }
    void TenMinuteJob() override {}

private:
    MessageTarget Target;
};

} // namespace torva::test
