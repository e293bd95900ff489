#pragma once

#include "foundation/service_records.h"

#include <QChar>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class QScreen;
class ResourcePack;
class NamedLock;

// A handle of a message target (see platform/message_target.h); 0 means none.
using TWndHandle = uint64_t;

using TFuncGetHandle = std::function<TWndHandle()>;
using TFuncGetWndForegrnd = std::function<bool()>;
using TFuncGetWndMonitor = std::function<QScreen *()>;
using TProcShowAlert = std::function<void(const QString &text, bool force)>;

// The locale's formats as the display formatting uses them.
struct TFormatSettings {
    QChar DecimalSeparator = QLatin1Char('.');
    QChar ThousandSeparator = QLatin1Char(',');
    QChar DateSeparator = QLatin1Char('.');
    QChar TimeSeparator = QLatin1Char(':');
    QString ShortDateFormat;
    QString LongDateFormat;
    QString ShortTimeFormat;
    QString LongTimeFormat;
};

// One notification: an own toast window holds one, and the toast code fills ToastClick with the
// clicked one for AM_TOASTCLICKED.
struct TToastInfo {
    enum : uint8_t { kInformation = 0, kMessage = 1 };
    enum : uint8_t { stShown = 0, stClosing = 1, stClosed = 2 };
    // How it ended: by the program, clicked, closed by the user, timed out.
    enum : uint8_t { rsProgram = 0, rsClicked = 1, rsClosed = 2, rsTimedOut = 3 };

    uint8_t Kind = kInformation;
    uint8_t State = stShown;
    uint8_t Reason = rsProgram;
    int64_t PeerId = 0;
    int64_t FromId = 0;
    QString Title; // information only: a message's heading is the conversation's name
    QString Text;
};

// The process work record. Main thread only, except the fields that are atomics or locks and
// those read by workers after start-up (ResModule, FmtSettings).
struct TVeltoWork {
    QString ApiLang;
    std::atomic<bool> Closing{false};
    uint32_t ExeHash = 0;
    QString AppIdent;
    std::unique_ptr<NamedLock> FolderMutex;
    bool IgnoreSslErrors = false;
    int64_t StartPeer = 0;
    bool SearchMode = false;
    // The conversation list is collapsed to its narrow width.
    bool ListCollapsed = false;
    std::recursive_mutex ImageLock;
    TFuncGetHandle GetMainWnd;
    TFormatSettings FmtSettings;
    bool MsgBoxChecked = false;
    int64_t MsgParam = 0;
    QString MsgBoxText;
    QString UILang;
    int64_t LastOnline = 0;
    std::shared_ptr<const ResourcePack> ResModule;
    bool SessionReady = false;
    int64_t SessionStart = 0;
    int64_t LongPollFailTime = 0;
    TFuncGetHandle GetHostWnd;
    int32_t MsgBoxKind = 0;
    int32_t MsgCookie = 0;
    bool OwnOnline = false;
    int32_t InstanceNo = 0;
    std::unique_ptr<NamedLock> InstanceMutex;
    std::atomic<bool> SessionLocked{false};
    TProcShowAlert ShowAlert;
    bool UserIdle = false;
    int64_t MsgPeer = 0;
    std::unique_ptr<TRequestInfo> HeldRequest;
    TToastInfo ToastClick;
    int32_t UnreadDialogs = 0;
    int32_t UnreadMessages = 0;
    int32_t UnreadMuted = 0;
    bool MainWndActive = false;
    TFuncGetWndForegrnd IsMainWndForeground;
    TFuncGetWndMonitor GetMainWndMonitor;
    // Where the crash handler writes its report; set by the program entry.
    QString CrashReportFile;

    TVeltoWork();
    ~TVeltoWork();
};

struct TLongPollSrv {
    QString Server;
    QString Key;
    int64_t Ts = 0;
    int64_t Pts = 0;
};

struct TAvatarSlot;

// The signed-in account's record; main thread only.
struct TAccData {
    TUserVK User;
    bool GroupMember = false;
    TAvatarSlot *OwnAvatar = nullptr;
    TLongPollSrv LongPollSrv;
    bool ResetReq = false;
    int64_t ResetVer = 0;
    THttpsError LastError;
    QString ValidationUrl;
};

extern TVeltoWork VeltoWork;
extern TAccData AccData;

// The locale's formats, as the controller copies them into the work record at start.
TFormatSettings LocaleFormatSettings();

// Numbers in request parameters and stored texts always use "." whatever the locale says.
void InitWorkFormatSettings();
