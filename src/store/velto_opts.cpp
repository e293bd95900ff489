/*
 * Holds the program's options in memory and mirrors them in the settings table. Load builds a
 * complete set through readOptions and puts it into Opts when every read succeeded, then fills in
 * what depends on the machine. Most setters compare, store, mark the value changed and arm one
 * shared timer; when it fires, Save writes the marked values and clears the marks once the
 * transaction has succeeded. The constructor registers that timer, so MultiTimers has to exist
 * before the object does, while BaseSQL is looked up at each call and may still be null.
 */
#include "store/velto_opts.h"

#include "foundation/autostart.h"
#include "foundation/desktop_utils.h"
#include "foundation/log.h"
#include "foundation/message_bus.h"
#include "foundation/timers.h"
#include "foundation/work_record.h"
#include "platform/dpi_scale.h"
#include "store/base_sql.h"
#include "store/stored_session.h"

#include <QDateTime>

#include <algorithm>

TVeltoOpts *VeltoOpts = nullptr;

namespace
{

constexpr uint32_t kSaveDelayMs = 250;
constexpr int32_t kDefaultSplitLeft = 250;
// The low byte is the letter's code and the high byte holds the modifiers: 24653 is 96 * 256 + 77,
// where 77 is M, and 24654 ends in 78, which is N.
constexpr uint16_t kDefaultMainHotKey = 24653; // Ctrl+Shift+M
constexpr uint16_t kDefaultReadHotKey = 24654; // Ctrl+Shift+N

// This desktop is treated as the newest system the options know: system notifications, the
// top-right corner for the program's own ones, and closing to the tray.
constexpr int32_t kDefaultCurToast = 2;
constexpr int32_t kDefaultToastAlign = 1;
constexpr bool kDefaultCloseMinimize = true;

// The settings table takes text, so binary values go in as Base64. Its alphabet is plain ASCII,
// which makes the Latin-1 conversion lossless in both directions.
QString toBase64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// Malformed text gives an empty array, not the part that decoded before the error, so a damaged
// value is read as no value.
QByteArray fromBase64(const QString &text)
{
    const auto decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? decoded.decoded : QByteArray();
}

// Converts a size from the density it was measured at to that of this screen: 800 stored at 96 DPI
// becomes 800 * 144 / 96 = 1200 on a 144-DPI screen.
int32_t scaleToScreen(int32_t value, int32_t storedDpi)
{
    // A density of zero or less can't be a divisor; the size is then taken as it stands.
    if (storedDpi <= 0)
        return value;
    const int32_t scaled = MulDivRound(value, ScreenPixelsPerInch(), storedDpi);
    // A negative result is not a usable size, so the unscaled value is returned instead.
    return scaled < 0 ? value : scaled;
}

} // namespace

// Changed starts false here: the caller describes a value, and SetProxy decides whether it differs
// from the current one and marks it.
TProxyInfo TProxyInfo::Create(const QString &host, int32_t port, uint8_t type, const QString &user,
                              const QString &pass)
{
    return TProxyInfo{host, port, type, user, pass, false};
}

// Changed is left out of the comparison. Otherwise an option still waiting to be saved would
// differ from an equal new value and be marked again for nothing.
bool TProxyInfo::SameValue(const TProxyInfo &o) const
{
    return Host == o.Host && Port == o.Port && Type == o.Type && User == o.User && Pass == o.Pass;
}

TOptsHotKeys TOptsHotKeys::Create(bool mainSwitch, uint16_t mainValue, bool readSwitch,
                                  uint16_t readValue)
{
    return TOptsHotKeys{mainSwitch, mainValue, readSwitch, readValue, false};
}

bool TOptsHotKeys::SameValue(const TOptsHotKeys &o) const
{
    return MainSwitch == o.MainSwitch && MainValue == o.MainValue && ReadSwitch == o.ReadSwitch &&
           ReadValue == o.ReadValue;
}

// The rectangle is in pixels of the current screen; SetMainWindow records the density that goes
// with it.
TOptsWindow TOptsWindow::Create(const TWindowRect &rect, uint8_t state)
{
    return TOptsWindow{rect, state, false};
}

