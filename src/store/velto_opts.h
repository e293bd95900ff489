#pragma once

#include "platform/bitmap.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TBaseSQL;

// Each option pairs its value with a flag that tells the next save to write it.
template <typename T> struct TOptsValue {
    T Value{};
    bool Changed = false;
};

using TOptsBoolean = TOptsValue<bool>;
using TOptsInteger = TOptsValue<int32_t>;
using TOptsInt64 = TOptsValue<int64_t>;
using TOptsString = TOptsValue<QString>;
using TOptsBytes = TOptsValue<QByteArray>;

struct TProxyInfo {
    QString Host;
    int32_t Port = 0;
    uint8_t Type = 0; // 2 HTTP, 3 SOCKS 4, 4 SOCKS 4A, 5 SOCKS 5; 0 and 1 none
    QString User;
    QString Pass;
    bool Changed = false;

    static TProxyInfo Create(const QString &host, int32_t port, uint8_t type, const QString &user,
                             const QString &pass);
    bool SameValue(const TProxyInfo &other) const;
};

struct TOptsHotKeys {
    bool MainSwitch = false;
    uint16_t MainValue = 0;
    bool ReadSwitch = false;
    uint16_t ReadValue = 0;
    bool Changed = false;

    static TOptsHotKeys Create(bool mainSwitch, uint16_t mainValue, bool readSwitch,
                               uint16_t readValue);
    bool SameValue(const TOptsHotKeys &other) const;
};

struct TWindowRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
};

struct TOptsWindow {
    TWindowRect Rect;
    uint8_t State = 0; // 0 normal, 1 minimized, 2 maximized
    bool Changed = false;

    static TOptsWindow Create(const TWindowRect &rect, uint8_t state);
    bool SameValue(const TOptsWindow &other) const;
};

struct TOptsAll {
    TOptsInteger Scope;
    TOptsInt64 TokenTime;
    TOptsString AccessToken;
    TOptsInteger ExpiresIn;
    TOptsInt64 UserId;
    TOptsString Background;
    TOptsBoolean CheckUpdates;
    TOptsBoolean CloseMinimize;
    TOptsBytes ColorsEmojis;
    TOptsBoolean CompactWnd;
    TOptsBoolean CountDlgs;
    TOptsInt64 CurGuid;
    TOptsInt64 CurPts;
    TOptsInteger CurToast;
    TOptsBoolean FixedBubbles;
    TOptsBoolean FloatingDate;
    TOptsBoolean OverFullScreen;
    TOptsInt64 GuidMarker;
    TOptsHotKeys HotKeys;
    TOptsString Lang;
    TOptsBoolean MemberNames;
    TOptsBoolean MsgAvatars;
    TOptsBoolean MsgToasts;
    TOptsBoolean PhotoMaxed;
    TOptsBoolean PlaySound;
    TProxyInfo Proxy;
    TOptsBoolean ReadOnReply;
    TOptsBytes RecentEmojis;
    TOptsInt64 ResetCacheVer;
    TOptsInteger MainScreenDpi;
    TOptsInteger SendKey;
    TOptsBoolean ShowPresence;
    TOptsString Skin;
    TOptsBoolean SmoothScroll;
    TOptsInteger MainSplitLeft;
    TOptsBoolean TaskbarBtn;
    TOptsInteger TextSize;
    TOptsInteger ToastAlign;
    TOptsBoolean TrayIcon;
    TOptsBoolean TrayInformed;
    TOptsBoolean TypingNotifs;
    TOptsWindow MainWindow;
    TOptsBoolean WriteLog;
};

// Every option, the window placement, a few counters and the session, kept key by key in the
// settings table. Other code reads Opts directly and changes it only through the setters, which
// arm a save 250 ms after the first change; that save writes every change made until then in
// one transaction. Main thread only.
class TVeltoOpts
{
public:
    TVeltoOpts();
    ~TVeltoOpts();
    TVeltoOpts(const TVeltoOpts &) = delete;
    TVeltoOpts &operator=(const TVeltoOpts &) = delete;

    TOptsAll Opts;
    // The loaded chat background, kept by the interface.
    std::unique_ptr<Bitmap> BgBitmap;
    int64_t SaveTimer = 0;

    // Empties the shared TLS session cache; set by the owner of the request manager.
    std::function<void()> OnFlushSslSessions;

    // False, with Opts as they were and nothing written, when the settings could not be read:
    // no option is then taken for its default.
    bool Load();
    // Writes every changed value in one transaction, or none of them: what was not written
    // stays marked changed for the next save. The program calls it once more before the
    // database closes, so that changes made in the last 250 ms are not lost.
    void Save();
    bool IsModified() const;
    void ClearChanged();
    void ArmSaveTimer();
    void OnSaveTimer();
    void Logout();
    void ResetAll();
    // An account is signed in: its user and token are stored, whether its session runs or not.
    bool HasAccount() const;

    static int64_t NewCurGuid();
    void CheckMarker();
    // Reads CurGuid and GuidMarker, then CheckMarker. False, with the counter left unknown (0),
    // when a read failed: a counter guessed from a failed look could hand out an id given before.
    bool LoadCounter();

    void SetScope(int32_t v);
    void SetTokenTime(int64_t v);
    void SetAccessToken(const QString &v);
    void SetExpiresIn(int32_t v);
    void SetUserId(int64_t v);
    void SetBackground(const QString &v);
    void SetCheckUpdates(bool v);
    void SetCloseMinimize(bool v);
    void SetColorsEmojis(const QByteArray &v);
    void SetCompactWnd(bool v);
    void SetCountDlgs(bool v);
    void SetCurGuid(int64_t v);
    void SetCurPts(int64_t v);
    void SetCurToast(int32_t v);
    void SetFixedBubbles(bool v);
    void SetFloatingDate(bool v);
    void SetOverFullScreen(bool v);
    void SetHotKeys(const TOptsHotKeys &v);
    void SetLang(const QString &v);
    void SetMemberNames(bool v);
    void SetMsgAvatars(bool v);
    void SetMsgToasts(bool v);
    void SetPhotoMaxed(bool v);
    void SetPlaySound(bool v);
    void SetProxy(const TProxyInfo &v);
    void SetReadOnReply(bool v);
    void SetRecentEmojis(const QByteArray &v);
    void SetResetCacheVer(int64_t v);
    void SetMainScreenDpi(int32_t v);
    void SetSendKey(int32_t v);
    void SetShowPresence(bool v);
    void SetSmoothScroll(bool v);
    void SetMainSplitLeft(int32_t v);
    void SetTaskbarBtn(bool v);
    void SetTextSize(int32_t v);
    void SetToastAlign(int32_t v);
    void SetTrayIcon(bool v);
    void SetTrayInformed(bool v);
    void SetTypingNotifs(bool v);
    void SetMainWindow(const TOptsWindow &v);
    void SetWriteLog(bool v);

private:
    template <typename T> void set(TOptsValue<T> &holder, const T &value);
    static constexpr int kLoadAttempts = 3;
    // Every option as the file holds it, with the defaults for what it does not hold; nothing
    // when any read failed.
    static std::optional<TOptsAll> readOptions(TBaseSQL &db);
    bool sessionChanged() const;
    // Every Changed flag of Opts, so that testing and clearing them can't miss one.
    std::vector<bool *> changedFlags();
};

extern TVeltoOpts *VeltoOpts;
