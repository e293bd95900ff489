/*
 * Gives the running program its names, locks and version texts, and lets a second start pass its
 * request to the first. CheckSingleInstance tries the folder lock and, when another copy holds it,
 * sends a prefixed payload to the name in VeltoWork.AppIdent. The listener in the running copy
 * receives it under that same name and forwards it to the main window, where ReadHandOverRequest
 * can turn it into a request. AppIdent must therefore be set before either side is used.
 */
#include "foundation/identity.h"

#include "foundation/command_line.h"
#include "foundation/paths.h"
#include "foundation/string_hash.h"
#include "platform/handover_channel.h"
#include "platform/message_target.h"
#include "platform/named_lock.h"

#include <QFileInfo>
#include <QProcess>

const QLatin1StringView kProductPrefix("com.torva.messenger");

uint32_t ExePathHash() { return StrHash(GetExePath()); }

QString AppIdFromHash(uint32_t hash)
{
    // The upper-casing covers just the hex digits, padded to eight: hash 0xAB gives
    // "com.torva.messenger000000AB".
    return kProductPrefix + QStringLiteral("%1").arg(hash, 8, 16, QLatin1Char('0')).toUpper();
}

QString InstanceMutexName()
{
    // The slash is part of the hashed text, so dropping it would change the lock's name and copies
    // with the old and new name would not see each other. Hashing the folder and not the program
    // file makes renamed programs in one folder share the lock.
    const QString folder = GetExeDir() + QLatin1Char('/');
    return kProductPrefix + QLatin1Char('_') +
           QStringLiteral("%1").arg(StrHash(folder), 8, 16, QLatin1Char('0')).toUpper();
}

bool CheckSingleInstance(std::unique_ptr<NamedLock> &mutex, QString &error)
{
    // Taking the lock is the test: two copies starting together can't both win.
    LockAttempt attempt = NamedLock::acquire(InstanceMutexName());
    mutex = std::move(attempt.Lock);
    error = attempt.Error;
    // False covers both a lock taken and a lock that failed; the caller tells them apart by mutex
    // and error.
    if (!attempt.HeldByOther)
        return false;
    // A toast start sends its whole parameter tail, so that the running copy can read "-peer:"
    // from it.
    if (HasParam(QStringLiteral("-toasts")))
        SendCopyDataToInstance(0, kHandOverToast, VeltoWork.AppIdent, CommandLineTail(), true);
    else
        SendCopyDataToInstance(0, kHandOverActivate, VeltoWork.AppIdent,
                               QStringLiteral("Torva Messenger"), true);
    return true;
}

void SendCopyDataToInstance(uint64_t /*wParam*/, uint32_t dataKind, const QString &windowClass,
                            const QString &text, bool /*allowForeground*/)
{
    // The running copy raises its own window when it takes the message; there is no foreground
    // permission to hand over on this desktop.
    const QByteArray payload = (kProductPrefix + text).toUtf8();
    SendHandOver(windowClass, dataKind, payload);
}

std::optional<THandOverRequest> ReadHandOverRequest(const TCopyData &data)
{
    // The limit counts raw bytes, prefix included, and is applied before anything is decoded.
    if (data.Data.size() > 2048)
        return std::nullopt;
    const QString text = QString::fromUtf8(data.Data);
    if (!text.startsWith(kProductPrefix))
        return std::nullopt;
    const QString rest = text.mid(kProductPrefix.size());
    THandOverRequest request;
    switch (data.DataKind) {
    case kHandOverActivate:
        if (rest.compare(QStringLiteral("Torva Messenger"), Qt::CaseInsensitive) != 0)
            return std::nullopt;
        request.Show = true;
        return request;
    case 2:
        if (rest != QStringLiteral("Torva Messenger"))
            return std::nullopt;
        request.Show = true;
        return request;
    case kHandOverToast: {
        QString value;
        // " -toasts -peer:42" gives Show and Peer 42. A peer that is no number becomes 0, which
        // means none, and a tail without "-toasts" gives a request that asks for nothing.
        if (GetCmdSwitch(rest, QStringLiteral("-toasts"), value, true)) {
            if (GetCmdSwitch(rest, QStringLiteral("-peer:"), value, true))
                request.Peer = value.toLongLong();
            request.Show = true;
        }
        return request;
    }
    default:
        return std::nullopt;
    }
}

std::unique_ptr<HandOverServer> StartHandOverListener()
{
    auto server = std::make_unique<HandOverServer>();
    const bool listening =
        server->listen(VeltoWork.AppIdent, [](uint32_t dataKind, const QByteArray &payload) {
            // Hand-overs are dropped once the program is closing, as are payloads without the
            // product prefix.
            if (VeltoWork.Closing || !payload.startsWith(QByteArray(kProductPrefix.data(),
                                                                    kProductPrefix.size())))
                return;
            // Looked up for each hand-over, so the window need not exist when listening starts.
            const TargetHandle mainWnd = VeltoWork.GetMainWnd ? VeltoWork.GetMainWnd() : 0;
            SendAppMessage(mainWnd, AppMessage{WM_COPYDATA, 0, int64_t(dataKind),
                                               TCopyData{dataKind, payload}});
        });
    return listening ? std::move(server) : nullptr;
}

bool TakeInstanceNumber(QString &error)
{
    // Counting up from 0 yields the lowest free number. The lock moves into the work record
    // because the number stays taken just as long as it is held.
    for (int32_t i = 0; i < kMaxInstances; ++i) {
        LockAttempt attempt = NamedLock::acquire(kProductPrefix + QString::number(i));
        if (attempt.Lock) {
            VeltoWork.InstanceMutex = std::move(attempt.Lock);
            VeltoWork.InstanceNo = i;
            return true;
        }
        // Only a number held by another copy moves the search on; any other failure ends it with
        // its own error text.
        if (!attempt.HeldByOther) {
            error = attempt.Error;
            return false;
        }
    }
    error = QStringLiteral("No free instance number: %1 copies run").arg(kMaxInstances);
    return false;
}

bool RunProgram(const QString &fileName, const QStringList &arguments)
{
    const QFileInfo info(fileName);
    if (!info.isFile())
        return false;
    // Absolute paths make the start independent of the current directory.
    return QProcess::startDetached(info.absoluteFilePath(), arguments, info.absolutePath());
}

QString VersionText(bool noName, bool withArch)
{
    QString text = noName ? QString() : QStringLiteral("Torva ");
    text += QStringLiteral("%1.%2.%3").arg(kVersionMajor).arg(kVersionMinor).arg(kVersionRelease);
    if (withArch)
        text += QStringLiteral(" x64");
    return text;
}

QString UserAgentText()
{
    // Gives "com.torva.messenger/1.3.2-64" for version 1.3.2.
    return kProductPrefix + QLatin1Char('/') + VersionText(true, false) + QStringLiteral("-64");
}