bool TOptsWindow::SameValue(const TOptsWindow &o) const
{
    return Rect.Left == o.Rect.Left && Rect.Top == o.Rect.Top && Rect.Right == o.Rect.Right &&
           Rect.Bottom == o.Rect.Bottom && State == o.State;
}

// The timer is registered once and its id kept. SaveTimer stays 0 when there is no timer service;
// changes are then still marked, but they wait for a direct call of Save.
TVeltoOpts::TVeltoOpts() : BgBitmap(std::make_unique<Bitmap>())
{
    // The log follows the option once it is loaded from the profile. Until then it writes
    // everything, as before the options exist: a profile that can't be opened is logged with its
    // reason whatever the user chose.
    if (MultiTimers)
        SaveTimer = MultiTimers->Add([this](TMultiTimers *) { OnSaveTimer(); }, kSaveDelayMs);
}

// The timer's callback holds a pointer to this object, so it must be removed before the object
// goes. Nothing is saved here: pending changes have to be written by an earlier Save.
TVeltoOpts::~TVeltoOpts()
{
    if (SaveTimer != 0 && MultiTimers)
        MultiTimers->Remove(SaveTimer);
    // An empty value withdraws the user's choice from the log, which would otherwise outlive the
    // options it came from.
    SetLoggingEnabled(std::nullopt);
}

// Shared by the setters of single values. Setting an equal value does nothing, so repeated calls
// cause no writes to the database.
template <typename T> void TVeltoOpts::set(TOptsValue<T> &holder, const T &value)
{
    if (holder.Value == value)
        return;
    holder.Value = value;
    holder.Changed = true;
    ArmSaveTimer();
}

// A timer already running is left alone rather than restarted, so a steady stream of changes can't
// put the save off forever: changes at 0, 100 and 200 ms are all written at about 250 ms.
void TVeltoOpts::ArmSaveTimer()
{
    if (SaveTimer != 0 && MultiTimers && !MultiTimers->IsEnabled(SaveTimer))
        MultiTimers->Enable(SaveTimer, true);
}

// The timer is switched off first, which makes it fire once for each arming; a change made later
// arms it again. While the program is closing nothing is written from here, and the marks stay for
// the final Save.
void TVeltoOpts::OnSaveTimer()
{
    if (MultiTimers)
        MultiTimers->Enable(SaveTimer, false);
    if (!VeltoWork.Closing)
        Save();
}

// The five session fields are stored as one encoded string, so a change in one of them makes Save
// write them all together.
bool TVeltoOpts::sessionChanged() const
{
    return Opts.Scope.Changed || Opts.TokenTime.Changed || Opts.AccessToken.Changed ||
           Opts.ExpiresIn.Changed || Opts.UserId.Changed;
}

// The pointers lead into Opts and stay valid as long as this object, even when Opts is assigned as
// a whole. A new option needs its flag here: without it, a change to that option alone would leave
// IsModified false, and Save would return before writing it.
std::vector<bool *> TVeltoOpts::changedFlags()
{
    TOptsAll &o = Opts;
    return {&o.Scope.Changed,        &o.TokenTime.Changed,      &o.AccessToken.Changed,
            &o.ExpiresIn.Changed,    &o.UserId.Changed,         &o.Background.Changed,
            &o.CheckUpdates.Changed, &o.CloseMinimize.Changed,  &o.ColorsEmojis.Changed,
            &o.CompactWnd.Changed,   &o.CountDlgs.Changed,      &o.CurGuid.Changed,
            &o.CurPts.Changed,       &o.CurToast.Changed,       &o.FixedBubbles.Changed,
            &o.FloatingDate.Changed, &o.OverFullScreen.Changed, &o.GuidMarker.Changed,
            &o.HotKeys.Changed,      &o.Lang.Changed,           &o.MemberNames.Changed,
            &o.MsgAvatars.Changed,   &o.MsgToasts.Changed,      &o.PhotoMaxed.Changed,
            &o.PlaySound.Changed,    &o.Proxy.Changed,          &o.ReadOnReply.Changed,
            &o.RecentEmojis.Changed, &o.ResetCacheVer.Changed,  &o.MainScreenDpi.Changed,
            &o.SendKey.Changed,      &o.ShowPresence.Changed,   &o.Skin.Changed,
            &o.SmoothScroll.Changed, &o.MainSplitLeft.Changed,  &o.TaskbarBtn.Changed,
            &o.TextSize.Changed,     &o.ToastAlign.Changed,     &o.TrayIcon.Changed,
            &o.TrayInformed.Changed, &o.TypingNotifs.Changed,   &o.MainWindow.Changed,
            &o.WriteLog.Changed};
}

