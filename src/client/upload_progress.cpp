/*
 * Turns the byte counts of one upload request into whole percent values and posts each that
 * exceeds the last.
 */
#include "client/upload_progress.h"

#include "foundation/message_bus.h"

TUploadProgressReporter::TUploadProgressReporter(const TRequestInfo &request, uint64_t uploadSize)
    : Enabled_(request.Kind == rkUpload), PeerId_(request.Data1), AttachId_(request.Data2),
      UploadSize_(uploadSize)
{
}

void TUploadProgressReporter::OnSendData(uint64_t bytesSent)
{
    if (!Enabled_ || UploadSize_ == 0)
        return;
    // The 128-bit product can't overflow. Division rounds down: 1999 of 2000 bytes gives 99, so
    // 100 waits for the whole body.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(bytesSent) * 100 / UploadSize_;
    const uint8_t percent = scaled > 100 ? 100 : static_cast<uint8_t>(scaled);
    if (percent <= LastPercent_)
        return;
    LastPercent_ = percent;
    // The payload is released with the message, delivered or not.
    PostToMainWnd(AM_UPLOADPROGRESS, 0, TUploadProgress{PeerId_, AttachId_, percent});
}
