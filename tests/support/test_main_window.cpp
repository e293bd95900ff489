/*
 * Notes what reaches the main window and then passes it on to TfrmVelto, so tests can check events
 * while the window works as usual. Calls come in through the overrides, which record first and
 * then call the base. Messages come in through the function given to Recorder, which fills toMain.
 * The query methods read that record or walk the rows of the conversation list.
 */
#include "test_main_window.h"

#include "foundation/message_bus.h"
#include "shell/sign_in_pages.h"

#include <algorithm>

namespace torva::test
{

TestMainWindow::TestMainWindow()
    : Recorder([this](AppMessage &m) {
          // Messages that fail this check are left out of toMain and onMessage, but still go to
          // WndProc. With HandlesMessages false the answer is 0.
          if (IsOwnMessage(m.LParam)) {
              toMain.emplace_back(m.Msg, m.WParam);
              if (onMessage)
                  onMessage(m.Msg, m.WParam);
          }
          return HandlesMessages ? WndProc(m) : int64_t(0);
      })
{
    // The base constructor has run by now. The three areas to keep are moved out before Release
    // and put back after it, so Release can't reach them.
    std::unique_ptr<TAuthArea> signInPages = std::move(Areas.AuthHelper);
    std::unique_ptr<TSignBoxArea> signBox = std::move(Areas.SignBox);
    std::unique_ptr<TDialogsArea> dialogs = std::move(Areas.Dialogs);
    Areas.Release();
    Areas.AuthHelper = std::move(signInPages);
    Areas.SignBox = std::move(signBox);
    Areas.Dialogs = std::move(dialogs);
}

TestMainWindow::~TestMainWindow() = default;

int TestMainWindow::SignBoxPage() const
{
    // Searched from the newest message back: after pages 1 and 3 the answer is 3.
    for (auto it = toMain.rbegin(); it != toMain.rend(); ++it) {
        if (it->first == AM_SHOWSIGNBOX)
            return int(it->second);
    }
    return 0;
}

bool TestMainWindow::Received(uint32_t msg, uint64_t wParam) const
{
    // Both values must match exactly; neither the order nor the number of such messages counts.
    return std::find(toMain.begin(), toMain.end(), std::make_pair(msg, wParam)) != toMain.end();
}

TAuthHelper &TestMainWindow::SignInPages()
{
    // An unchecked cast of a dereferenced pointer: the area must still be in place and be a
    // TAuthHelper.
    return static_cast<TAuthHelper &>(*Areas.AuthHelper);
}

TDialogsHelper &TestMainWindow::DialogList()
{
    return static_cast<TDialogsHelper &>(*Areas.Dialogs);
}

bool TestMainWindow::ListShown()
{
    // The list is only asked once the dialogs are loaded.
    return DialogsLoaded() && !DialogList().ServerLoading();
}

std::vector<int64_t> TestMainWindow::ListedPeers()
{
    std::vector<int64_t> peers;
    TVeltoViewer *rows = DialogList().List();
    for (TVirtualNode *n = rows->GetFirst(); n != nullptr; n = rows->GetNext(n)) {
        const TDialogRow *row = TDialogsHelper::RowOf(n);
        // Rows without data or of another kind are passed over, so the result can be shorter than
        // the list.
        if (row != nullptr && row->Kind == kDialogRowConversation)
            peers.push_back(row->PeerId);
    }
    return peers;
}

void TestMainWindow::ShowMainWindow(bool activate, bool fromStartup)
{
    ++shown;
    TfrmVelto::ShowMainWindow(activate, fromStartup);
}

void TestMainWindow::ShowAlertText(const QString &text, bool force)
{
    alerts.push_back(text);
    TfrmVelto::ShowAlertText(text, force);
}

void TestMainWindow::AuthAnswer(int32_t tag, const QByteArray &body, const QString &url,
                                const QString &contentType, const QString &errorText)
{
    ++authAnswers;
    // Parsed here as well, before the window handles the answer, so that lastAuth holds what the
    // latest tag 1 answer said. Other tags leave lastAuth as it was.
    if (tag == 1 && ClientVK)
        ClientVK->Parse_Token(body, lastAuth);
    TfrmVelto::AuthAnswer(tag, body, url, contentType, errorText);
}

void TestMainWindow::ValidatePhoneAnswer(bool failed)
{
    phoneChecks.push_back(failed);
    TfrmVelto::ValidatePhoneAnswer(failed);
}

void TestMainWindow::AccountReady()
{
    ++accountReady;
    TfrmVelto::AccountReady();
}

void TestMainWindow::NewMessage(int64_t msgId)
{
    newMessages.push_back(msgId);
    TfrmVelto::NewMessage(msgId);
}

void TestMainWindow::HistoryArrived(int64_t peerId)
{
    ++histories;
    TfrmVelto::HistoryArrived(peerId);
}

void TestMainWindow::HistoryGivenUp(int64_t peerId)
{
    ++historiesGivenUp;
    TfrmVelto::HistoryGivenUp(peerId);
}

void TestMainWindow::SearchResultsArrived(const TSomeIdList *list, int32_t searchTag, bool failed)
{
    // Successful searches leave no trace in the record.
    searchFailures += failed ? 1 : 0;
    TfrmVelto::SearchResultsArrived(list, searchTag, failed);
}

void TestMainWindow::MessageSent(int64_t localId, int64_t peerId, int64_t msgId)
{
    sent.push_back(msgId);
    TfrmVelto::MessageSent(localId, peerId, msgId);
}

void TestMainWindow::SendFailed(int64_t localId, int64_t peerId)
{
    // Keeps the local id, whereas MessageSent keeps the msgId.
    failedIds.push_back(localId);
    TfrmVelto::SendFailed(localId, peerId);
}

void TestMainWindow::TypingAnswered()
{
    ++typingAnswers;
    TfrmVelto::TypingAnswered();
}

void TestMainWindow::MinuteJob()
{
    ++minuteJobs;
    TfrmVelto::MinuteJob();
}

void TestMainWindow::FiveMinuteJob()
{
    ++fiveMinuteJobs;
    TfrmVelto::FiveMinuteJob();
}

} // namespace torva::test
