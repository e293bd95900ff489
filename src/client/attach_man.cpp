/*
 * Keeps, per conversation, the files and forwarded messages picked for the next message, and walks
 * each file through its upload as a small state machine. AddFiles stores a file and asks for an
 * upload server, StartUpload takes that answer and queues the file, and AttachSaved swaps in the
 * saved record. Between steps nothing but the peer id and attachment id is carried, so each answer
 * looks its attachment up again and is dropped when that one is gone or in another state. All of
 * it lives in Peers_, where takePeer makes an entry on demand and removeIfEmpty drops it once it
 * has neither files nor forwards.
 */
#include "client/attach_man.h"

#include "client/https_man.h"
#include "client/methods_vk.h"
#include "client/mime_types.h"
#include "foundation/display_format.h"
#include "foundation/lang_strings.h"
#include "foundation/message_bus.h"
#include "foundation/message_ops.h"
#include "foundation/work_record.h"
#include "platform/file_icon.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>

namespace
{

// Language texts of the alerts.
constexpr uint16_t kTextTooManyFiles = 262;
constexpr uint16_t kTextUploadBodyFailed = 269;
constexpr uint16_t kTextFileRefused = 335;
constexpr uint16_t kTextAudioNotice = 341;

// The longest file name an alert shows whole.
constexpr int kAlertNameLength = 24;

// A size of -1 marks a file that could not be read; 0 is a valid size, that of an empty file, so
// tests must be for below zero.
struct FileStamp {
    int64_t Size = -1;
    int64_t Time = -1;
};

// A folder or a missing path gives the -1 stamp, as neither is a file.
FileStamp readStamp(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return {};
    return {info.size(), info.lastModified().toMSecsSinceEpoch()};
}

// The dot is looked for in the file name alone, so one in a folder name does not count. "a.tar.gz"
// gives ".gz", "README" gives an empty text and "name." gives ".", which KindFromExt treats as no
// extension.
QString extensionOf(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot);
}

void alert(const QString &text, bool force)
{
    if (VeltoWork.ShowAlert && !text.isEmpty())
        VeltoWork.ShowAlert(text, force);
}

// One text serves both refusals, the executable and the file over the limit, so it names the limit
// in either case.
void alertRefused()
{
    if (LangMan)
        alert(LangMan->GetStringFmtS(kTextFileRefused, FormatFileSize(kMaxAttachFileSize, false)),
              true);
}

void alertTooMany()
{
    if (LangMan)
        alert(LangMan->GetStringFmtD(kTextTooManyFiles, kMaxAttachCount), false);
}

void alertUnreadable(const QString &path)
{
    if (LangMan)
        alert(LangMan->GetStringFmtS(kTextUploadBodyFailed,
                                     EllipsizeMiddle(QFileInfo(path).fileName(), kAlertNameLength)),
              false);
}

void postChanged()
{
    PostToMainWnd(AM_ATTACHMENTSCHANGED, 0);
}

} // namespace

// The first list that knows the extension decides, in the order photo, video, audio. Whatever none
// of them knows goes as a document, so no file is left without a kind.
uint8_t TAttachMan::KindFromExt(const QString &ext)
{
    const QString trimmed = ext.trimmed();
    if (trimmed.isEmpty() || trimmed == QLatin1String("."))
        return kAttachDoc;
    if (IsPhotoExt(trimmed, false))
        return kAttachPhoto;
    if (IsVideoExt(trimmed))
        return kAttachVideo;
    if (IsAudioExt(trimmed))
        return kAttachAudio;
    return kAttachDoc;
}

