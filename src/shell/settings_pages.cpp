// The Application, Shortcuts and Connection pages of the settings window.

#include "shell/settings_window.h"

#include "controls/ui_auto_edit.h"
#include "foundation/message_bus.h"
#include "foundation/misc_utils.h"
#include "foundation/work_record.h"
#include "shell/hot_key_edit.h"
#include "store/velto_opts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

namespace
{

// Stands in for port text that is no number from 0 to 65535.
constexpr int32_t kDefaultProxyPort = 8080;

// A manual type is the index in CBConType plus two, so entry 0 is type 2 and entry 3 is type 5.
// Any other type counts as a direct connection.
bool IsManualProxy(int32_t type)
{
    return type >= 2 && type <= 5;
}

} // namespace

// "0" passes as it is, while "70000", "abc" and an empty field all give 8080. UpdateProxyControls
// and ProxyChanged both use it, so Apply compares the very number that would be stored.
int32_t TfrmSettings::PortOfText(const QString &text)
{
    bool ok = false;
    const int32_t port = text.trimmed().toInt(&ok);
    return ok && port >= 0 && port <= 65535 ? port : kDefaultProxyPort;
}

// VeltoOpts must exist here. UpdateHotKeyControls and UpdateProxyControls compare the controls
// with the stored options, so each runs only after its own controls are filled.
void TfrmSettings::LoadAppControls()
{
    const TOptsAll &o = VeltoOpts->Opts;
    CheckAppTray->setChecked(o.TrayIcon.Value);
    CheckAppTaskbar->setChecked(o.TaskbarBtn.Value);
    CheckAppMinClose->setChecked(o.CloseMinimize.Value);
    CheckAppSmooth->setChecked(o.SmoothScroll.Value);
    UpdateMinimizeBox();

    CheckKeyMain->setChecked(o.HotKeys.MainSwitch);
    HotKeyMain->SetValue(o.HotKeys.MainValue);
    CheckKeyRead->setChecked(o.HotKeys.ReadSwitch);
    HotKeyRead->SetValue(o.HotKeys.ReadValue);
    UpdateHotKeyControls();

    const int32_t type = o.Proxy.Type;
    (IsManualProxy(type) ? RBConManual : RBConDirect)->setChecked(true);
    // Type 3 selects entry 1; a direct connection selects entry 0, so that a type is already
    // chosen when the user turns to manual.
    CBConType->setCurrentIndex(IsManualProxy(type) ? type - 2 : 0);
    EditConHost->setText(o.Proxy.Host);
    EditConPort->setText(QString::number(o.Proxy.Port));
    EditConUser->setText(o.Proxy.User);
    EditConPass->setText(o.Proxy.Pass);
    UpdateProxyControls();
}

// ---- Application ----

void TfrmSettings::TrayOrTaskbarChanged(int32_t tag)
{
    TVeltoOpts &opts = *VeltoOpts;
    // One of the two always stays, or a hidden window could not be brought back. Checking the
    // other box runs its own rule, which stores it and reports again.
    if (tag == 401) {
        opts.SetTrayIcon(CheckAppTray->isChecked());
        if (!CheckAppTray->isChecked() && !CheckAppTaskbar->isChecked())
            CheckAppTaskbar->setChecked(true);
    } else {
        opts.SetTaskbarBtn(CheckAppTaskbar->isChecked());
        if (!CheckAppTray->isChecked() && !CheckAppTaskbar->isChecked())
            CheckAppTray->setChecked(true);
        // Follows SetTaskbarBtn because it reads the stored option, not the check box. The tray
        // branch needs no such call, as the minimize box depends on the taskbar option alone.
        UpdateMinimizeBox();
    }
    PostToMainWnd(AM_TRAYOPTIONSCHANGED, 0);
}

void TfrmSettings::UpdateMinimizeBox()
{
    CheckAppMinClose->setEnabled(VeltoOpts != nullptr && VeltoOpts->Opts.TaskbarBtn.Value);
}

// ---- Shortcuts ----

void TfrmSettings::HotKeyChange(bool main)
{
    if (VeltoOpts == nullptr)
        return;
    const TOptsHotKeys &stored = VeltoOpts->Opts.HotKeys;
    THotKeyEdit *edit = main ? HotKeyMain : HotKeyRead;
    THotKeyEdit *other = main ? HotKeyRead : HotKeyMain;
    QPushButton *assign = main ? BtnKeyMain : BtnKeyRead;
    const uint16_t own = main ? stored.MainValue : stored.ReadValue;
    const uint16_t others = main ? stored.ReadValue : stored.MainValue;

    const uint16_t value = edit->Value();
    // The other shortcut is checked twice, as shown and as stored, because an unconfirmed edit
    // differs from its stored key and neither may be taken.
    const bool conflict = value == other->Value() || value == others;
    uint16_t key = 0;
    uint16_t shift = 0;
    ShortCutToHotKey(value, key, shift);
    // The button is offered only for a new, free value with both a key and a shift part. A value
    // lacking one of them, unless it is 0 or in conflict, stays in the edit without a button.
    assign->setVisible(key != 0 && shift != 0 && value != own && !conflict);
    // Setting the value back raises no change, so two equal stored keys can't bounce the edit
    // back and forth.
    if (value == 0 || conflict)
        edit->SetValue(own);
}

