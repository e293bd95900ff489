#include "conversation/change_gate.h"

#include "foundation/lang_strings.h"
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