// Works in two passes: the first may refuse the whole drop and changes no list, the second
// attaches file by file. Paths already attached are skipped without an alert.
void TAttachMan::AddFiles(int64_t peerId, const QStringList &files)
{
    // The whole drop is judged before anything of it is attached or uploaded, on the same
    // look at each file that later tells whether it changed.
    std::vector<FileStamp> stamps;
    stamps.reserve(size_t(files.size()));
    bool audio = false;
    for (const QString &file : files) {
        const QString ext = extensionOf(file);
        stamps.push_back(readStamp(file));
        // One refused file ends the call before takePeer, so no entry is made. A file of exactly
        // kMaxAttachFileSize passes. An unreadable one passes too, its size being -1, and is
        // failed later by StartUpload.
        if (IsExecutableExt(ext) || stamps.back().Size > kMaxAttachFileSize) {
            alertRefused();
            return;
        }
        // The notice is shown once in the life of this object; Clear does not reset the flag.
        if (!AudioNoticeShown_ && IsAudioExt(ext.trimmed()))
            audio = true;
    }
    if (audio) {
        AudioNoticeShown_ = true;
        alert(LangText(kTextAudioNotice), false);
    }

    TPeerAttaches &entry = takePeer(peerId);
    // Forwards take one place together, however many they are: 10 files fit without them, 9 with
    // them.
    const size_t limit = entry.Forwards.empty() ? kMaxAttachCount : kMaxAttachCount - 1;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString &file = files[i];
        // Tested before the limit, so dropping a file again onto a full message raises no alert.
        const bool attached = std::any_of(entry.Attaches.begin(), entry.Attaches.end(),
                                          [&](const TSendAttach &a) { return a.FilePath == file; });
        if (attached)
            continue;
        // A drop that is itself over the limit adds nothing: 11 files onto an empty message attach
        // none. A smaller drop fills what is left: of 4 new files onto 8, two are attached and the
        // third stops the loop.
        if (size_t(files.size()) > limit || entry.Attaches.size() >= limit) {
            alertTooMany();
            break;
        }
        TSendAttach attach;
        attach.Id = NewAttachId();
        attach.FilePath = file;
        attach.Attach = NewAttachment(KindFromExt(extensionOf(file)));
        attach.FileSize = stamps[size_t(i)].Size;
        attach.FileTime = stamps[size_t(i)].Time;
        // Inserting at the front shifts the other elements, so pointers to attachments do not
        // outlive this line; that is why later steps search by id.
        entry.Attaches.insert(entry.Attaches.begin(), std::move(attach));
        // The stored element is passed, not the moved-from local, because the call writes the new
        // state into it.
        RequestUploadServer(peerId, entry.Attaches.front());
    }
    // Needed for an empty list of files, which would otherwise leave the entry takePeer has just
    // made.
    removeIfEmpty(peerId);
}

// A message already in the list counts as added. The limit matters for the first forward alone:
// with 10 files it is refused, but once one forward is in, more may follow. A refused call leaves
// no empty entry, since the files are there.
bool TAttachMan::AddForward(int64_t peerId, int64_t msgId)
{
    TPeerAttaches &entry = takePeer(peerId);
    if (std::find(entry.Forwards.begin(), entry.Forwards.end(), msgId) != entry.Forwards.end())
        return true;
    if (!entry.Forwards.empty() || entry.Attaches.size() < size_t(kMaxAttachCount)) {
        entry.Forwards.push_back(msgId);
        return true;
    }
    alertTooMany();
    return false;
}

void TAttachMan::ForwardToPeer(int64_t peerId)
{
    const TPeerAttaches *picked = findPeer(0);
    // With peer 0 as the target, the final ClearForwards would wipe the very list being moved.
    if (peerId == 0 || !picked)
        return;
    // Only the forwards move: an attachment's answers are addressed to the peer it was made for.
    const std::vector<int64_t> ids = picked->Forwards;
    // Runs over a copy, because AddForward may grow Peers_ and leave picked dangling.
    for (int64_t id : ids) {
        if (!AddForward(peerId, id))
            break;
    }
    ClearForwards(0);
}

// An upload already under way is not stopped here; its later answers find no such id and change
// nothing.
void TAttachMan::RemoveAttach(int64_t peerId, int64_t attachId)
{
    TPeerAttaches *entry = findPeer(peerId);
    if (!entry)
        return;
    std::erase_if(entry->Attaches, [attachId](const TSendAttach &a) { return a.Id == attachId; });
    removeIfEmpty(peerId);
}

