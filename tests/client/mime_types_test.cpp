/*
 * Checks how a file extension, dot included, is turned into a MIME type and sorted into photo,
 * video, audio or executable. The tables are probed with mixed case and with near misses, and the
 * last test repeats some lookups under a Turkish default locale.
 */
#include "client/mime_types.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace
{

TEST(MimeByExt, LooksThroughTheTablesIgnoringCase)
{
    struct Case {
        const char *ext;
        const char *mime;
    };
    // An extension found in no table, the empty one included, falls back to
    // application/octet-stream.
    const Case cases[] = {
        {".JPG", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".Png", "image/png"},
        {".gif", "image/gif"},
        {".rm", "application/vnd.rn-realmedia"},
        {".MPEG4", "video/mp4"},
        {".ogx", "application/ogg"},
        {".webm", "video/webm"},
        {".mp3", "audio/mpeg"},
        {"", "application/octet-stream"},
        {".exe", "application/octet-stream"},
        {".txt", "application/octet-stream"},
        // The dot belongs to the extension.
        {"jpg", "application/octet-stream"},
        {".jpg ", "application/octet-stream"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MimeByExt(QString::fromLatin1(c.ext)), QString::fromLatin1(c.mime)) << c.ext;
}

TEST(ExtPredicates, ClassifyEveryTable)
{
    // The second argument decides about GIF alone here: ".gif" changes from false to true with it,
    // while ".BMP" passes without it and ".webp" fails even with it.
    EXPECT_FALSE(IsPhotoExt(QStringLiteral(".gif"), false));
    EXPECT_TRUE(IsPhotoExt(QStringLiteral(".gif"), true));
    EXPECT_TRUE(IsPhotoExt(QStringLiteral(".BMP"), false));
    EXPECT_FALSE(IsPhotoExt(QStringLiteral(".webp"), true));

    EXPECT_TRUE(IsVideoExt(QStringLiteral(".3GP")));
    EXPECT_TRUE(IsVideoExt(QStringLiteral(".ogm")));
    EXPECT_FALSE(IsVideoExt(QStringLiteral(".mp3")));

    EXPECT_TRUE(IsAudioExt(QStringLiteral(".Mp3")));
    EXPECT_FALSE(IsAudioExt(QStringLiteral(".wav")));

    for (const char *ext :
         {".exe", ".CMD", ".bat", ".com", ".msi", ".pif", ".PAF", ".SCR", ".reg", ".sct"})
        EXPECT_TRUE(IsExecutableExt(QString::fromLatin1(ext))) << ext;
    EXPECT_FALSE(IsExecutableExt(QStringLiteral(".sh")));
    // A name without an extension does not count as executable.
    EXPECT_FALSE(IsExecutableExt(QString()));
}

// A locale-dependent lower case maps I to a dotless i in Turkish, which would let ".PIF" or
// ".MSI" through as a harmless file.
TEST(ExtPredicates, CaseFoldingDoesNotDependOnTheLocale)
{
    // The default locale belongs to the whole process, so it is saved here and put back at the
    // end. The checks between are EXPECTs, which let a failing run reach that restore.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
    EXPECT_TRUE(IsExecutableExt(QStringLiteral(".PIF")));
    EXPECT_TRUE(IsExecutableExt(QStringLiteral(".MSI")));
    EXPECT_TRUE(IsVideoExt(QStringLiteral(".AVI")));
    EXPECT_EQ(MimeByExt(QStringLiteral(".MKV")), QStringLiteral("video/x-matroska"));
    QLocale::setDefault(saved);
}

} // namespace
