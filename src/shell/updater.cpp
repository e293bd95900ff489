/*
 * Finds, downloads and starts updates of the program. CheckForUpdate sends a version query,
 * VersionReceived stores the answer and either announces an installer that is already on disk or
 * queues its download, and InstallerDownloaded announces the finished one. Install then checks the
 * file afresh, runs a private copy of it and asks the program to close. Offered holds the version
 * on offer and Installer what is known about the local file; an update is announced only when the
 * two match and both signature checks passed.
 */
#include "shell/updater.h"

#include "client/https_man.h"
#include "client/methods_vk.h"
#include "foundation/file_checks.h"
#include "foundation/identity.h"
#include "foundation/lang_strings.h"
#include "foundation/log.h"
#include "foundation/message_bus.h"
#include "foundation/paths.h"
#include "foundation/time_utils.h"
#include "foundation/work_record.h"
#include "platform/named_lock.h"
#include "platform/private_executable.h"
#include "shell/controller.h"
#include "store/velto_opts.h"

#include <QByteArray>
#include <QFileInfo>

#include <mutex>
#include <optional>

namespace
{

// The largest download the request manager accepts.
constexpr int64_t kMaxInstallerSize = 256ll * 1024 * 1024;
constexpr uint16_t kInstallFailedText = 315;

// The first part that differs decides, so a higher major version wins whatever the minor and
// release numbers are. An equal version is not newer.
bool IsNewerThanOwn(const TVerInfo &offer)
{
    if (offer.Major != kVersionMajor)
        return offer.Major > kVersionMajor;
    if (offer.Minor != kVersionMinor)
        return offer.Minor > kVersionMinor;
    return offer.Release > kVersionRelease;
}

// Only writes the log; the callers make the decision from the same two flags.
void LogSignatureFaults(bool signatureOk, bool signerOk)
{
    if (!signatureOk)
        WriteLog(QStringLiteral("Update: File signature invalid"));
    if (!signerOk)
        WriteLog(QStringLiteral("Update: File cert CN invalid"));
}

} // namespace

QString UpdateDownloadUrl()
{
    return QString::fromLatin1(QByteArray::fromBase64(QByteArray(UpdateUrlB64)));
}

void TUpdater::CheckForUpdate()
{
    // A running download blocks new queries until InstallerDownloaded clears the flag.
    if (Downloading)
        return;
    const int64_t now = Now ? Now() : UnixNow();
    if (now - LastCheck > kCheckInterval) {
        // Noted before the query is sent, so a query that fails also waits for the full interval
        // before the next one.
        LastCheck = now;
        TMethodsVK::ExecuteGetVerInfo();
    }
}

void TUpdater::VersionReceived(const TVerInfo &info)
{
    Offered = info;
    // Offered keeps only the offer itself; the details of the file on disk live in Installer,
    // which a finished download replaces.
    Offered.Installer = TFileVerInfo();
    Installer = info.Installer;
    // Offered must be set by now, because UpdatesWanted reads its Force flag.
    if (!UpdatesWanted() || !IsNewerThanOwn(Offered))
        return;
    // An installer from an earlier download that still matches the offer is announced without
    // loading it again.
    if (InstallerReady()) {
        NotifyReady();
        return;
    }
    Downloading = true;
    // A refused request never ends, so nothing would clear the flag and no later query would
    // ever run.
    if (!HttpsMan ||
        !HttpsMan->AddFileRequest(kFileTagInstaller, UpdateDownloadUrl(), GetInstallerPath())) {
        Downloading = false;
        WriteLog(QStringLiteral("Update: download not queued"));
    }
}

void TUpdater::InstallerDownloaded(const QString &, const TFileVerInfo &info, bool failed)
{
    // Cleared on failure too, so that a later check can try again.
    Downloading = false;
    if (failed)
        return;
    Installer = info;
    if (UpdatesWanted() && InstallerReady())
        NotifyReady();
}

// Judges by the details stored in Installer and looks at the disk only to see that the file
// exists. That is enough for an announcement; Install reads and checks the contents again.
bool TUpdater::InstallerReady() const
{
    if (!QFileInfo::exists(GetInstallerPath()))
        return false;
    LogSignatureFaults(Installer.SignatureOk, Installer.SignerOk);
    return IsOfferedVersion(Installer) && Installer.SignatureOk && Installer.SignerOk;
}