void TAttachMan::RemoveForwardedMessage(int64_t msgId)
{
    bool changed = false;
    bool removed = false;
    // Goes backwards so that erasing an entry does not shift those still to be visited. One find
    // per entry is enough, as AddForward keeps an id from being listed twice.
    for (size_t i = Peers_.size(); i-- > 0;) {
        std::vector<int64_t> &forwards = Peers_[i].Forwards;
        const auto it = std::find(forwards.begin(), forwards.end(), msgId);
        if (it == forwards.end())
            continue;
        forwards.erase(it);
        changed = true;
        if (forwards.empty() && Peers_[i].Attaches.empty()) {
            Peers_.erase(Peers_.begin() + std::ptrdiff_t(i));
            removed = true;
        }
    }
    // One message covers the whole pass, and the loss of an entry outranks a mere change.
    if (removed)
        PostToMainWnd(AM_ATTACHMENTREMOVED, 0);
    else if (changed)
        postChanged();
}

void TAttachMan::ClearForwards(int64_t peerId)
{
    if (TPeerAttaches *entry = findPeer(peerId)) {
        entry->Forwards.clear();
        removeIfEmpty(peerId);
    }
}

void TAttachMan::RemovePeer(int64_t peerId)
{
    std::erase_if(Peers_, [peerId](const TPeerAttaches &p) { return p.PeerId == peerId; });
}

// The id counter goes on from where it was, so a late answer for a cleared attachment cannot hit a
// new one.
void TAttachMan::Clear()
{
    Peers_.clear();
}

// The pointer leads into Peers_ and holds until an entry is added or removed.
const TPeerAttaches *TAttachMan::FindPeer(int64_t peerId) const
{
    const auto it = std::find_if(Peers_.begin(), Peers_.end(),
                                 [peerId](const TPeerAttaches &p) { return p.PeerId == peerId; });
    return it == Peers_.end() ? nullptr : &*it;
}

bool TAttachMan::HasAttach(int64_t peerId, int64_t attachId) const
{
    return findAttach(peerId, attachId) != nullptr;
}

bool TAttachMan::IsForwarded(int64_t peerId, int64_t msgId) const
{
    const TPeerAttaches *entry = FindPeer(peerId);
    return entry && std::find(entry->Forwards.begin(), entry->Forwards.end(), msgId) !=
                        entry->Forwards.end();
}

// Failed and unsupported attachments count as pending too, until they are retried or removed.
bool TAttachMan::HasPendingUploads(int64_t peerId) const
{
    const TPeerAttaches *entry = FindPeer(peerId);
    return entry && std::any_of(entry->Attaches.begin(), entry->Attaches.end(),
                                [](const TSendAttach &a) { return a.State != kAttachReady; });
}

QString TAttachMan::GetFilePath(int64_t peerId, int64_t attachId) const
{
    const TSendAttach *attach = findAttach(peerId, attachId);
    return attach ? attach->FilePath : QString();
}

const TMediaDets *TAttachMan::GetDets(int64_t peerId, int64_t attachId) const
{
    const TSendAttach *attach = findAttach(peerId, attachId);
    return attach ? &attach->Dets : nullptr;
}

bool TAttachMan::FileUnchanged(int64_t peerId, int64_t attachId) const
{
    const TSendAttach *attach = findAttach(peerId, attachId);
    // Without this test a file unreadable both then and now would compare -1 with -1 and pass as
    // unchanged.
    if (!attach || attach->FileSize < 0)
        return false;
    const FileStamp stamp = readStamp(attach->FilePath);
    return stamp.Size == attach->FileSize && stamp.Time == attach->FileTime;
}