// The flags are only read here; the cast is needed because changedFlags hands out writable
// pointers for ClearChanged.
bool TVeltoOpts::IsModified() const
{
    const std::vector<bool *> flags = const_cast<TVeltoOpts *>(this)->changedFlags();
    return std::any_of(flags.begin(), flags.end(), [](const bool *changed) { return *changed; });
}

// The timer is not stopped. If it is still armed, its Save finds nothing modified and returns.
void TVeltoOpts::ClearChanged()
{
    for (bool *changed : changedFlags())
        *changed = false;
}

bool TVeltoOpts::Load()
{
    // Having no database counts as a successful load. A fresh TOptsAll holds zeros, false and
    // empty strings, not the defaults readOptions supplies: TrayIcon, for one, is false here and
    // true there.
    if (!BaseSQL) {
        Opts = TOptsAll();
        SetLoggingEnabled(Opts.WriteLog.Value);
        return true;
    }
    TBaseSQL &db = *BaseSQL;

    if (db.BaseVer >= 1 && db.BaseVer <= 19 && IsAutostartOn()) {
        // Older versions wrote the entry differently; write it anew.
        SetAutostart(false);
        SetAutostart(true);
    }
    // These go straight to the table, before the options are read, so that the loop below already
    // finds both values empty. A base of version 20 or 21 gets this step but not the autostart one
    // above.
    if (db.BaseVer >= 1 && db.BaseVer <= 21) {
        // The emoji blobs of those versions have another layout.
        db.WriteString(QStringLiteral("RecentEmojis"), QString());
        db.WriteString(QStringLiteral("ColorsEmojis"), QString());
    }

    // The engine's failures pass (memory, a read of the disk, a lock held for a moment): the
    // whole of the options is read again rather than one of them taken as its default, which the
    // next save would write over the user's choice.
    for (int attempt = 0; attempt < kLoadAttempts; ++attempt) {
        std::optional<TOptsAll> loaded = readOptions(db);
        if (!loaded)
            continue;
        // This replaces the marks together with the values, so changes not yet saved are dropped.
        // The setters below must come after it, or their values and marks would be overwritten.
        Opts = *loaded;
        // Defaults that the profile did not hold are stored; none comes from a failed read.
        if (Opts.MainScreenDpi.Value <= 0)
            SetMainScreenDpi(ScreenPixelsPerInch());
        // The name of the language file is built from the system's language code, so "de" gives
        // "de.uil". SetLang marks it, and the next save makes the choice permanent.
        if (Opts.Lang.Value.isEmpty()) {
            const QString code = GetUILanguage();
            SetLang((code.isEmpty() ? QStringLiteral("ru") : code) + QStringLiteral(".uil"));
        }
        // This compares the machine with the GuidMarker just loaded, so it can't run before Opts
        // is assigned.
        CheckMarker();
        SetLoggingEnabled(Opts.WriteLog.Value);
        return true;
    }
    WriteLog(QStringLiteral("SQL_Error: the options could not be read"));
    return false;
}

