#include "client/answer_reading.h"
#include "client/attach_man.h"
#include "client/client_vk.h"
#include "client/methods_vk.h"
#include "platform/bitmap.h"

#include <QFileInfo>

namespace
{

// The first element of an answer array, when it is an object.
const JsonValue *firstObject(const JsonValue &list)
{
    if (!list.isArray() || list.size() == 0 || !list.at(0).isObject())
        return nullptr;
    return &list.at(0);
}

// Reads a saved media object into a new record of its kind and hands it to the receiver; a record
// nobody took goes with this call. An answer without the object hands over an attachment of no
// kind, so that the attachment waiting to be saved fails instead of waiting for good.
template <class TRec, class TRead>
void handOverSaved(TClientVK &client, const JsonValue *obj, int64_t peerId, int64_t attachId,
                   TRead read)
{
    TAttachmentVK attach;
    if (obj) {
        attach.Data = TRec();
        read(*obj, std::get<TRec>(attach.Data));
    }
    bool taken = false;
    if (client.OnAttachSaved)
        client.OnAttachSaved(&client, peerId, attachId, attach, taken);
}

} // namespace

void TClientVK::Parse_PhotosGetUploadServer(const JsonValue &response, int64_t peerId,
                                            int64_t attachId)
{
    if (OnUploadServer)
        OnUploadServer(this, peerId, attachId, TrimmedMember(response, u"upload_url"), nullptr);
}

void TClientVK::Parse_AudioGetUploadServer(const JsonValue &response, int64_t peerId,
                                           int64_t attachId)
{
    Parse_PhotosGetUploadServer(response, peerId, attachId);
}

void TClientVK::Parse_DocsGetUploadServer(const JsonValue &response, int64_t peerId,
                                          int64_t attachId)
{
    Parse_PhotosGetUploadServer(response, peerId, attachId);
}

void TClientVK::Parse_VideoSave(const JsonValue &response, int64_t peerId, int64_t attachId)
{
    TMediaDets dets;
    dets.OwnerId = WholeNumber(TrimmedMember(response, u"owner_id"));
    dets.Id = WholeNumber(TrimmedMember(response, u"video_id"));
    dets.AccessKey = TrimmedMember(response, u"access_key");
    if (OnUploadServer)
        OnUploadServer(this, peerId, attachId, TrimmedMember(response, u"upload_url"), &dets);
}

void TClientVK::Parse_Upload(const JsonValue &answer, int64_t peerId, int64_t attachId,
                             int32_t uploadType, Bitmap *preview)
{
    // Without the manager there is no attachment the upload could become.
    if (!AttachMan)
        return;
    // A file that changed while it was being sent may have gone out partly old, partly new: it
    // must not become an attachment.
    if (!AttachMan->FileUnchanged(peerId, attachId)) {
        AttachMan->SetState(peerId, attachId, kAttachFailed);
        return;
    }
    const bool hasPreview = preview && !preview->empty();
    switch (uploadType) {
    case kUploadPhoto:
        AttachMan->SetState(peerId, attachId, kAttachSaving);
        if (hasPreview)
            AttachMan->SetThumb(peerId, attachId, *preview);
        Methods->PhotosSaveMessagesPhoto(peerId, attachId, answer.str(u"photo"),
                                         answer.str(u"server"), answer.str(u"hash"));
        break;
    case kUploadVideo: {
        // An id of 0 on both sides would match without naming any video.
        const TMediaDets *dets = AttachMan->GetDets(peerId, attachId);
        if (dets && dets->Id != 0 && answer.int64(u"video_id") == dets->Id) {
            AttachMan->SetState(peerId, attachId, kAttachSaving);
            Methods->VideoGet(peerId, attachId, MediaDetsIdStr(dets));
        } else {
            AttachMan->SetState(peerId, attachId, kAttachFailed);
        }
        break;
    }
    case kUploadAudio:
        AttachMan->SetState(peerId, attachId, kAttachSaving);
        Methods->AudioSave(peerId, attachId, answer.str(u"audio"), answer.str(u"server"),
                           answer.str(u"hash"));
        break;
    case kUploadDocument:
        AttachMan->SetState(peerId, attachId, kAttachSaving);
        if (hasPreview)
            AttachMan->SetThumb(peerId, attachId, *preview);
        Methods->DocsSave(peerId, attachId, answer.str(u"file"),
                          QFileInfo(AttachMan->GetFilePath(peerId, attachId)).fileName());
        break;
    default:
        break;
    }
}

void TClientVK::Parse_PhotosSave(const JsonValue &response, int64_t peerId, int64_t attachId)
{
    handOverSaved<TAttachPhoto>(*this, firstObject(response), peerId, attachId,
                                &TClientVK::Parse_Photo);
}

void TClientVK::Parse_VideoGet_Attach(const JsonValue &response, int64_t peerId, int64_t attachId)
{
    const JsonValue *items = response.findArray(u"items");
    handOverSaved<TAttachVideo>(*this, items ? firstObject(*items) : nullptr, peerId, attachId,
                                &TClientVK::Parse_Video);
}

void TClientVK::Parse_AudioSave(const JsonValue &response, int64_t peerId, int64_t attachId)
{
    handOverSaved<TAttachAudio>(*this, response.isObject() ? &response : nullptr, peerId, attachId,
                                &TClientVK::Parse_Audio);
}

void TClientVK::Parse_DocsSave(const JsonValue &response, int64_t peerId, int64_t attachId)
{
    handOverSaved<TAttachDoc>(*this, firstObject(response), peerId, attachId,
                              &TClientVK::Parse_Doc);
}