// Acts on a queued attachment alone, so a repeated call sends no second request. A kind with no
// case here ends as kAttachUnsupported, which RetryUpload does not pick up.
void TAttachMan::RequestUploadServer(int64_t peerId, TSendAttach &attach)
{
    if (attach.State != kAttachQueued)
        return;
    switch (attach.Attach.Kind()) {
    case kAttachPhoto:
        TMethodsVK::PhotosGetMessagesUploadServer(peerId, attach.Id);
        break;
    case kAttachVideo:
        TMethodsVK::VideoSave(peerId, attach.Id, QFileInfo(attach.FilePath).fileName(), true);
        break;
    case kAttachAudio:
        TMethodsVK::AudioGetUploadServer(peerId, attach.Id);
        break;
    case kAttachDoc:
        TMethodsVK::DocsGetWallUploadServer(peerId, attach.Id);
        break;
    default:
        setState(attach, kAttachUnsupported);
        return;
    }
    setState(attach, kAttachServerAsked);
}

bool TAttachMan::StartUpload(int64_t peerId, int64_t attachId, const QString &uploadUrl,
                             const TMediaDets *dets)
{
    TSendAttach *attach = findAttach(peerId, attachId);
    // An answer for an attachment that has moved on (a late copy of a repeated request) must
    // not start a second upload.
    if (!attach || attach->State != kAttachServerAsked)
        return false;
    // Copied before the checks below, so the details stay even when the upload then fails.
    if (dets)
        attach->Dets = *dets;
    if (uploadUrl.isEmpty()) {
        setState(*attach, kAttachFailed);
        return false;
    }
    if (!FileUnchanged(peerId, attachId)) {
        setState(*attach, kAttachFailed);
        alertUnreadable(attach->FilePath);
        return false;
    }
    // Set before the request is handed over; a refusal, or no HttpsMan at all, turns it into a
    // failure that RetryUpload can take up.
    setState(*attach, kAttachUploading);
    if (!HttpsMan || !HttpsMan->AddUploadRequest(UploadTag(attach->Attach.Kind()), peerId, attachId,
                                                 uploadUrl, attach->FilePath, rfMakePreview)) {
        setState(*attach, kAttachFailed);
        return false;
    }
    return true;
}

// Takes the record only in kAttachSaving, a state that comes in through SetState. The flag taken
// is never set to false here, so the caller must do that first.
void TAttachMan::AttachSaved(int64_t peerId, int64_t attachId, TAttachmentVK &attach, bool &taken)
{
    TSendAttach *pending = findAttach(peerId, attachId);
    if (!pending || pending->State != kAttachSaving)
        return;
    // The save's answer held nothing the attachment could become.
    if (attach.Kind() == kAttachNone) {
        setState(*pending, kAttachFailed);
        return;
    }
    // A record of another kind stays with the caller, and the attachment remains in kAttachSaving.
    if (attach.Kind() != pending->Attach.Kind())
        return;
    pending->Attach = std::move(attach);
    taken = true;
    setState(*pending, kAttachReady);
    // Read from the stored record, since attach has been moved from. Only photos and documents go
    // on to have a preview requested.
    const uint8_t kind = pending->Attach.Kind();
    if (kind != kAttachPhoto && kind != kAttachDoc)
        return;
    const QString url = GetImageUrl(pending->Attach);
    if (!url.isEmpty() && HttpsMan)
        HttpsMan->AddImageRequest(kImagePreview, -1, url,
                                  rfSaveToCache | rfDecode | rfResize | rfUrgent,
                                  AttachKindToMsgFlag(kind));
}

void TAttachMan::RetryUpload(int64_t peerId, int64_t attachId)
{
    TSendAttach *attach = findAttach(peerId, attachId);
    if (!attach || attach->State != kAttachFailed)
        return;
    // Retrying sends the file as it is now, within the same limits as a new drop.
    const FileStamp stamp = readStamp(attach->FilePath);
    // The state stays kAttachFailed on both early returns, so the user can retry once the file is
    // back or smaller.
    if (stamp.Size < 0) {
        alertUnreadable(attach->FilePath);
        return;
    }
    if (stamp.Size > kMaxAttachFileSize) {
        alertRefused();
        return;
    }
    // The stamp must be renewed, or FileUnchanged would fail an edited file again in StartUpload.
    attach->FileSize = stamp.Size;
    attach->FileTime = stamp.Time;
    // RequestUploadServer ignores any state but this one.
    setState(*attach, kAttachQueued);
    RequestUploadServer(peerId, *attach);
}

