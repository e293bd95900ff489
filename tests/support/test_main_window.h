#pragma once

#include "client/client_vk.h"
#include "conversation/dialog_list.h"
#include "platform/message_target.h"
#include "shell/main_window.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class TAuthHelper;

namespace torva::test
{

// The program's own main window for tests of the controller, recorded: every call of the
// controller and every message to the window is noted and then handled by the window itself.
// It holds the real areas that carry a session's road, the sign-in pages, the sign box and the
// conversation list; the others are left out, so that an area a test builds itself is the only
// one of its kind, and they take no part, as the window allows.
class TestMainWindow : public TfrmVelto
{
public:
    TestMainWindow();
    ~TestMainWindow() override;

    // ---- what happened ----
    std::vector<std::pair<uint32_t, uint64_t>> toMain;
    TDirectAuth lastAuth;
    int authAnswers = 0;
    int accountReady = 0;
    int histories = 0;
    int historiesGivenUp = 0;
    int shown = 0;
    int minuteJobs = 0;
    int fiveMinuteJobs = 0;
    int searchFailures = 0;
    std::vector<bool> phoneChecks; // failed
    int typingAnswers = 0;
    std::vector<int64_t> newMessages;
    std::vector<int64_t> sent;
    std::vector<int64_t> failedIds;
    std::vector<QString> alerts;

    // Sees every message after it is recorded and before the window handles it, for tests that
    // stand in for an area the window leaves out.
    std::function<void(uint32_t msg, uint64_t wParam)> onMessage;
    // False: messages are recorded and not handled, for tests of an area built apart, whose
    // messages must not reach the window's own areas.
    bool HandlesMessages = true;

    // The page of the last AM_SHOWSIGNBOX; 0 when none came.
    int SignBoxPage() const;
    bool Received(uint32_t msg, uint64_t wParam) const;

    TAuthHelper &SignInPages();
    TDialogsHelper &DialogList();
    // The list shows its first page, from the store or from the service.
    bool ListShown();
    // The conversations the list shows, top to bottom.
    std::vector<int64_t> ListedPeers();

    // ---- the controller's calls, recorded ----
    TWndHandle Handle() const override { return Recorder.handle(); }
    void ShowMainWindow(bool activate, bool fromStartup) override;
    void ShowAlertText(const QString &text, bool force) override;
    void AuthAnswer(int32_t tag, const QByteArray &body, const QString &url,
                    const QString &contentType, const QString &errorText) override;
    void ValidatePhoneAnswer(bool failed) override;
    void AccountReady() override;
    void NewMessage(int64_t msgId) override;
    void HistoryArrived(int64_t peerId) override;
    void HistoryGivenUp(int64_t peerId) override;
    void SearchResultsArrived(const TSomeIdList *list, int32_t searchTag, bool failed) override;
    void MessageSent(int64_t localId, int64_t peerId, int64_t msgId) override;
    void SendFailed(int64_t localId, int64_t peerId) override;
    void TypingAnswered() override;
    void MinuteJob() override;
    void FiveMinuteJob() override;

private:
    MessageTarget Recorder;
};

} // namespace torva::test
