#pragma once

#include "foundation/message_records.h"
#include "foundation/service_records.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

class TVeltoLexer;

// Operations on messages and attachments that the store, the service client and the views share.
// They keep no state; main thread.

// Lifetime. The records are values, so a copy is deep and a cleared record is a new one.
inline void ClearMessage(TMessageVK &msg)
{
    msg = TMessageVK();
}
inline void CopyMessage(const TMessageVK &src, TMessageVK &dest)
{
    dest = src;
}
inline void ClearAttachment(TAttachmentVK &att)
{
    att = TAttachmentVK();
}
inline void CopyAttachment(const TAttachmentVK &src, TAttachmentVK &dest)
{
    dest = src;
}
inline void ClearDialog(TDialogVK &dialog)
{
    dialog = TDialogVK();
}
inline void CopyDialog(const TDialogVK &src, TDialogVK &dest)
{
    dest = src;
}
inline void ClearChat(TChatVK &chat)
{
    chat = TChatVK();
}
inline void ClearUser(TUserVK &user)
{
    user = TUserVK();
}
inline void ClearUserName(TUserNameVK &name)
{
    name = TUserNameVK();
}

// Comparison of a message just received (first argument) with the stored one, so that only
// changed columns are written; each is true when the two differ. A video that arrives without a
// playable address first takes the stored one, which then counts as no difference.
bool AttachmentsDiffer(TAttachmentsVK &fresh, const TAttachmentsVK &stored);
bool GeoDiffers(const std::optional<TGeoDataVK> &fresh, const std::optional<TGeoDataVK> &stored);
// Forwarded messages compare only their flags, attachments, places and own forwards.
bool ForwardedDiffer(TMessageVK::TMsgs &fresh, const TMessageVK::TMsgs &stored);
bool ChatUsersDiffer(const TChatUsersVK &a, const TChatUsersVK &b);

// Texts.
// The one-line text of the conversation list.
QString GetMsgPreview(const QString &body, const QString &actionText, uint32_t flags,
                      bool keepMarkers);
// The plain text of a message tree for the clipboard.
QString MessageToText(const TMessageVK &msg, bool withHeader);
// The text of the selected tokens of a message tree.
QString GetSelectedText(const TMessageVK &msg);
QString GeoToText(const TGeoDataVK &geo);
// The service text of a chat action; Member is the member's name in the accusative. Empty for an
// unknown kind or a language text that does not fit its arguments.
QString FormatChatAction(const TUserVK &actor, const TUserNameVK &member,
                         const TChatActionVK &action, bool highlight);
using TSenderNameFunc = std::function<QString(int64_t userId, uint32_t flags)>;
// Names every message of the tree whose sender is still unknown; true when some remain unknown.
bool FillSenderNames(TMessageVK &msg, const TSenderNameFunc &nameFunc);
// Sets a lexer on the text a message shows, with emoji recognised where they may occur.
void PrepareMsgLexer(TVeltoLexer &lexer, const TMessageVK &msg, bool &emojiOnly);

// Queries.
bool HasAttachments(uint32_t flags, bool withGeo);
bool HasForwarded(const TMessageVK &msg);
bool HasPhoto(const TMessageVK &msg, bool deep);
bool HasSelection(const TMessageVK &msg);
// True when some message of the tree had a selection.
bool ClearSelection(TMessageVK &msg);
bool IsDeletedOrSpam(uint32_t flags);
bool IsStickerOrGiftOnly(const TMessageVK *msg);
bool ChatHasMember(const TChatVK &chat, int64_t userId);
// Photos of a tree in order: the message's own attachments, then each forwarded message's,
// depth first.
bool FindPhoto(const TMessageVK &msg, int64_t photoId, TAttachPhoto &photo);
void CollectPhotoIds(const TMessageVK &msg, std::vector<int64_t> &ids);
// Photo 0 stands for "before the first" or "after the last": it gives the last photo going
// backward and the first going forward.
bool GetAdjacentPhoto(const TMessageVK &msg, int64_t photoId, bool backward, int64_t &id);
// Overwrites every copy of the video in the tree, each keeping its own access key.
bool UpdateVideo(TMessageVK &msg, const TAttachVideo &video);

// A dialog's title goes before the body, with the title flag, unless it is empty or starts with
// punctuation: service dialogs carry " ... ", which says nothing. title comes trimmed.
void PutTitleBeforeBody(TMessageVK &msg, const QString &title);

// Codes. Service names are compared without regard to ASCII case.
uint8_t AttachTypeToKind(const QString &type);
uint8_t ChatActionToCode(const QString &action);
uint32_t AttachKindToMsgFlag(uint8_t kind);
// The interface text naming an attachment kind.
QString AttachKindStringId(uint8_t kind);

// Attachment helpers.
// The picture to show for an attachment at the size of the main window's monitor and the
// screen's density; empty when it has none.
QString GetImageUrl(const TAttachmentVK &att);
// The same for a given monitor width (0: no monitor known) and density.
QString GetImageUrlFor(const TAttachmentVK &att, int32_t monitorWidth, int32_t pixelsPerInch);
// The largest picture, for opening or saving.
QString GetLargestImageUrl(const TAttachmentVK &att);
// The first candidate that is a web address.
QString FirstHttpUrl(std::initializer_list<QString> candidates);
// The box a picture is laid out in; false (and 0 x 0) for kinds without one.
bool GetThumbBox(const TAttachmentVK &att, int32_t &width, int32_t &height);
// Whether that box is the picture's own shape: a photo or market album with a usable stored size,
// rather than a box of its kind.
bool HasStoredPictureSize(const TAttachmentVK &att);
// The largest display width of a picture by attachment-kind flag and screen density.
int32_t MediaMaxWidth(uint32_t kindFlag);
int32_t MediaMaxWidthFor(uint32_t kindFlag, int32_t pixelsPerInch);
// A map picture of a location.
QString StaticMapUrl(double latitude, double longitude);
// The web page of an attachment.
QString GetAttachWebLink(const TAttachmentVK &att);
// The identifier with which a sent message refers to an uploaded attachment.
QString AttachmentIdStr(const TAttachmentVK &att);
QString UploadTypeName(uint8_t kind);
int32_t UploadTag(uint8_t kind);
QString UploadFieldName(int32_t tag);
bool IsUploadKind(uint8_t kind);
bool IsLinkableKind(uint8_t kind);
bool IsCardKind(uint8_t kind);
bool IsTextCardFlag(uint32_t kindFlag);

// What a message still lacks is queued at the exchanger, which implements this.
class TMsgMediaQueue
{
public:
    virtual ~TMsgMediaQueue() = default;
    virtual bool IsPreviewCached(const QString &url) const = 0;
    virtual void AddPreview(int64_t id, int64_t id2, const QString &url, bool urgent) = 0;
    virtual void AddVideoRequest(int64_t msgId, int64_t ownerId, int64_t videoId,
                                 const QString &accessKey) = 0;
};

// Queues details of videos still being converted and previews not yet cached, for the whole
// tree; true when anything was queued.
bool RequestMsgMedia(const TMessageVK &msg, TMsgMediaQueue &queue);
