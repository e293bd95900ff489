#include "conversation/change_gate.h"

#include "foundation/lang_strings.h"
#include "foundation/misc_utils.h"
#include "foundation/work_record.h"
#include "store/velto_opts.h"

namespace
{

constexpr uint16_t kTextServerUnreachable = 176;
constexpr uint16_t kTextNotSignedIn = 263;

} // namespace

bool ReadyToChange()
{
    if (VeltoWork.SessionReady)
        return true;
    const bool account = VeltoOpts != nullptr && VeltoOpts->HasAccount();
    if (VeltoWork.ShowAlert)
        VeltoWork.ShowAlert(LangText(account ? kTextServerUnreachable : kTextNotSignedIn), false);
    return false;
}

QString ChangeFailedText(int32_t transport, bool sent, const QString &answered)
{
    // Transfer codes are the network library's, all below the HTTP statuses; our own outcomes
    // (an answer the store could not keep, a file that could not be read) are negative.
    const bool unreachable = transport > 0 && !IsHttpStatus(transport) && !sent;
    return unreachable ? LangText(kTextServerUnreachable) : answered;
}
