#pragma once

#include "client/client_vk.h"
#include "foundation/service_records.h"
#include "shell/main_window_areas.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

// Where the installer of the newest version is published, kept in Base64.
#ifndef TORVA_UPDATE_URL_B64
#define TORVA_UPDATE_URL_B64 "aHR0cHM6Ly91cGRhdGUudG9ydmEuZXhhbXBsZS90b3J2YXNldHVwLmV4ZQ=="
#endif
inline constexpr char UpdateUrlB64[] = TORVA_UPDATE_URL_B64;
QString UpdateDownloadUrl();

// Keeps the program up to date: asks the service now and then which version is current,
// downloads a newer installer into the update folder, announces it once its version and
// signature are right, and runs it when the user presses the main button. Main thread only.
class TUpdater : public TUpdaterArea
{
public:
    // Seconds between two version queries.
    static constexpr int64_t kCheckInterval = 14400;

    void CheckForUpdate() override;
    void VersionReceived(const TVerInfo &info) override;
    void InstallerDownloaded(const QString &path, const TFileVerInfo &info, bool failed) override;
    void Install() override;

    // The installer in the update folder carries the offered version and a trusted signature of
    // the publisher. The signer check is never waived, whatever the offer says: a valid
    // signature of anyone else would let that one's program run.
    bool InstallerReady() const;
    // The installer carries the version the service offers (the build is not compared).
    bool IsOfferedVersion(const TFileVerInfo &found) const;

    // What the installer is started with: the lock it waits for, silent, into this folder.
    static QStringList InstallerArguments();

    // Unix seconds; tests put their own clock in.
    std::function<int64_t()> Now;

    bool Downloading = false;
    int64_t LastCheck = 0;
    TVerInfo Offered; // without Installer
    TFileVerInfo Installer;

private:
    bool UpdatesWanted() const;
    void NotifyReady();
    void InstallFailed();
};