// Builds a separate set and doesn't touch Opts, so a failure halfway leaves the running options
// whole. The four readers below share one flag: an empty result means that the read failed, while
// a key that is not stored yields the default and counts as read.
std::optional<TOptsAll> TVeltoOpts::readOptions(TBaseSQL &db)
{
    // A read that failed fails the whole load; its stand-in value below is never used.
    bool read = true;
    auto readBool = [&](const char *key, bool def) {
        const std::optional<bool> v = db.ReadBool(QString::fromLatin1(key), def);
        read = read && v;
        return v.value_or(def);
    };
    auto readInt = [&](const char *key, int32_t def) {
        const std::optional<int32_t> v = db.ReadInteger(QString::fromLatin1(key), def);
        read = read && v;
        return v.value_or(def);
    };
    auto readInt64 = [&](const char *key, int64_t def) {
        const std::optional<int64_t> v = db.ReadInt64(QString::fromLatin1(key), def);
        read = read && v;
        return v.value_or(def);
    };
    auto readText = [&](const char *key, const QString &def) {
        const std::optional<QString> v = db.ReadString(QString::fromLatin1(key), def);
        read = read && v;
        return v.value_or(def);
    };

    TOptsAll o;
    // A damaged session signs the user out; the other options still load.
    if (const std::optional<TStoredSession> session = DecodeSession(readText("URL", QString()))) {
        o.UserId.Value = session->UserId;
        o.AccessToken.Value = session->AccessToken;
        o.ExpiresIn.Value = session->ExpiresIn;
        o.TokenTime.Value = session->TokenTime;
        o.Scope.Value = session->Scope;
    }

    // The density has to be read before the sizes, because they are scaled by it.
    o.MainScreenDpi.Value = readInt("MainScreenDpi", 0);
    // Until a density is stored, sizes are those of this screen.
    const int32_t storedDpi =
        o.MainScreenDpi.Value > 0 ? o.MainScreenDpi.Value : ScreenPixelsPerInch();

    TWindowRect &rect = o.MainWindow.Rect;
    rect.Left = readInt("MainLeft", 0);
    rect.Top = readInt("MainTop", 0);
    // The table holds a position and a size, while the rectangle holds two corners. The position
    // is not scaled, the size is: Left 100 and width 800 stored at 96 DPI give Right = 100 + 1200
    // = 1300 on a 144-DPI screen.
    rect.Right = rect.Left + scaleToScreen(readInt("MainWidth", 0), storedDpi);
    rect.Bottom = rect.Top + scaleToScreen(readInt("MainHeight", 0), storedDpi);
    const int32_t state = readInt("MainState", 0);
    // A state outside 0 to 2 becomes 0, a normal window. The range is tested before the cast,
    // since 256 cut to 8 bits would pass for 0 and 257 for 1.
    o.MainWindow.State = state >= 0 && state <= 2 ? uint8_t(state) : 0;
    // The default width is a 96-DPI size like every built-in size.
    const int32_t splitLeft = readInt("MainSplitLeft", -1);
    o.MainSplitLeft.Value =
        splitLeft < 0 ? scaleToScreen(kDefaultSplitLeft, 96) : scaleToScreen(splitLeft, storedDpi);

    o.Skin.Value = readText("Skin", QStringLiteral("Velto.uis"));
    o.Background.Value = readText("Background", QStringLiteral("001.jpg"));
    o.Lang.Value = readText("Lang", QString());

    o.CurPts.Value = readInt64("CurPts", 0);
    o.CurGuid.Value = readInt64("CurGuid", 0);
    o.GuidMarker.Value = readInt64("GuidMarker", 0);
    o.ResetCacheVer.Value = readInt64("ResetCacheVer", 0);

    o.RecentEmojis.Value = fromBase64(readText("RecentEmojis", QString()));
    o.ColorsEmojis.Value = fromBase64(readText("ColorsEmojis", QString()));

    o.CurToast.Value = readInt("CurToast", kDefaultCurToast);
    o.TrayIcon.Value = readBool("TrayIcon", true);
    o.TrayInformed.Value = readBool("TrayInformed", false);
    o.TaskbarBtn.Value = readBool("TaskbarBtn", true);
    o.ToastAlign.Value = readInt("ToastAlign", kDefaultToastAlign);
    o.MemberNames.Value = readBool("MemberNames", true);
    o.MsgAvatars.Value = readBool("MsgAvatars", false);
    o.MsgToasts.Value = readBool("MsgToasts", true);
    o.PhotoMaxed.Value = readBool("PhotoMaxed", false);
    o.PlaySound.Value = readBool("PlaySound", true);
    o.OverFullScreen.Value = readBool("OverFullScreen", true);
    o.SmoothScroll.Value = readBool("SmoothScroll", true);
    o.ShowPresence.Value = readBool("ShowPresence", true);
    o.CountDlgs.Value = readBool("CountDlgs", true);
    o.FixedBubbles.Value = readBool("FixedBubbles", false);
    o.FloatingDate.Value = readBool("FloatingDate", true);
    o.TypingNotifs.Value = readBool("TypingNotifs", true);
    o.CheckUpdates.Value = readBool("CheckUpdates", true);
    o.WriteLog.Value = readBool("WriteLog", false);
    o.CloseMinimize.Value = readBool("CloseMinimize", kDefaultCloseMinimize);
    o.CompactWnd.Value = readBool("CompactWnd", false);
    o.ReadOnReply.Value = readBool("ReadOnReply", false);
    o.SendKey.Value = readInt("SendKey", 0);
    o.TextSize.Value = readInt("TextSize", 0);

    o.Proxy.Host = readText("ProxyHost", QString());
    o.Proxy.Port = readInt("ProxyPort", 0);
    o.Proxy.User = readText("ProxyUser", QString());
    o.Proxy.Pass = readText("ProxyPass", QString());
    const int32_t proxyType = readInt("ProxyType", 0);
    // An unknown type becomes 0, no proxy; the host and the other fields are still kept as they
    // were read.
    o.Proxy.Type = proxyType >= 0 && proxyType <= 5 ? uint8_t(proxyType) : 0;

    o.HotKeys.MainSwitch = readBool("HotKeyMainSwitch", false);
    // The cast keeps the low 16 bits of what is stored.
    o.HotKeys.MainValue = uint16_t(readInt("HotKeyMainValue", kDefaultMainHotKey));
    o.HotKeys.ReadSwitch = readBool("HotKeyReadSwitch", false);
    o.HotKeys.ReadValue = uint16_t(readInt("HotKeyReadValue", kDefaultReadHotKey));

    // Tested once, after all the reads: a failure does not stop the reading, it only makes the
    // result void.
    if (!read)
        return std::nullopt;
    return o;
}

