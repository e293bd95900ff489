/*
 * Classifies files by extension and gives the MIME type to announce for them. The media tables
 * serve both purposes: the Is...Ext questions and MimeByExt search them through findIn, so a new
 * entry changes the classification and the type together. Executables are a plain list without
 * types.
 */
#include "client/mime_types.h"

#include <span>

namespace
{

constexpr TMimeExt kPhotoTypes[] = {
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".png", "image/png"},
    {".bmp", "image/bmp"},
};

// Kept apart from the photos so that IsPhotoExt can leave GIF out, while MimeByExt still finds its
// type.
constexpr TMimeExt kGifTypes[] = {
    {".gif", "image/gif"},
};

// Being in this table is what makes a video, not the type's prefix: ".rm" and ".ogx" count
// although their types begin with "application/".
constexpr TMimeExt kVideoTypes[] = {
    {".mpg", "video/mpeg"},      {".mpeg", "video/mpeg"},
    {".mp4", "video/mp4"},       {".mpg4", "video/mp4"},
    {".mpeg4", "video/mp4"},     {".m4v", "video/x-m4v"},
    {".mov", "video/quicktime"}, {".avi", "video/x-msvideo"},
    {".wmv", "video/x-ms-wmv"},  {".flv", "video/x-flv"},
    {".3gp", "video/3gpp"},      {".mkv", "video/x-matroska"},
    {".vob", "video/x-ms-vob"},  {".rm", "application/vnd.rn-realmedia"},
    {".ogm", "video/ogg"},       {".ogv", "video/ogg"},
    {".ogx", "application/ogg"}, {".webm", "video/webm"},
};

constexpr TMimeExt kAudioTypes[] = {
    {".mp3", "audio/mpeg"},
};

constexpr const char *kExecutableExts[] = {
    ".exe", ".cmd", ".bat", ".com", ".msi", ".pif", ".paf", ".scr", ".reg", ".sct",
};

// Case folding without a locale: under a Turkish locale ".PIF" would otherwise lower to a
// dotless i and slip past the executable check.
bool sameExt(const QString &ext, const char *known)
{
    return ext.compare(QLatin1StringView(known), Qt::CaseInsensitive) == 0;
}

// The result points into a constant table and stays valid; null means no match, which is also the
// answer for an empty extension or one without its dot.
const TMimeExt *findIn(std::span<const TMimeExt> table, const QString &ext)
{
    for (const TMimeExt &entry : table) {
        if (sameExt(ext, entry.Ext))
            return &entry;
    }
    return nullptr;
}

} // namespace

bool IsExecutableExt(const QString &ext)
{
    for (const char *known : kExecutableExts) {
        if (sameExt(ext, known))
            return true;
    }
    return false;
}

bool IsAudioExt(const QString &ext)
{
    return findIn(kAudioTypes, ext) != nullptr;
}

bool IsPhotoExt(const QString &ext, bool gifCounts)
{
    return findIn(kPhotoTypes, ext) != nullptr || (gifCounts && findIn(kGifTypes, ext) != nullptr);
}

bool IsVideoExt(const QString &ext)
{
    return findIn(kVideoTypes, ext) != nullptr;
}

QString MimeByExt(const QString &ext)
{
    // No extension is in two tables, so the order of the search does not affect the result.
    for (std::span<const TMimeExt> table :
         {std::span<const TMimeExt>(kPhotoTypes), std::span<const TMimeExt>(kGifTypes),
          std::span<const TMimeExt>(kVideoTypes), std::span<const TMimeExt>(kAudioTypes)}) {
        if (const TMimeExt *entry = findIn(table, ext))
            return QString::fromLatin1(entry->Mime);
    }
    return QStringLiteral("application/octet-stream");
}
