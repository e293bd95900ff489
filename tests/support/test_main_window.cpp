#include "test_main_window.h"

#include "client/methods_vk.h"
#include "foundation/message_bus.h"
#include "store/base_sql.h"

#include <algorithm>

namespace torva::test
{

TestMainWindow::TestMainWindow()
    : Target([this](AppMessage &m) {
          if (!IsOwnMessage(m.LParam))
              return int64_t(0);
          toMain.emplace_back(m.Msg, m.WParam);
          if (onMessage)
              onMessage(m.Msg, m.WParam);
          return int64_t(0);
      })
{
}

TestMainWindow::~TestMainWindow() = default;

int TestMainWindow::SignBoxPage() const
{
    for (auto it = toMain.rbegin(); it != toMain.rend(); ++it) {
        if (it->first == AM_SHOWSIGNBOX)
            return int(it->second);
    }
    return 0;
}

bool TestMainWindow::Received(uint32_t msg, uint64_t wParam) const
{
    return std::find(toMain.begin(), toMain.end(), std::make_pair(msg, wParam)) != toMain.end();
}

void TestMainWindow::AuthAnswer(int32_t tag, const QByteArray &body, const QString &,
                                const QString &, const QString &)
{
    if (tag != 1 || !ClientVK)
        return;
    ClientVK->Parse_Token(body, lastAuth);
    ++authAnswers;
    // The sign-in page's part: a granted token starts the session.
    if (lastAuth.Result == 0) {
        SendToMainWnd(AM_SIGNEDIN, 0);
        SendToHostWnd(AC_STARTSESSION, 0);
    }
}

void TestMainWindow::ResetViews()
{
    ++resetViews;
    dialogsLoaded = false;
}

void TestMainWindow::ReloadDialogs()
{
    TMethodsVK::ExecuteGetDlgsMore(0, kDialogPage, 0);
}

void TestMainWindow::DialogsPageArrived()
{
    dialogsLoaded = true;
    ++dialogPages;
}

void TestMainWindow::NewMessage(int64_t msgId)
{
    newMessages.push_back(msgId);
    if (!BaseSQL)
        return;
    TMessageVK msg;
    BaseSQL->GetMessage(msgId, msg, true, false);
    PostToHostWnd(AC_FETCHUSERS, 0);
    PostToHostWnd(AC_FETCHNAMECASES, 0);
}

} // namespace torva::test