// The marks decide what is written, and they are cleared together at the end. A new option
// therefore needs its line in the transaction below, or its mark would be cleared without the
// value having been stored.
void TVeltoOpts::Save()
{
    if (!IsModified() || !BaseSQL)
        return;
    TBaseSQL &db = *BaseSQL;
    // Only a transaction of its own tells whether the file holds the values: inside another, the
    // marks would be cleared before its owner commits or rolls it back.
    if (db.Connection.inTransaction()) {
        WriteLog("Error: options not saved inside another transaction");
        return;
    }
    TOptsAll &o = Opts;

    QString session;
    if (sessionChanged())
        session =
            EncodeSession(TStoredSession{o.UserId.Value, o.AccessToken.Value, o.ExpiresIn.Value,
                                         o.TokenTime.Value, o.Scope.Value});

    // Every value changed is written, or none is and every mark stays for the next save.
    bool written = true;
    // After the first failure the remaining calls do nothing, and the false they leave in written
    // becomes the result of the transaction.
    const auto write = [&](const char *key, const QString &value) {
        written = written && db.WriteSetting(QString::fromLatin1(key), value);
    };
    const auto number = [](int64_t value) { return QString::number(value); };
    const auto flag = [](bool value) { return QString::fromLatin1(value ? "1" : "0"); };
    const auto writeBool = [&](const char *key, const TOptsBoolean &v) {
        if (v.Changed)
            write(key, flag(v.Value));
    };
    const auto writeInt = [&](const char *key, const TOptsInteger &v) {
        if (v.Changed)
            write(key, number(v.Value));
    };
    const auto writeInt64 = [&](const char *key, const TOptsInt64 &v) {
        if (v.Changed)
            write(key, number(v.Value));
    };
    const auto writeText = [&](const char *key, const TOptsString &v) {
        if (v.Changed)
            write(key, v.Value);
    };

    const bool saved = db.InOneTransaction([&] {
        if (!session.isEmpty())
            write("URL", session);
        // Sizes are kept in the pixels of the screen density stored beside them: whenever that
        // density is written, the sizes measured in it are written too.
        if (o.MainWindow.Changed || o.MainScreenDpi.Changed) {
            // The corners are turned back into a position and a size, the reverse of what
            // readOptions does: Left 100 and Right 1300 are stored as MainLeft 100 and MainWidth
            // 1200.
            const TWindowRect &r = o.MainWindow.Rect;
            write("MainLeft", number(r.Left));
            write("MainTop", number(r.Top));
            write("MainWidth", number(r.Right - r.Left));
            write("MainHeight", number(r.Bottom - r.Top));
            write("MainState", number(o.MainWindow.State));
        }
        if (o.MainSplitLeft.Changed || o.MainScreenDpi.Changed)
            write("MainSplitLeft", number(o.MainSplitLeft.Value));
        writeInt("MainScreenDpi", o.MainScreenDpi);
        writeText("Skin", o.Skin);
        writeText("Background", o.Background);
        writeText("Lang", o.Lang);
        // The proxy has one mark for all its fields, so the five keys are written together and
        // can't end up describing two different proxies.
        if (o.Proxy.Changed) {
            write("ProxyHost", o.Proxy.Host);
            write("ProxyPort", number(o.Proxy.Port));
            write("ProxyType", number(o.Proxy.Type));
            write("ProxyUser", o.Proxy.User);
            write("ProxyPass", o.Proxy.Pass);
        }
        writeInt64("CurPts", o.CurPts);
        writeInt64("CurGuid", o.CurGuid);
        writeInt64("GuidMarker", o.GuidMarker);
        writeInt64("ResetCacheVer", o.ResetCacheVer);
        if (o.RecentEmojis.Changed)
            write("RecentEmojis", toBase64(o.RecentEmojis.Value));
        if (o.ColorsEmojis.Changed)
            write("ColorsEmojis", toBase64(o.ColorsEmojis.Value));
        writeBool("TrayIcon", o.TrayIcon);
        writeBool("TrayInformed", o.TrayInformed);
        writeBool("TaskbarBtn", o.TaskbarBtn);
        writeInt("CurToast", o.CurToast);
        writeInt("ToastAlign", o.ToastAlign);
        writeBool("MemberNames", o.MemberNames);
        writeBool("MsgAvatars", o.MsgAvatars);
        writeBool("MsgToasts", o.MsgToasts);
        writeBool("PhotoMaxed", o.PhotoMaxed);
        writeBool("PlaySound", o.PlaySound);
        writeBool("OverFullScreen", o.OverFullScreen);
        writeBool("SmoothScroll", o.SmoothScroll);
        writeBool("ShowPresence", o.ShowPresence);
        writeBool("CountDlgs", o.CountDlgs);
        writeBool("FixedBubbles", o.FixedBubbles);
        writeBool("FloatingDate", o.FloatingDate);
        writeBool("TypingNotifs", o.TypingNotifs);
        writeBool("CheckUpdates", o.CheckUpdates);
        writeBool("WriteLog", o.WriteLog);
        writeBool("CloseMinimize", o.CloseMinimize);
        writeBool("CompactWnd", o.CompactWnd);
        writeBool("ReadOnReply", o.ReadOnReply);
        // As with the proxy, one mark covers both hot keys and their switches.
        if (o.HotKeys.Changed) {
            write("HotKeyMainSwitch", flag(o.HotKeys.MainSwitch));
            write("HotKeyMainValue", number(o.HotKeys.MainValue));
            write("HotKeyReadSwitch", flag(o.HotKeys.ReadSwitch));
            write("HotKeyReadValue", number(o.HotKeys.ReadValue));
        }
        writeInt("SendKey", o.SendKey);
        writeInt("TextSize", o.TextSize);
        return written;
    });
    // When the transaction failed the marks stay, so the next Save tries the same values again
    // along with newer ones.
    if (saved)
        ClearChanged();
}

