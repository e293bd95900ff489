/*
 * Drives the settings window as a user would, by clicks and keystrokes, and then looks at the
 * options in VeltoOpts, the posted messages and the state of the controls. The two derived
 * fixtures first store known hot keys or a known proxy, because the window fills its controls from
 * the options, and then clear the changed mark so that a later IsModified speaks only of what the
 * test did. Posted() hands over the messages gathered since its previous call, so a bare call
 * discards old ones before the step under test. Tables whose rows each open a window free it at
 * the end of the row. Reopen() runs the program again on the same profile, which shows that a
 * value was really saved.
 */
#include "settings_fixture.h"

#include "controls/ui_auto_edit.h"
#include "foundation/lang_strings.h"
#include "foundation/log.h"
#include "foundation/misc_utils.h"
#include "foundation/paths.h"
#include "platform/key_codes.h"
#include "shell/hot_key_edit.h"
#include "support/proxy_relay.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace torva::test
{
namespace
{

// The word of a shortcut is its modifier bits joined with its key code. Tests store M as the main
// key and N as the read key, so typing N into the main edit is a conflict.
constexpr uint16_t kCtrlShiftM = scCtrl | scShift | 'M';
constexpr uint16_t kCtrlShiftN = scCtrl | scShift | 'N';

// Tray icon and taskbar button: one of them always stays, each change is reported.
TEST_F(SettingsFixture, TrayIconOrTaskbarButtonAlwaysStays)
{
    // The starting state is set before opening, so the test does not depend on the default
    // options.
    VeltoOpts->SetTrayIcon(true);
    VeltoOpts->SetTaskbarBtn(true);
    VeltoOpts->SetTrayInformed(true);
    TfrmSettings &w = Open();
    const bool minClose = w.CheckAppMinClose->isChecked();
    Posted();

    // With the tray icon still on, the taskbar button may go. Closing to minimize is then greyed,
    // but its tick stays as it was.
    w.CheckAppTaskbar->click();
    EXPECT_FALSE(VeltoOpts->Opts.TaskbarBtn.Value);
    EXPECT_FALSE(w.CheckAppMinClose->isEnabled());
    EXPECT_EQ(w.CheckAppMinClose->isChecked(), minClose);
    EXPECT_EQ(Posted(), (TMessages{{AM_TRAYOPTIONSCHANGED, 0}}));

    // Now the taskbar button is already off, so switching the tray icon off must bring the button
    // back. That makes two option changes from one click, hence two messages below, and
    // TrayInformed is cleared along with the icon.
    w.CheckAppTray->click();
    EXPECT_TRUE(w.CheckAppTaskbar->isChecked());
    EXPECT_FALSE(VeltoOpts->Opts.TrayIcon.Value);
    EXPECT_FALSE(VeltoOpts->Opts.TrayInformed.Value);
    EXPECT_TRUE(VeltoOpts->Opts.TaskbarBtn.Value);
    EXPECT_TRUE(w.CheckAppMinClose->isEnabled());
    EXPECT_EQ(Posted(), (TMessages{{AM_TRAYOPTIONSCHANGED, 0}, {AM_TRAYOPTIONSCHANGED, 0}}));

    // The same rule from the other side: removing the button again brings back the tray icon that
    // the previous step switched off.
    w.CheckAppTaskbar->click();
    EXPECT_TRUE(VeltoOpts->Opts.TrayIcon.Value);
    EXPECT_FALSE(VeltoOpts->Opts.TaskbarBtn.Value);
}

// What the hot-key edit makes of a key: a lone key or a single modifier gets Ctrl+Alt.
TEST(HotKeyEdit, RecordsCombinationsWithEnoughModifiers)
{
    // One key press as virtual key and modifier set, with the shortcut word that must come out of
    // it.
    struct Row {
        const char *name;
        int vk;
        uint8_t shift;
        uint16_t word;
    };
    // Fewer than two modifiers are replaced, not added to: Shift with VK_F1 + 4 loses its Shift
    // and becomes Ctrl+Alt with that key. Two modifiers are kept as pressed, so Shift+Alt+Q stays
    // itself. Without a real key the word is 0, even when two modifiers are held.
    const Row rows[] = {
        {"letter alone", 'X', 0, scCtrl | scAlt | 'X'},
        {"ctrl", 'X', ssCtrl, scCtrl | scAlt | 'X'},
        {"shift", VK_F1 + 4, ssShift, scCtrl | scAlt | (VK_F1 + 4)},
        {"alt", '5', ssAlt, scCtrl | scAlt | '5'},
        {"ctrl+shift", 'M', ssCtrl | ssShift, kCtrlShiftM},
        {"shift+alt", 'Q', ssShift | ssAlt, scShift | scAlt | 'Q'},
        {"a modifier key is no key", VK_CONTROL, ssCtrl, 0},
        {"no key", 0, ssCtrl | ssAlt, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(THotKeyEdit::RecordedShortCut(row.vk, row.shift), row.word);
    }
    EXPECT_EQ(THotKeyEdit::ShortCutText(kCtrlShiftM), QStringLiteral("Ctrl + Shift + M"));
    EXPECT_EQ(THotKeyEdit::ShortCutText(0), QString());
}

class HotKeysFixture : public SettingsFixture
{
protected:
    // Opens the keys page with both hot keys switched on and the given words stored. Equal words
    // are allowed here, which one test relies on.
    TfrmSettings &OpenWith(uint16_t main, uint16_t read)
    {
        VeltoOpts->SetHotKeys(TOptsHotKeys::Create(true, main, true, read));
        VeltoOpts->ClearChanged();
        TfrmSettings &w = Open();
        w.SelectPage(TfrmSettings::pgKeys);
        Posted();
        return w;
    }
};

// A key typed into an edit shows the Assign button; a conflict or an empty edit goes back to
// the stored key at once.
TEST_F(HotKeysFixture, TypedKeysAreTakenOrRefused)
{
    // The value shown after the key press, and whether the Assign button is offered for it.
    struct Row {
        const char *name;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        uint16_t shown;
        bool assign;
    };
    // With M stored for main and N for read, Ctrl+X alone has one modifier and is shown as
    // Ctrl+Alt+X, ready to assign. Typing N collides with the read key, typing M changes nothing,
    // and Backspace leaves no key; these three end at the stored M with no button.
    const Row rows[] = {
        {"new key", Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier, scCtrl | scShift | 'K',
         true},
        {"single modifier", Qt::Key_X, Qt::ControlModifier, scCtrl | scAlt | 'X', true},
        {"the other key", Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier, kCtrlShiftM, false},
        {"the stored key", Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier, kCtrlShiftM, false},
        {"emptied", Qt::Key_Backspace, Qt::NoModifier, kCtrlShiftM, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TfrmSettings &w = OpenWith(kCtrlShiftM, kCtrlShiftN);
        QTest::keyClick(w.HotKeyMain, row.key, row.mods);
        EXPECT_EQ(w.HotKeyMain->Value(), row.shown);
        // isHidden tells whether the button itself was hidden, whether or not the widgets around
        // it are on screen.
        EXPECT_EQ(!w.BtnKeyMain->isHidden(), row.assign);
        // Even an accepted key is only shown at this point; the options stay untouched until
        // Assign is pressed.
        EXPECT_FALSE(VeltoOpts->IsModified());
        // After these two calls the window is gone and w must not be used. The next row gets a new
        // window, so a key left unconfirmed here cannot carry over.
        helper->FreeForm();
        FreeLater();
    }
}

// Assign on the read key stores that key alone: the main key keeps its word, the button goes away
// and a single message is posted. Reading the option again after Reopen shows that it reached the
// profile.
TEST_F(HotKeysFixture, AssignStoresTheKeyAndReportsIt)
{
    TfrmSettings &w = OpenWith(kCtrlShiftM, kCtrlShiftN);
    QTest::keyClick(w.HotKeyRead, Qt::Key_R, Qt::ControlModifier | Qt::AltModifier);
    w.BtnKeyRead->click();
    EXPECT_EQ(VeltoOpts->Opts.HotKeys.ReadValue, scCtrl | scAlt | 'R');
    EXPECT_EQ(VeltoOpts->Opts.HotKeys.MainValue, kCtrlShiftM);
    EXPECT_TRUE(w.BtnKeyRead->isHidden());
    EXPECT_EQ(Posted(), (TMessages{{AM_HOTKEYSCHANGED, 0}}));
    ASSERT_TRUE(Reopen());
    EXPECT_EQ(VeltoOpts->Opts.HotKeys.ReadValue, scCtrl | scAlt | 'R');
}

// An edit not confirmed is dropped when the other switch changes; only the switch is stored.
TEST_F(HotKeysFixture, AnUnconfirmedEditIsDroppedBySwitching)
{
    TfrmSettings &w = OpenWith(kCtrlShiftM, kCtrlShiftN);
    QTest::keyClick(w.HotKeyMain, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    // The edit must really be pending here, otherwise the checks after the switch would pass
    // without anything having been dropped.
    ASSERT_FALSE(w.BtnKeyMain->isHidden());
    w.CheckKeyRead->click();
    EXPECT_EQ(w.HotKeyMain->Value(), kCtrlShiftM);
    EXPECT_TRUE(w.BtnKeyMain->isHidden());
    const TOptsHotKeys &stored = VeltoOpts->Opts.HotKeys;
    EXPECT_EQ(stored.MainValue, kCtrlShiftM);
    EXPECT_FALSE(stored.ReadSwitch);
    EXPECT_FALSE(w.HotKeyRead->isEnabled());
    EXPECT_EQ(Posted(), (TMessages{{AM_HOTKEYSCHANGED, 0}}));
}

// Two equal stored keys (an old or damaged profile): each typed key conflicts and is set back,
// once, without the edit's own change bouncing it again.
TEST_F(HotKeysFixture, EqualStoredKeysRevertWithoutRecursion)
{
    TfrmSettings &w = OpenWith(kCtrlShiftM, kCtrlShiftM);
    int changes = 0;
    // The window's own handler is copied before it is replaced, so the wrapper can count a change
    // and still pass it on. The wrapper holds both locals by reference, so keys may be sent to
    // this edit only while they are in scope.
    const auto handler = w.HotKeyMain->OnChange;
    w.HotKeyMain->OnChange = [&](THotKeyEdit *sender) {
        ++changes;
        handler(sender);
    };
    QTest::keyClick(w.HotKeyMain, Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(w.HotKeyMain, Qt::Key_Backspace);
    // Two key presses give exactly two changes. If setting the stored key back raised OnChange
    // again, the count would be higher.
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(w.HotKeyMain->Value(), kCtrlShiftM);
    EXPECT_TRUE(w.BtnKeyMain->isHidden());
}

// ---- connection ----

class ProxyFixture : public SettingsFixture
{
protected:
    TfrmSettings &OpenWith(const TProxyInfo &stored)
    {
        VeltoOpts->SetProxy(stored);
        VeltoOpts->ClearChanged();
        TfrmSettings &w = Open();
        w.SelectPage(TfrmSettings::pgConnect);
        return w;
    }

    // Replaces the field's text with real keystrokes, one character at a time, so that the field
    // can accept or refuse each one as it comes. An empty text just leaves the field cleared.
    static void Type(QLineEdit *edit, const QString &text)
    {
        edit->selectAll();
        edit->del();
        QTest::keyClicks(edit, text);
    }

    // Takes the port from the part after the last colon of the service's address; toInt gives 0 if
    // that part is no number.
    int DoublePort() const { return service->ConnectTo().section(QLatin1Char(':'), -1).toInt(); }
};

// Apply is offered exactly when the fields differ from the stored proxy, as they would be
// stored: host and user trimmed, the password as typed, a port that is no number read as 8080.
TEST_F(ProxyFixture, ApplyIsOfferedWhenTheFieldsDifferFromTheStoredProxy)
{
    const TProxyInfo stored = TProxyInfo::Create(QStringLiteral("proxy.example"), 8080, 5,
                                                 QStringLiteral("ann"), QStringLiteral("Secret"));
    // The edit takes the window as a parameter because the table is built once, before the window
    // of any row exists.
    struct Row {
        const char *name;
        std::function<void(TfrmSettings &)> edit;
        bool enabled;
    };
    // The empty port counts as unchanged only because the stored port is 8080, the number an empty
    // field is read as. User and password are compared by case, so Ann differs from ann, and the
    // trailing space in the password counts as a change.
    const Row rows[] = {
        {"as stored", [](TfrmSettings &) {}, false},
        {"spaces around the host",
         [](TfrmSettings &w) { Type(w.EditConHost, QStringLiteral("  proxy.example ")); }, false},
        {"empty port", [](TfrmSettings &w) { Type(w.EditConPort, QString()); }, false},
        {"other host", [](TfrmSettings &w) { Type(w.EditConHost, QStringLiteral("proxy.test")); },
         true},
        {"other port", [](TfrmSettings &w) { Type(w.EditConPort, QStringLiteral("3128")); }, true},
        {"other type", [](TfrmSettings &w) { w.CBConType->setCurrentIndex(0); }, true},
        {"user case", [](TfrmSettings &w) { Type(w.EditConUser, QStringLiteral("Ann")); }, true},
        {"password case", [](TfrmSettings &w) { Type(w.EditConPass, QStringLiteral("secret")); },
         true},
        {"password spaces", [](TfrmSettings &w) { Type(w.EditConPass, QStringLiteral("Secret ")); },
         true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TfrmSettings &w = OpenWith(stored);
        EXPECT_TRUE(w.RBConManual->isChecked());
        // The list index is not the stored type: type 5 is shown as index 3, and further down
        // index 1 is stored as type 3.
        EXPECT_EQ(w.CBConType->currentIndex(), 3);
        EXPECT_FALSE(w.BtnConApply->isHidden());
        row.edit(w);
        EXPECT_EQ(w.BtnConApply->isEnabled(), row.enabled);
        EXPECT_FALSE(VeltoOpts->IsModified());
        helper->FreeForm();
        FreeLater();
    }
}

// The port edit takes port numbers only; Apply stores what the fields say.
TEST_F(ProxyFixture, ApplyStoresTheFieldsWithAPortInRange)
{
    struct Row {
        const char *name;
        const char *typed;
        const char *shown;
        int32_t stored;
    };
    // Each keystroke is judged against the number it would make: 6553 is accepted, and the last 6
    // is refused because 65536 exceeds 65535, so 6553 stays. For the same reason 99999 stops at
    // 9999. A typed 0 is stored as 0, while an empty field is stored as 8080.
    const Row rows[] = {
        {"highest port", "65535", "65535", 65535},
        {"above the highest", "65536", "6553", 6553},
        {"five nines", "99999", "9999", 9999},
        {"zero", "0", "0", 0},
        {"letters", "ab1", "1", 1},
        {"a sixth digit", "123456", "12345", 12345},
        {"empty", "", "", 8080},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TfrmSettings &w = OpenWith(TProxyInfo::Create(QString(), 0, 0, QString(), QString()));
        EXPECT_TRUE(w.RBConDirect->isChecked());
        EXPECT_TRUE(w.EditConHost->isHidden());
        // Type 0 opens as a direct connection with the proxy fields hidden, so manual has to be
        // chosen before they are filled in.
        w.RBConManual->click();
        w.CBConType->setCurrentIndex(1);
        Type(w.EditConHost, QStringLiteral(" 10.0.0.1 "));
        Type(w.EditConPort, QLatin1String(row.typed));
        Type(w.EditConUser, QStringLiteral(" bob "));
        Type(w.EditConPass, QStringLiteral(" pass word "));
        EXPECT_EQ(w.EditConPort->text(), QLatin1String(row.shown));
        // Raised in each row so that the check after the click shows Apply clearing it; the Apply
        // of the row before has already reset it.
        VeltoWork.IgnoreSslErrors = true;
        w.BtnConApply->click();
        const TProxyInfo &p = VeltoOpts->Opts.Proxy;
        EXPECT_EQ(p.Type, 3);
        EXPECT_EQ(p.Host, QStringLiteral("10.0.0.1"));
        EXPECT_EQ(p.Port, row.stored);
        EXPECT_EQ(p.User, QStringLiteral("bob"));
        EXPECT_EQ(p.Pass, QStringLiteral(" pass word "));
        EXPECT_FALSE(VeltoWork.IgnoreSslErrors);
        // Host and user still carry the typed spaces or have been trimmed; either way they now
        // match the stored proxy, so there is nothing left to apply.
        EXPECT_FALSE(w.BtnConApply->isEnabled());
        helper->FreeForm();
        FreeLater();
    }
    // The default stored port 0, left as shown, is stored as 0.
    TfrmSettings &w = OpenWith(TProxyInfo::Create(QString(), 0, 0, QString(), QString()));
    w.RBConManual->click();
    w.BtnConApply->click();
    EXPECT_EQ(VeltoOpts->Opts.Proxy.Port, 0);
    EXPECT_EQ(VeltoOpts->Opts.Proxy.Type, 2);
}

// A screen reader finds each field of the connection page named by the label of its row, reads
// what was typed as its value and text (the password only as masked characters), and can set it;
// the port keeps to digits, five at most, whoever writes to it.
TEST_F(ProxyFixture, ScreenReadersReadAndSetTheConnectionFields)
{
    TfrmSettings &w = OpenWith(TProxyInfo::Create(QString(), 0, 5, QString(), QString()));
    // Declared after the window is open, since the rows point at its edits; label is the number of
    // the language text that must name the field.
    struct Row {
        QLineEdit *edit;
        uint16_t label;
        const char *typed;
        QString value; // as a screen reader reads it
    };
    // From "3a1-2 8" the letter, the hyphen and the space are refused one by one, leaving 3128.
    // The password of six letters is expected as six asterisks.
    const Row rows[] = {
        {w.EditConHost, 310, "proxy.example", QStringLiteral("proxy.example")},
        {w.EditConPort, 311, "3a1-2 8", QStringLiteral("3128")},
        {w.EditConUser, 312, "ann", QStringLiteral("ann")},
        {w.EditConPass, 313, "Secret", QString(6, QLatin1Char('*'))},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        Type(row.edit, QLatin1String(row.typed));
        QAccessibleInterface *field = QAccessible::queryAccessibleInterface(row.edit);
        // The pointer is used right below, so a missing interface has to end the test here.
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->role(), QAccessible::EditableText);
        EXPECT_EQ(field->text(QAccessible::Name), LangText(row.label));
        EXPECT_EQ(field->text(QAccessible::Value), row.value);
        QAccessibleTextInterface *text = field->textInterface();
        ASSERT_NE(text, nullptr);
        // The length matches even for the password: a reader may learn how many characters there
        // are, but not which.
        EXPECT_EQ(text->characterCount(), row.value.size());
        const QString read = text->text(0, text->characterCount());
        if (row.edit == w.EditConPass) {
            EXPECT_FALSE(read.contains(QStringLiteral("Secret"))); // it never leaves the field
        } else {
            EXPECT_EQ(read, row.value);
        }
    }
    // Only what is read out is masked; the field itself still holds the typed password.
    EXPECT_EQ(w.EditConPass->text(), QStringLiteral("Secret"));

    // Setting a value replaces the whole text and counts as an edit of the field.
    QAccessibleInterface *host = QAccessible::queryAccessibleInterface(w.EditConHost);
    host->setText(QAccessible::Value, QStringLiteral("relay.test"));
    EXPECT_EQ(w.EditConHost->text(), QStringLiteral("relay.test"));
    EXPECT_TRUE(w.BtnConApply->isEnabled());

    // The port: no letters and no sixth digit, typed or set.
    QAccessibleInterface *port = QAccessible::queryAccessibleInterface(w.EditConPort);
    Type(w.EditConPort, QStringLiteral("123456"));
    EXPECT_EQ(w.EditConPort->text(), QStringLiteral("12345"));
    // A value set from outside is taken or refused as a whole, unlike typing, where single
    // characters drop out. So 80a does not become 80, and 808080 is not cut to five digits; both
    // leave 12345 in place.
    port->setText(QAccessible::Value, QStringLiteral("80a"));
    EXPECT_EQ(w.EditConPort->text(), QStringLiteral("12345"));
    port->setText(QAccessible::Value, QStringLiteral("808080"));
    EXPECT_EQ(w.EditConPort->text(), QStringLiteral("12345"));
    port->setText(QAccessible::Value, QStringLiteral("8080"));
    EXPECT_EQ(port->text(QAccessible::Value), QStringLiteral("8080"));
    EXPECT_TRUE(w.EditConPort->inputMethodHints().testFlag(Qt::ImhDigitsOnly));
}

// Choosing the direct connection takes effect at once and keeps the typed fields.
TEST_F(ProxyFixture, DirectConnectionIsStoredAtOnce)
{
    TfrmSettings &w =
        OpenWith(TProxyInfo::Create(QStringLiteral("old.proxy"), 1080, 5, QString(), QString()));
    // Typed without pressing Apply, so the stored host is still the old one until the direct
    // connection is chosen. That click stores type 0 together with the new host and the untouched
    // port 1080.
    Type(w.EditConHost, QStringLiteral("new.proxy"));
    EXPECT_EQ(VeltoOpts->Opts.Proxy.Host, QStringLiteral("old.proxy"));
    w.RBConDirect->click();
    EXPECT_EQ(VeltoOpts->Opts.Proxy.Type, 0);
    EXPECT_EQ(VeltoOpts->Opts.Proxy.Host, QStringLiteral("new.proxy"));
    EXPECT_EQ(VeltoOpts->Opts.Proxy.Port, 1080);
    EXPECT_TRUE(w.BtnConApply->isHidden());
    ASSERT_TRUE(Reopen());
    EXPECT_EQ(VeltoOpts->Opts.Proxy.Type, 0);
    EXPECT_EQ(VeltoOpts->Opts.Proxy.Host, QStringLiteral("new.proxy"));
}

// A proxy set in the window carries the next request, with the user it was given; the
// password never reaches the log.
TEST_F(ProxyFixture, AProxySetInTheWindowCarriesTheNextRequest)
{
    // The kind of relay and the list index must name the same protocol, or the relay would not
    // understand the request.
    struct Row {
        const char *name;
        ProxyRelay::Kind kind;
        int typeIndex;
        const char *user;
        const char *pass;
    };
    const Row rows[] = {
        {"socks5", ProxyRelay::Socks5, 3, "", ""},
        {"http with a user", ProxyRelay::HttpConnect, 0, "carol", "Pr0xy-Pa55"},
    };
    // Logging has to be on before the requests run, since the checks at the end look for the
    // password in what they wrote.
    VeltoOpts->SetWriteLog(true);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The relay is created first because its port is typed into the window below, and it lives
        // until the end of the row, past the request it has to carry.
        ProxyRelay relay(row.kind, DoublePort(), row.user, row.pass);
        TfrmSettings &w = OpenWith(TProxyInfo::Create(QString(), 0, 0, QString(), QString()));
        w.RBConManual->click();
        w.CBConType->setCurrentIndex(row.typeIndex);
        Type(w.EditConHost, QStringLiteral("127.0.0.1"));
        Type(w.EditConPort, QString::number(relay.Port()));
        Type(w.EditConUser, QLatin1String(row.user));
        Type(w.EditConPass, QLatin1String(row.pass));
        w.BtnConApply->click();
        // Earlier rows have already added answers, so the wait is for the count to grow past this
        // value, not to reach a fixed number.
        const int answersBefore = Window().authAnswers;
        SignIn();
        ASSERT_TRUE(RunUntil([&] { return Window().authAnswers > answersBefore; }));
        EXPECT_GE(relay.Tunnels(), 1);
        EXPECT_EQ(relay.Refused(), 0);
        // The row without a user has no name for the relay to have seen.
        if (*row.user != '\0') {
            EXPECT_TRUE(relay.Users().contains(QLatin1String(row.user)));
        }
        helper->FreeForm();
        FreeLater();
    }
    QFile log(GetLogFileName());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    // An empty log would pass the two checks below without proving anything.
    EXPECT_FALSE(text.isEmpty());
    EXPECT_FALSE(text.contains("Pr0xy-Pa55"));
    // HTTP basic authentication sends user:password in Base64, which anyone can decode, so that
    // form must be absent from the log as well.
    EXPECT_FALSE(text.contains(QByteArray("carol:Pr0xy-Pa55").toBase64()));
}

} // namespace
} // namespace torva::test