// Stores both shortcuts and both switches in one go. The sender tells which assign button, if any,
// confirmed its edit; the other edit goes back to its stored key first, or the call to Create
// would pick up the unconfirmed one.
void TfrmSettings::HotKeysChanged(QObject *sender)
{
    const TOptsHotKeys &stored = VeltoOpts->Opts.HotKeys;
    // An edit that was not confirmed with its own button is dropped.
    if (!BtnKeyMain->isHidden() && sender != BtnKeyMain)
        HotKeyMain->SetValue(stored.MainValue);
    // isHidden looks at the button's own state, so an offered button still counts while its page
    // is not on screen.
    if (!BtnKeyRead->isHidden() && sender != BtnKeyRead)
        HotKeyRead->SetValue(stored.ReadValue);
    VeltoOpts->SetHotKeys(TOptsHotKeys::Create(CheckKeyMain->isChecked(), HotKeyMain->Value(),
                                               CheckKeyRead->isChecked(), HotKeyRead->Value()));
    // Has to follow SetHotKeys, since it compares the edits with the stored keys to decide whether
    // the assign buttons show.
    UpdateHotKeyControls();
    PostToMainWnd(AM_HOTKEYSCHANGED, 0);
}

void TfrmSettings::UpdateHotKeyControls()
{
    const TOptsHotKeys &stored = VeltoOpts->Opts.HotKeys;
    HotKeyMain->setEnabled(CheckKeyMain->isChecked());
    BtnKeyMain->setEnabled(CheckKeyMain->isChecked());
    BtnKeyMain->setVisible(HotKeyMain->Value() != stored.MainValue);
    HotKeyRead->setEnabled(CheckKeyRead->isChecked());
    BtnKeyRead->setEnabled(CheckKeyRead->isChecked());
    BtnKeyRead->setVisible(HotKeyRead->Value() != stored.ReadValue);
}

// ---- Connection ----

int32_t TfrmSettings::ChosenProxyType() const
{
    // The index is -1 while no entry is selected, and that counts as direct (0). Otherwise this
    // reverses LoadAppControls: entry 1 gives type 3.
    return RBConManual->isChecked() && CBConType->currentIndex() >= 0
               ? CBConType->currentIndex() + 2
               : 0;
}

void TfrmSettings::RBConClick()
{
    UpdateProxyControls();
    // A direct connection takes effect at once; a proxy waits for Apply.
    if (RBConDirect->isChecked())
        SettingChanged(BtnConApply);
}

void TfrmSettings::ManualConChange()
{
    UpdateProxyControls();
}

void TfrmSettings::BtnConApplyClick()
{
    SettingChanged(BtnConApply);
    // Compares the fields with the options again, so that Apply goes grey once they match.
    UpdateProxyControls();
}

void TfrmSettings::UpdateProxyControls()
{
    const int32_t kind = ChosenProxyType();
    const bool manual = IsManualProxy(kind);
    for (QWidget *control : std::initializer_list<QWidget *>{
             CBConType, LabelConType, LabelConHost, LabelConPort, LabelConUser, LabelConPass,
             EditConHost, EditConPort, EditConUser, EditConPass, BtnConApply})
        control->setVisible(manual);
    if (!manual || VeltoOpts == nullptr)
        return;
    const TProxyInfo &stored = VeltoOpts->Opts.Proxy;
    // Host, user and port are normalised just as ProxyChanged stores them, so a stray space around
    // the host doesn't enable Apply. The password is compared as typed, because spaces may belong
    // to it.
    const bool same = kind == stored.Type && EditConHost->text().trimmed() == stored.Host &&
                      PortOfText(EditConPort->text()) == stored.Port &&
                      EditConUser->text().trimmed() == stored.User &&
                      EditConPass->text() == stored.Pass;
    BtnConApply->setEnabled(!same);
}

void TfrmSettings::ProxyChanged()
{
    // The fields are kept for a direct connection too, so that a proxy comes back as it was.
    VeltoOpts->SetProxy(TProxyInfo::Create(
        EditConHost->text().trimmed(), PortOfText(EditConPort->text()), uint8_t(ChosenProxyType()),
        EditConUser->text().trimmed(), EditConPass->text()));
    // Reset with each stored proxy and before the callback runs, so that a value set under the
    // previous proxy does not carry over.
    VeltoWork.IgnoreSslErrors = false;
    if (VeltoOpts->OnFlushSslSessions)
        VeltoOpts->OnFlushSslSessions();
}
