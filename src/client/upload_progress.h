#pragma once

#include "foundation/service_records.h"

#include <cstdint>

// Progress of one upload for the main window, fed by the upload worker while the body is sent.
// Each percent value is posted once at most and never backwards, so a large file costs at most
// a hundred messages.
class TUploadProgressReporter
{
public:
    TUploadProgressReporter(const TRequestInfo &request, uint64_t uploadSize);

    // bytesSent counts from the start of the body; posts AM_UPLOADPROGRESS with a
    // TUploadProgress payload when the percent has grown. Safe on any thread.
    void OnSendData(uint64_t bytesSent);

    uint8_t LastPercent() const { return LastPercent_; }

private:
    bool Enabled_;
    int64_t PeerId_;
    int64_t AttachId_;
    uint64_t UploadSize_;
    uint8_t LastPercent_ = 0;
};
