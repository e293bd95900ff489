/*
 * Wraps a file as a multipart/form-data body and hands it out piece by piece. BuildMultipart makes
 * the texts around the file; Open calls it, keeps them as bytes and notes the file's size. Read
 * then treats header, file and footer as one run of bytes addressed by position_. Open must
 * succeed first, since the boundary and all sizes come from it.
 */
#include "client/multipart_body.h"

#include "client/mime_types.h"
#include "foundation/message_ops.h"
#include "foundation/text_utils.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace
{

// A quote or a line break in a file name would end the header value early and let the rest of
// the name be read as header lines; browsers send them percent-encoded.
QString escapeFileName(const QString &name)
{
    QString result;
    result.reserve(name.size());
    for (QChar c : name) {
        if (c == QLatin1Char('"'))
            result += QLatin1String("%22");
        else if (c == QLatin1Char('\r'))
            result += QLatin1String("%0D");
        else if (c == QLatin1Char('\n'))
            result += QLatin1String("%0A");
        else
            result += c;
    }
    return result;
}

QString extensionOf(const QString &fileName)
{
    // The last dot counts: "a.tar.gz" gives ".gz". Without a dot the result is empty, and
    // MimeByExt falls back to its general type.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : fileName.mid(dot);
}

} // namespace

void BuildMultipart(const TRequestInfo &request, QString &boundary, QString &header,
                    QString &footer)
{
    const QString fileName = QFileInfo(request.FilePath).fileName();
    boundary = MakeBoundary();
    header = QStringLiteral("\r\n--") + boundary +
             QStringLiteral("\r\nContent-Disposition: form-data; name=\"") +
             UploadFieldName(request.Tag) + QStringLiteral("\"; filename=\"") +
             escapeFileName(fileName) + QStringLiteral("\"\r\nContent-Type: ") +
             MimeByExt(extensionOf(fileName)) + QStringLiteral("\r\n\r\n");
    // The two dashes after the boundary mark the end of the whole body; the header has them only
    // in front.
    footer = QStringLiteral("\r\n--") + boundary + QStringLiteral("--\r\n");
}

int32_t TMultipartStream::Open(const TRequestInfo &request)
{
    // QFile must be closed before it gets another name, so this lets one stream be opened again
    // for a new upload.
    file_.close();
    position_ = 0;
    fileSize_ = 0;
    if (request.FilePath.isEmpty())
        return kHttpsUploadBodyFailed;
    file_.setFileName(request.FilePath);
    // Unbuffered: the sender's own buffer is large, and a file changed meanwhile must be noticed.
    if (!file_.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return kHttpsUploadBodyFailed;
    // Taken once, as part of the size announced: bytes appended to the file later are not sent.
    fileSize_ = file_.size();

    QString header;
    QString footer;
    BuildMultipart(request, boundary_, header, footer);
    // Converted before any size is taken, because sizes and positions count bytes: a file name
    // with letters outside ASCII has more bytes than characters.
    header_ = header.toUtf8();
    footer_ = footer.toUtf8();
    return kHttpsOk;
}

QString TMultipartStream::ContentType() const
{
    return QStringLiteral("multipart/form-data; boundary=") + boundary_;
}

int64_t TMultipartStream::Read(char *buffer, int64_t maxSize)
{
    int64_t done = 0;
    const int64_t headerEnd = header_.size();
    const int64_t fileEnd = headerEnd + fileSize_;
    // One call may cross the borders between parts. With a header of 100 bytes, a file of 1000 and
    // a footer of 50, a read of 200 at position 1000 takes 100 bytes of the file, then the 50 of
    // the footer, and returns 150.
    while (done < maxSize && position_ < Size()) {
        const int64_t want = maxSize - done;
        int64_t got = 0;
        if (position_ < headerEnd) {
            got = std::min(want, headerEnd - position_);
            std::memcpy(buffer + done, header_.constData() + position_, size_t(got));
        } else if (position_ < fileEnd) {
            const int64_t offset = position_ - headerEnd;
            // Reading in order finds the file already in place; the seek is needed after Seek has
            // moved position_, which leaves the file itself alone.
            if (file_.pos() != offset && !file_.seek(offset))
                return -1;
            got = file_.read(buffer + done, std::min(want, fileEnd - position_));
            // Zero is a failure too: this branch runs only while bytes counted at opening are
            // still due.
            if (got <= 0)
                return -1;
        } else {
            got = std::min(want, Size() - position_);
            std::memcpy(buffer + done, footer_.constData() + (position_ - fileEnd), size_t(got));
        }
        done += got;
        position_ += got;
    }
    return done;
}

bool TMultipartStream::Seek(int64_t position)
{
    if (!file_.isOpen() || position < 0 || position > Size())
        return false;
    // The end itself is a valid position, from which Read returns 0.
    position_ = position;
    return true;
}