// Asks for equality, not for a minimum: a newer installer than the one offered is refused just
// like an older one.
bool TUpdater::IsOfferedVersion(const TFileVerInfo &found) const
{
    return found.Major == Offered.Major && found.Minor == Offered.Minor &&
           found.Release == Offered.Release;
}

QStringList TUpdater::InstallerArguments()
{
    // The installer cannot know where this user's runtime folder is, so it gets the lock's file.
    return {QStringLiteral("/UPDMUTEX"),         NamedLock::pathFor(InstanceMutexName()),
            QStringLiteral("/SILENT"),           QStringLiteral("/NOCANCEL"),
            QStringLiteral("/SUPPRESSMSGBOXES"), QStringLiteral("/DIR=") + GetExeDir()};
}

// Each step that fails logs its cause, shows the general failure message and returns, leaving the
// program running.
void TUpdater::Install()
{
    const QString updatePath = GetInstallerPath();
    if (!QFileInfo::exists(updatePath)) {
        WriteLog(QStringLiteral("Update: File not found"));
        InstallFailed();
        return;
    }
    const QString updateDir = GetUpdateDir();
    // Copies left by an earlier attempt have nothing running from them any more.
    RemovePrivateExecutables(updateDir);
    // The bytes that are checked are the bytes that run: another file put in place of the
    // download after the check must not be what starts.
    const std::optional<QByteArray> image = ReadRegularFile(updatePath, kMaxInstallerSize);
    TFileVerInfo found;
    if (image) {
        // The lock covers only the examination of the image and is released before the copy is
        // written and started.
        std::lock_guard imageLock(VeltoWork.ImageLock);
        GetImageVersion(*image, found, true);
    }
    // If the file couldn't be read, found still has its initial values. The use of *image further
    // down relies on those values failing this test.
    if (!found.SignatureOk || !found.SignerOk) {
        LogSignatureFaults(found.SignatureOk, found.SignerOk);
        InstallFailed();
        return;
    }
    // A validly signed older installer put in place after the announcement must not run.
    if (!IsOfferedVersion(found)) {
        WriteLog(QStringLiteral("Update: the installer is not the offered version"));
        InstallFailed();
        return;
    }
    QString error;
    // The copy is written from the bytes in memory, not from the download's path, and an empty
    // result means that it could not be written.
    const QString program =
        WritePrivateExecutable(updateDir, QFileInfo(updatePath).fileName(), *image, &error);
    if (program.isEmpty()) {
        WriteLog(QStringLiteral("Update: can't copy the installer: ") + error);
        InstallFailed();
        return;
    }
    const QStringList arguments = InstallerArguments();
    // Joined with spaces for the log only; the start below gets the arguments as a list.
    WriteLog(QStringLiteral("Update: ") + program + u' ' + arguments.join(u' '));
    if (!RunProgram(program, arguments)) {
        WriteLog(QStringLiteral("Update: RunNewProcess failed"));
        // Nothing runs from the copy after a failed start, so it goes at once. After a successful
        // start it has to stay, and the next Install removes it.
        RemovePrivateExecutables(updateDir);
        InstallFailed();
        return;
    }
    WriteLog(QStringLiteral("Update: RunNewProcess success"));
    // Sent only once the installer has started, so a failed update never ends the program.
    PostToHostWnd(WM_CLOSE, 0);
}

// A forced offer overrides the user's setting; without loaded options only a forced one is wanted.
bool TUpdater::UpdatesWanted() const
{
    return Offered.Force || (VeltoOpts && VeltoOpts->Opts.CheckUpdates.Value);
}

void TUpdater::NotifyReady()
{
    SendToMainWnd(AM_UPDATEREADY, 0);
}

// The user gets one general text for each failure; the particular cause is only in the log.
void TUpdater::InstallFailed()
{
    if (VeltoWork.ShowAlert)
        VeltoWork.ShowAlert(LangText(kInstallFailedText), false);
}