// Clears the session together with the two values that go with the account's data, CurPts and
// ResetCacheVer. CurGuid is kept, so local ids go on from where they were. The setters only mark
// and arm the timer; the stored session changes with the next save, while HasAccount is false at
// once.
void TVeltoOpts::Logout()
{
    SetUserId(0);
    SetAccessToken(QString());
    SetExpiresIn(0);
    SetTokenTime(0);
    SetScope(0);
    SetCurPts(0);
    SetResetCacheVer(0);
    // This permission is kept in VeltoWork, not among the options, so it has to be withdrawn
    // separately. The cached TLS sessions are dropped after it, so that none made under the old
    // setting is resumed.
    VeltoWork.IgnoreSslErrors = false;
    if (OnFlushSslSessions)
        OnFlushSslSessions();
}

bool TVeltoOpts::HasAccount() const
{
    return Opts.UserId.Value > 0 && !Opts.AccessToken.Value.isEmpty();
}

// Empties the table before loading, so that Load finds no stored keys and falls back to the
// defaults. The window is told last, when Opts already names the new background.
void TVeltoOpts::ResetAll()
{
    if (BaseSQL)
        BaseSQL->ResetSettingsTable();
    // A load that failed keeps the options the program ran with; the file holds none of them
    // now, so nothing of the old ones is written back unless the user changes it.
    Load();
    VeltoWork.IgnoreSslErrors = false;
    if (OnFlushSslSessions)
        OnFlushSslSessions();
    PostToMainWnd(AM_BACKGROUNDCHANGED, 0);
}

