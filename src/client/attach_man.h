#pragma once

#include "foundation/message_records.h"
#include "foundation/text_utils.h"
#include "platform/bitmap.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

// States of an attachment being prepared for sending.
enum : uint8_t {
    kAttachReady = 0,       // saved on the service, its record present
    kAttachFailed = 1,      // an upload step failed; waits for RetryUpload
    kAttachUnsupported = 2, // no upload road for its kind
    kAttachQueued = 3,      // waiting to ask for an upload server
    kAttachServerAsked = 4, // upload server asked
    kAttachUploading = 5,   // the file is being uploaded
    kAttachSaving = 6,      // uploaded, save asked
};

// Files above this size are not attached.
inline constexpr int64_t kMaxAttachFileSize = 209715200;
// Attachments of one message; forwarded messages take one of the places.
inline constexpr int32_t kMaxAttachCount = 10;

// One file on its way to becoming an attachment of the service.
struct TSendAttach {
    int64_t Id = 0;
    uint8_t State = kAttachQueued;
    QString FilePath;
    std::shared_ptr<Bitmap> Icon; // the file type's icon
    Bitmap Thumb;                 // preview of the file; empty for none
    QSize IconSize;
    int32_t Progress = 0; // upload percent
    // The video's identity as its upload server announced it.
    TMediaDets Dets;
    // Of the kind the extension gives; the service's record once the save answer is taken.
    TAttachmentVK Attach;
    // Size and modification time (ms since the epoch) when the file was attached, -1 when it
    // could not be read: a file that differs by the time it is sent was not the one the user
    // picked, and a file changed during its upload may have gone out half old, half new.
    int64_t FileSize = -1;
    int64_t FileTime = -1;
};

// What one conversation will send with its next message.
struct TPeerAttaches {
    int64_t PeerId = 0;
    std::vector<int64_t> Forwards;     // ids of messages to forward, in the order picked
    std::vector<TSendAttach> Attaches; // the newest first
};

// The files and forwarded messages prepared per conversation, with the upload of each file
// driven step by step: upload server, upload, save. Peer 0 holds forwards picked while no
// conversation was open. Refused drops show an alert; every change of an attachment tells the
// main window (AM_ATTACHMENTSCHANGED) so that the composer's strip repaints. Main thread only.
class TAttachMan
{
public:
    // Kind of attachment a file extension (with its dot) is sent as.
    static uint8_t KindFromExt(const QString &ext);

    void AddFiles(int64_t peerId, const QStringList &files);
    // False when the message could not be added for the attachment limit.
    bool AddForward(int64_t peerId, int64_t msgId);
    // Gives the forwards picked without a conversation to the one now opened.
    void ForwardToPeer(int64_t peerId);
    void RemoveAttach(int64_t peerId, int64_t attachId);
    void RemoveForwardedMessage(int64_t msgId);
    void ClearForwards(int64_t peerId);
    void RemovePeer(int64_t peerId);
    void Clear();

    const TPeerAttaches *FindPeer(int64_t peerId) const;
    bool HasPeer(int64_t peerId) const { return FindPeer(peerId) != nullptr; }
    bool HasAttach(int64_t peerId, int64_t attachId) const;
    bool IsForwarded(int64_t peerId, int64_t msgId) const;
    // Some attachment of the conversation is not ready: the message must not be sent yet.
    bool HasPendingUploads(int64_t peerId) const;
    // Empty when the attachment is gone.
    QString GetFilePath(int64_t peerId, int64_t attachId) const;
    // Null when the attachment is gone.
    const TMediaDets *GetDets(int64_t peerId, int64_t attachId) const;
    // The file still has the size and time it had when attached; false when it is gone.
    bool FileUnchanged(int64_t peerId, int64_t attachId) const;

    // Upload steps, as the answers of each step arrive.
    void RequestUploadServer(int64_t peerId, TSendAttach &attach);
    // True when the upload was queued; dets are copied.
    bool StartUpload(int64_t peerId, int64_t attachId, const QString &uploadUrl,
                     const TMediaDets *dets);
    // Sets taken when the attachment took the record (moved out of attach); a record of no kind
    // fails the attachment being saved.
    void AttachSaved(int64_t peerId, int64_t attachId, TAttachmentVK &attach, bool &taken);
    void RetryUpload(int64_t peerId, int64_t attachId);

    void SetState(int64_t peerId, int64_t attachId, uint8_t state);
    void SetProgress(int64_t peerId, int64_t attachId, int32_t percent);
    // False when the attachment is gone.
    bool SetIcon(int64_t peerId, int64_t attachId, std::shared_ptr<Bitmap> icon);
    // Keeps a copy of the picture.
    void SetThumb(int64_t peerId, int64_t attachId, const Bitmap &picture);

    const std::vector<TPeerAttaches> &Peers() const { return Peers_; }
    bool AudioNoticeShown() const { return AudioNoticeShown_; }
    int64_t LastAttachId() const { return LastAttachId_; }

private:
    TPeerAttaches *findPeer(int64_t peerId);
    TPeerAttaches &takePeer(int64_t peerId);
    TSendAttach *findAttach(int64_t peerId, int64_t attachId);
    const TSendAttach *findAttach(int64_t peerId, int64_t attachId) const;
    void removeIfEmpty(int64_t peerId);
    void setState(TSendAttach &attach, uint8_t state);
    int64_t NewAttachId();

    std::vector<TPeerAttaches> Peers_;
    bool AudioNoticeShown_ = false;
    int64_t LastAttachId_ = 0;
};
