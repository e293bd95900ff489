#include "foundation/message_bus.h"

#include "foundation/work_record.h"

namespace {

TargetHandle lookup(const TFuncGetHandle &get) { return get ? get() : 0; }

AppMessage makeMessage(uint32_t msg, uint64_t wParam, std::any payload = {})
{
    return AppMessage{msg, wParam, int64_t(VeltoWork.MsgCookie), std::move(payload)};
}

bool inApplicationRange(uint32_t msg) { return msg >= WM_USER && msg <= WM_APP_LAST; }

} // namespace

int32_t DrawMsgCookie(std::mt19937 &random)
{
    std::uniform_int_distribution<int32_t> draw(0, 65534);
    const int32_t a = draw(random);
    const int32_t b = draw(random);
    return (a + b + 65535) * 255;
}

bool IsOwnMessage(int64_t lParam) { return lParam == int64_t(VeltoWork.MsgCookie); }

bool PostToMainWnd(uint32_t msg, uint64_t wParam, std::any payload)
{
    const TargetHandle target = lookup(VeltoWork.GetMainWnd);
    if (target == 0)
        return false;
    return PostAppMessage(target, makeMessage(msg, wParam, std::move(payload)));
}

int64_t SendToMainWnd(uint32_t msg, uint64_t wParam)
{
    return SendAppMessage(lookup(VeltoWork.GetMainWnd), makeMessage(msg, wParam));
}

void PostToHostWnd(uint32_t msg, uint64_t wParam)
{
    PostAppMessage(lookup(VeltoWork.GetHostWnd), makeMessage(msg, wParam));
}

int64_t SendToHostWnd(uint32_t msg, uint64_t wParam)
{
    return SendAppMessage(lookup(VeltoWork.GetHostWnd), makeMessage(msg, wParam));
}

TReceiveAction ClassifyMainWndMessage(uint32_t msg, int64_t lParam)
{
    if (VeltoWork.Closing)
        return TReceiveAction::Default;
    if (inApplicationRange(msg) && IsOwnMessage(lParam))
        return TReceiveAction::Dispatch;
    return TReceiveAction::Default;
}

TReceiveAction ClassifyHostMessage(uint32_t msg, int64_t lParam)
{
    if (VeltoWork.Closing)
        return TReceiveAction::Default;
    if (!inApplicationRange(msg))
        return TReceiveAction::Default;
    return IsOwnMessage(lParam) ? TReceiveAction::Dispatch : TReceiveAction::Drop;
}
