#pragma once

#include "foundation/work_record.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

class HandOverServer;

extern const QLatin1StringView kProductPrefix; // "com.torva.messenger"

constexpr uint16_t kVersionMajor = 1;
constexpr uint16_t kVersionMinor = 3;
constexpr uint16_t kVersionRelease = 2;

// Data kinds of the hand-over from a second start.
enum : uint32_t { kHandOverActivate = 1, kHandOverToast = 3 };

// The message that delivers a hand-over to the main window: LParam is the data kind and the
// payload a TCopyData.
constexpr uint32_t WM_COPYDATA = 0x004A;

struct TCopyData {
    uint32_t DataKind = 0;
    QByteArray Data; // UTF-8: the product prefix followed by the text
};

// What a later start asks of the running copy.
struct THandOverRequest {
    int64_t Peer = 0;  // the conversation to open first; 0 for none
    bool Show = false; // raise the main window
};

// The request a hand-over carries; nothing for a payload of another program, over 2048 bytes, or
// of a kind or text no start of this program sends.
std::optional<THandOverRequest> ReadHandOverRequest(const TCopyData &data);

uint32_t ExePathHash();
QString AppIdFromHash(uint32_t hash);
QString InstanceMutexName();

// True when another copy runs from this folder; it has then been handed this start's request
// and the caller must end. Otherwise `mutex` holds this copy's folder lock, or, when the lock
// could not be taken at all, `error` says why.
bool CheckSingleInstance(std::unique_ptr<NamedLock> &mutex, QString &error);

void SendCopyDataToInstance(uint64_t wParam, uint32_t dataKind, const QString &windowClass,
                            const QString &text, bool allowForeground);

// Listens for hand-overs of later starts and delivers each to the main window as WM_COPYDATA.
std::unique_ptr<HandOverServer> StartHandOverListener();

// Copies of the program that may run at once, each under its own number.
inline constexpr int32_t kMaxInstances = 100;

// Takes the lowest free instance number; false with `error` when none can be taken.
bool TakeInstanceNumber(QString &error);

// Starts FileName with the given arguments in the file's folder; true when it started. Each
// argument reaches the program as it stands: nothing is split or unquoted.
bool RunProgram(const QString &fileName, const QStringList &arguments);

QString VersionText(bool noName, bool withArch);
QString UserAgentText();
