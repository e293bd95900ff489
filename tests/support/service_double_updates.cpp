/*
 * Scripts the update side of the service double. Tests set a version offer and installer bytes;
 * the version answer and the download route serve them back. Both setters and the download handler
 * lock mutex_, since the HTTP server runs its handlers on threads of its own.
 */
#include "service_double.h"

#include "foundation/identity.h"
#include "shell/updater.h"

#include <httplib.h>

#include <QUrl>

#include <mutex>

namespace torva::test
{

void ServiceDouble::OfferVersion(int major, int minor, int release, bool force,
                                 bool skipSignerCheck)
{
    std::lock_guard lock(mutex_);
    // OfferVersion(3, 2, 1, true, false) stores {"maj":3,"min":2,"rel":1,"frc":1,"svf":0}.
    offer_ = "{\"maj\":" + std::to_string(major) + ",\"min\":" + std::to_string(minor) +
             ",\"rel\":" + std::to_string(release) + ",\"frc\":" + (force ? "1" : "0") +
             ",\"svf\":" + (skipSignerCheck ? "1" : "0") + "}";
}

void ServiceDouble::SetInstaller(std::string bytes)
{
    std::lock_guard lock(mutex_);
    installer_ = std::move(bytes);
}

std::string ServiceDouble::VerInfo() const
{
    // Without an offer the answer repeats the build's own version with both flags 0.
    if (!offer_.empty())
        return offer_;
    return "{\"maj\":" + std::to_string(kVersionMajor) +
           ",\"min\":" + std::to_string(kVersionMinor) +
           ",\"rel\":" + std::to_string(kVersionRelease) + ",\"frc\":0,\"svf\":0}";
}

void ServiceDouble::RouteUpdates()
{
    // The path comes from the program's own download URL, so the route follows that URL when it
    // changes.
    const std::string path = QUrl(UpdateDownloadUrl()).path().toStdString();
    server_->Get(path, [this, path](const httplib::Request &, httplib::Response &res) {
        const ServiceCall call{"download", path, {}};
        Record(call);
        Respond(call, "download", res, [&] {
            std::lock_guard lock(mutex_);
            Reply reply;
            reply.ContentType = "application/octet-stream";
            if (installer_.empty()) {
                reply.Status = 404;
                reply.Body = "not found";
            } else {
                reply.Body = installer_;
            }
            return reply;
        });
    });
}

} // namespace torva::test