// No transition is checked: whoever calls this is answerable for the order of states.
void TAttachMan::SetState(int64_t peerId, int64_t attachId, uint8_t state)
{
    if (TSendAttach *attach = findAttach(peerId, attachId))
        setState(*attach, state);
}

void TAttachMan::SetProgress(int64_t peerId, int64_t attachId, int32_t percent)
{
    if (TSendAttach *attach = findAttach(peerId, attachId)) {
        attach->Progress = std::clamp(percent, 0, 100);
        postChanged();
    }
}

bool TAttachMan::SetIcon(int64_t peerId, int64_t attachId, std::shared_ptr<Bitmap> icon)
{
    TSendAttach *attach = findAttach(peerId, attachId);
    if (!attach)
        return false;
    // The size is read first, as the next line empties icon.
    attach->IconSize = GetIconSize(icon.get());
    attach->Icon = std::move(icon);
    postChanged();
    return true;
}

void TAttachMan::SetThumb(int64_t peerId, int64_t attachId, const Bitmap &picture)
{
    if (TSendAttach *attach = findAttach(peerId, attachId)) {
        attach->Thumb.assign(picture);
        postChanged();
    }
}

TPeerAttaches *TAttachMan::findPeer(int64_t peerId)
{
    return const_cast<TPeerAttaches *>(std::as_const(*this).FindPeer(peerId));
}

// May move the whole vector, so entry pointers taken earlier are void after it. A caller that
// might add nothing has to call removeIfEmpty.
TPeerAttaches &TAttachMan::takePeer(int64_t peerId)
{
    if (TPeerAttaches *entry = findPeer(peerId))
        return *entry;
    Peers_.push_back({peerId, {}, {}});
    return Peers_.back();
}

const TSendAttach *TAttachMan::findAttach(int64_t peerId, int64_t attachId) const
{
    const TPeerAttaches *entry = FindPeer(peerId);
    if (!entry)
        return nullptr;
    const auto it = std::find_if(entry->Attaches.begin(), entry->Attaches.end(),
                                 [attachId](const TSendAttach &a) { return a.Id == attachId; });
    return it == entry->Attaches.end() ? nullptr : &*it;
}

TSendAttach *TAttachMan::findAttach(int64_t peerId, int64_t attachId)
{
    // The as_const picks the const overload; without it this function would call itself without
    // end. Casting the const away is sound, as this object is not const here.
    return const_cast<TSendAttach *>(std::as_const(*this).findAttach(peerId, attachId));
}

// Does nothing when the entry is absent or still holds something, so it can be called after any
// removal.
void TAttachMan::removeIfEmpty(int64_t peerId)
{
    std::erase_if(Peers_, [peerId](const TPeerAttaches &p) {
        return p.PeerId == peerId && p.Forwards.empty() && p.Attaches.empty();
    });
}

void TAttachMan::setState(TSendAttach &attach, uint8_t state)
{
    attach.State = state;
    // A retry then starts its progress from 0.
    if (state == kAttachFailed)
        attach.Progress = 0;
    postChanged();
}

int64_t TAttachMan::NewAttachId()
{
    // Added as unsigned, since signed overflow is undefined. Past the highest value the ids go on
    // from the lowest negative one, and 0 is stepped over, so no attachment gets the id 0.
    LastAttachId_ = int64_t(uint64_t(LastAttachId_) + 1);
    if (LastAttachId_ == 0)
        LastAttachId_ = 1;
    return LastAttachId_;
}
