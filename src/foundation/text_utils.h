#pragma once

#include <QChar>
#include <QString>

#include <cstdint>
#include <functional>

// Plain string helpers shared by the views, the answer parser and the request code. Lengths and
// positions are UTF-16 code units; positions are 1-based, 0 meaning "not found".

// In-band style markers of message and interface texts.
inline constexpr QChar kMarkBold = QChar(0x0001);
inline constexpr QChar kMarkItalic = QChar(0x0002);

QString MarkBold(const QString &s);
QString MarkItalic(const QString &s);
QString StripMarkers(const QString &s);

// Wraps every occurrence of sub in bold markers, matching without regard to case and keeping the
// case the text had.
QString HighlightText(const QString &s, const QString &sub);

QString EllipsizeEnd(const QString &s, int maxLen);
QString EllipsizeMiddle(const QString &s, int maxLen);

QString Bracketed(const QString &s, bool square);
QString JoinWithSpace(const QString &a, const QString &b);
QString TrimLastChar(const QString &s, QChar ch);
int LastPos(const QString &sub, const QString &s);
// "True" or "False", as the log writes a flag.
QString BoolText(bool value);

// Removes white space and control characters (everything up to U+0020) at both ends.
QString TrimBlanks(const QString &s);

// Lower case without changing the length, so positions found in the result hold in the original.
QString LowerCaseLocale(const QString &s);

QString DecodeHtmlEntities(const QString &s);

int32_t DeactivatedFlag(const QString &s);
bool IsRuUaBe(const QString &code);
int32_t IfZero(int32_t value, int32_t defaultValue);

// Percent-encodes value as UTF-8; prefix "?" when first (unless noQuestionMark), else "&".
QString UrlParam(const QString &name, const QString &value, bool first = false,
                 bool noQuestionMark = false);
QString GetUrlParam(const QString &url, const QString &name);
QString ExtractUrlHost(const QString &url);
bool IsHttpUrl(const QString &s);

// The service's web site; pages of users, chats and communities lie below it.
inline constexpr char kSiteRoot[] = "https://vk.com/";

// The link opened for a link of message text: "http://" is put in front of a link without a
// scheme (a "www." address among them). Only web and mail links are opened; any other scheme
// (file:, ssh:, magnet:, a program's own handler...) gives an empty result.
QString LinkToOpen(const QString &url);
// Hands the link to the desktop's opener (xdg-open, started without a shell) and returns at once;
// false when the link is refused or the opener can't be started.
bool OpenLink(const QString &url);
// Who opens the links that OpenLink lets through; empty restores the desktop's opener. Tests
// record links here instead of starting a browser.
using TLinkOpener = std::function<bool(const QString &link)>;
void SetLinkOpener(TLinkOpener opener);

// The language's quotation marks around s.
QString QuoteText(const QString &s);

// The program's community page on the service, named in the recommendation post; a placeholder
// unless the build gives it.
#ifndef TORVA_COMMUNITY_ID
#define TORVA_COMMUNITY_ID 146380019
#endif
inline constexpr int64_t kProgramCommunityId = TORVA_COMMUNITY_ID;
// The community's picture that the recommendation post carries; a placeholder like the id.
#ifndef TORVA_COMMUNITY_PHOTO_ID
#define TORVA_COMMUNITY_PHOTO_ID 456239017
#endif
inline constexpr int64_t kProgramCommunityPhotoId = TORVA_COMMUNITY_PHOTO_ID;
// The wall post with which a user recommends the program; withMention links the program's name
// to its community page.
QString GetRecommendText(bool withMention);

QString MakeBoundary();
// The identity of a video that video.save created: needed to upload the file and then to fetch
// the video.
struct TMediaDets {
    int64_t OwnerId = 0;
    int64_t Id = 0;
    QString AccessKey;

    bool operator==(const TMediaDets &) const = default;
};

// Owner id, "_", media id and, when there is one, "_" and the access key.
QString MediaIdStr(int64_t ownerId, int64_t id, const QString &accessKey);
// MediaIdStr of the details; empty for none.
QString MediaDetsIdStr(const TMediaDets *dets);
QString GetMsgTableName(uint8_t kind);