int64_t TVeltoOpts::NewCurGuid()
{
    return NewCurGuidAt(GetMachineMarker(), QDateTime::currentSecsSinceEpoch());
}

// Starts a new counter when the profile is found with another machine's marker. A profile that
// holds no marker reads as 0 and so gets a counter as soon as the machine's own marker is not 0.
void TVeltoOpts::CheckMarker()
{
    const int64_t marker = GetMachineMarker();
    if (marker == Opts.GuidMarker.Value)
        return;
    // The fields are set directly because SetCurGuid would save at once, before the new marker is
    // in place. Marked together, the counter and its marker reach the table in the same
    // transaction.
    Opts.CurGuid.Value = NewCurGuid();
    Opts.CurGuid.Changed = true;
    Opts.GuidMarker.Value = marker;
    Opts.GuidMarker.Changed = true;
    ArmSaveTimer();
}

// Both values are read before either is assigned, so the counter is never paired with a marker
// from a different read. The other options are left alone.
bool TVeltoOpts::LoadCounter()
{
    if (!BaseSQL)
        return false;
    const std::optional<int64_t> guid = BaseSQL->ReadInt64(QStringLiteral("CurGuid"), 0);
    const std::optional<int64_t> marker = BaseSQL->ReadInt64(QStringLiteral("GuidMarker"), 0);
    if (!guid || !marker)
        return false;
    Opts.CurGuid.Value = *guid;
    Opts.GuidMarker.Value = *marker;
    CheckMarker();
    return true;
}

void TVeltoOpts::SetScope(int32_t v)
{
    set(Opts.Scope, v);
}
void TVeltoOpts::SetTokenTime(int64_t v)
{
    set(Opts.TokenTime, v);
}
void TVeltoOpts::SetAccessToken(const QString &v)
{
    set(Opts.AccessToken, v);
}
void TVeltoOpts::SetExpiresIn(int32_t v)
{
    set(Opts.ExpiresIn, v);
}
void TVeltoOpts::SetUserId(int64_t v)
{
    set(Opts.UserId, v);
}
void TVeltoOpts::SetBackground(const QString &v)
{
    set(Opts.Background, v);
}
void TVeltoOpts::SetCheckUpdates(bool v)
{
    set(Opts.CheckUpdates, v);
}
void TVeltoOpts::SetCloseMinimize(bool v)
{
    set(Opts.CloseMinimize, v);
}
void TVeltoOpts::SetColorsEmojis(const QByteArray &v)
{
    set(Opts.ColorsEmojis, v);
}
void TVeltoOpts::SetCompactWnd(bool v)
{
    set(Opts.CompactWnd, v);
}
void TVeltoOpts::SetCountDlgs(bool v)
{
    set(Opts.CountDlgs, v);
}
void TVeltoOpts::SetCurPts(int64_t v)
{
    set(Opts.CurPts, v);
}
void TVeltoOpts::SetCurToast(int32_t v)
{
    set(Opts.CurToast, v);
}
void TVeltoOpts::SetFixedBubbles(bool v)
{
    set(Opts.FixedBubbles, v);
}
void TVeltoOpts::SetFloatingDate(bool v)
{
    set(Opts.FloatingDate, v);
}
void TVeltoOpts::SetOverFullScreen(bool v)
{
    set(Opts.OverFullScreen, v);
}
void TVeltoOpts::SetLang(const QString &v)
{
    set(Opts.Lang, v);
}
void TVeltoOpts::SetMemberNames(bool v)
{
    set(Opts.MemberNames, v);
}
void TVeltoOpts::SetMsgAvatars(bool v)
{
    set(Opts.MsgAvatars, v);
}
void TVeltoOpts::SetMsgToasts(bool v)
{
    set(Opts.MsgToasts, v);
}
void TVeltoOpts::SetPhotoMaxed(bool v)
{
    set(Opts.PhotoMaxed, v);
}
void TVeltoOpts::SetPlaySound(bool v)
{
    set(Opts.PlaySound, v);
}
void TVeltoOpts::SetReadOnReply(bool v)
{
    set(Opts.ReadOnReply, v);
}
void TVeltoOpts::SetRecentEmojis(const QByteArray &v)
{
    set(Opts.RecentEmojis, v);
}
void TVeltoOpts::SetResetCacheVer(int64_t v)
{
    set(Opts.ResetCacheVer, v);
}
void TVeltoOpts::SetMainScreenDpi(int32_t v)
{
    set(Opts.MainScreenDpi, v);
}
void TVeltoOpts::SetSendKey(int32_t v)
{
    set(Opts.SendKey, v);
}
void TVeltoOpts::SetShowPresence(bool v)
{
    set(Opts.ShowPresence, v);
}
void TVeltoOpts::SetSmoothScroll(bool v)
{
    set(Opts.SmoothScroll, v);
}
void TVeltoOpts::SetTaskbarBtn(bool v)
{
    set(Opts.TaskbarBtn, v);
}
void TVeltoOpts::SetTextSize(int32_t v)
{
    set(Opts.TextSize, v);
}
void TVeltoOpts::SetToastAlign(int32_t v)
{
    set(Opts.ToastAlign, v);
}
void TVeltoOpts::SetTrayInformed(bool v)
{
    set(Opts.TrayInformed, v);
}
void TVeltoOpts::SetTypingNotifs(bool v)
{
    set(Opts.TypingNotifs, v);
}
// The log follows at once, without waiting for the save, and also when the value given is the one
// already set.
void TVeltoOpts::SetWriteLog(bool v)
{
    set(Opts.WriteLog, v);
    SetLoggingEnabled(v);
}

// Saves directly instead of through the timer. Save takes all the marked options, so other pending
// changes are written along with the counter.
void TVeltoOpts::SetCurGuid(int64_t v)
{
    // A local message id must never be handed out twice, even if the program dies right after.
    if (Opts.CurGuid.Value == v)
        return;
    Opts.CurGuid.Value = v;
    Opts.CurGuid.Changed = true;
    Save();
}

// TrayInformed falls back to false together with the icon and is not restored when the icon is
// turned on again.
void TVeltoOpts::SetTrayIcon(bool v)
{
    set(Opts.TrayIcon, v);
    if (!v)
        SetTrayInformed(false);
}

void TVeltoOpts::SetMainSplitLeft(int32_t v)
{
    set(Opts.MainSplitLeft, v);
    // The width is in pixels of this screen, so its density must be stored with it. With 96 stored
    // and a 144-DPI screen this marks the density too, and Save then also rewrites the window's
    // size, which would otherwise be read back as if measured at 144.
    SetMainScreenDpi(ScreenPixelsPerInch());
}

// Value and state are copied field by field, which leaves a mark already set in place. The density
// is updated even when the rectangle is the same, since equal pixels on another screen are a
// different size.
void TVeltoOpts::SetMainWindow(const TOptsWindow &v)
{
    if (!Opts.MainWindow.SameValue(v)) {
        Opts.MainWindow.Rect = v.Rect;
        Opts.MainWindow.State = v.State;
        Opts.MainWindow.Changed = true;
        ArmSaveTimer();
    }
    SetMainScreenDpi(ScreenPixelsPerInch());
}

void TVeltoOpts::SetProxy(const TProxyInfo &v)
{
    if (Opts.Proxy.SameValue(v))
        return;
    // The assignment also copies the caller's Changed, so the mark must be set after it.
    Opts.Proxy = v;
    Opts.Proxy.Changed = true;
    ArmSaveTimer();
}

void TVeltoOpts::SetHotKeys(const TOptsHotKeys &v)
{
    if (Opts.HotKeys.SameValue(v))
        return;
    Opts.HotKeys = v;
    Opts.HotKeys.Changed = true;
    ArmSaveTimer();
}
