/*
 * Checks the multipart/form-data body that TMultipartStream builds around an uploaded file. A test
 * writes a real file, describes it in a TRequestInfo, opens the stream on it and reads header,
 * file and footer back as one run of bytes. The boundary is drawn when the stream is opened, so
 * expected bodies are built from stream.Boundary() after Open.
 */
#include "client/multipart_body.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{

class MultipartFixture : public ::testing::Test
{
protected:
    // The QFile closes when the function returns, so the data is on disk before a stream opens the
    // path.
    QString writeFile(const QString &name, const QByteArray &data)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
        return path;
    }

    // The tag holds the upload type, which selects the form field name: "photo", "video_file" or
    // "file".
    static TRequestInfo upload(int32_t type, const QString &path)
    {
        TRequestInfo req;
        req.Kind = rkUpload;
        req.Method = kHttpPost;
        req.Tag = type;
        req.FilePath = path;
        return req;
    }

    // Reads the whole stream in pieces of `chunk` bytes, so that reads cross the joins between
    // header, file and footer.
    static QByteArray readAll(TMultipartStream &stream, int64_t chunk)
    {
        QByteArray result;
        QByteArray buffer(chunk, '\0');
        for (;;) {
            const int64_t got = stream.Read(buffer.data(), chunk);
            // Zero means the end and a negative value a failed read. The failure is recorded, but
            // the bytes read so far are still returned for comparison.
            if (got <= 0) {
                EXPECT_EQ(got, 0);
                break;
            }
            result.append(buffer.constData(), got);
        }
        return result;
    }

    static QByteArray expectedBody(const QString &boundary, const char *field,
                                   const QByteArray &fileName, const char *mime,
                                   const QByteArray &data)
    {
        const QByteArray b = boundary.toLatin1();
        // The body begins with a line break before the first boundary, and the closing boundary
        // has two more dashes after it. Both count towards Size().
        return "\r\n--" + b + "\r\nContent-Disposition: form-data; name=\"" + field +
               "\"; filename=\"" + fileName + "\"\r\nContent-Type: " + mime + "\r\n\r\n" + data +
               "\r\n--" + b + "--\r\n";
    }

    QTemporaryDir dir;
};

TEST_F(MultipartFixture, SmallAndEmptyFilesGiveExactBytes)
{
    struct Case {
        int32_t type;
        const char *fileName;
        QByteArray data;
        const char *field;
        const char *mime;
    };
    // The photo data is given with its length of 12 because it contains a zero byte, at which a
    // plain C string would stop. Its end, a line break and two dashes, looks like the start of a
    // boundary line and must pass through unchanged.
    const Case cases[] = {
        {kUploadPhoto, "shot.JPG", QByteArray("\xff\xd8\x00\x01jpeg\r\n--", 12), "photo",
         "image/jpeg"},
        {kUploadVideo, "clip.webm", QByteArray("v"), "video_file", "video/webm"},
        {kUploadAudio, "song.mp3", QByteArray("ID3"), "file", "audio/mpeg"},
        {kUploadDocument, "notes", QByteArray("plain text"), "file", "application/octet-stream"},
        {kUploadDocument, "empty.png", QByteArray(), "file", "image/png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fileName);
        const QString path = writeFile(QString::fromLatin1(c.fileName), c.data);
        TMultipartStream stream;
        ASSERT_EQ(stream.Open(upload(c.type, path)), kHttpsOk);
        const QByteArray expected =
            expectedBody(stream.Boundary(), c.field, c.fileName, c.mime, c.data);
        EXPECT_EQ(stream.Size(), expected.size());
        // One byte at a time stops at every join, 7 straddles them, and 4096 can take the whole
        // small body in one read.
        for (int64_t chunk : {int64_t(1), int64_t(7), int64_t(4096)}) {
            // Rewinding instead of reopening keeps the boundary, so the same expected bytes serve
            // all three passes.
            ASSERT_TRUE(stream.Seek(0));
            EXPECT_EQ(readAll(stream, chunk), expected) << "chunk " << chunk;
        }
        // The header must announce the boundary used in the body, or the receiver cannot find the
        // parts.
        EXPECT_EQ(stream.ContentType(),
                  QStringLiteral("multipart/form-data; boundary=") + stream.Boundary());
    }
}

TEST_F(MultipartFixture, SendsTheBareFileNameAsUtf8WithQuotesAndBreaksEscaped)
{
    struct Case {
        QString name;
        QByteArray sent;
    };
    // A quote would end the filename value early and a line break would start a new header line,
    // so they become %22 and %0D%0A. Other characters go out as plain UTF-8, without percent
    // encoding.
    const Case cases[] = {
        {QStringLiteral("Фото отпуска.png"), QStringLiteral("Фото отпуска.png").toUtf8()},
        {QStringLiteral("a\"b.jpg"), "a%22b.jpg"},
        {QStringLiteral("x\r\nX-Injected: 1.jpg"), "x%0D%0AX-Injected: 1.jpg"},
    };
    for (const Case &c : cases) {
        const QString path = writeFile(c.name, "12345");
        TMultipartStream stream;
        ASSERT_EQ(stream.Open(upload(kUploadPhoto, path)), kHttpsOk);
        const QByteArray body = readAll(stream, 64);
        EXPECT_TRUE(body.contains("; filename=\"" + c.sent + "\"\r\n")) << body.constData();
        // The directory the file came from must not show up in the body, only its bare name.
        EXPECT_FALSE(body.contains(QDir::cleanPath(dir.path()).toUtf8()));
    }
}

TEST_F(MultipartFixture, EveryBodyDrawsItsOwnBoundary)
{
    const QString path = writeFile(QStringLiteral("a.png"), "x");
    TMultipartStream first;
    TMultipartStream second;
    ASSERT_EQ(first.Open(upload(kUploadPhoto, path)), kHttpsOk);
    ASSERT_EQ(second.Open(upload(kUploadPhoto, path)), kHttpsOk);
    // A fixed prefix followed by a GUID in upper-case hex groups of 8, 4, 4, 4 and 12 digits. Both
    // streams send the same file, so the difference checked below cannot come from the file.
    const QRegularExpression shape(QStringLiteral(
        "^cLiEnTbOuNdArY-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(shape.match(first.Boundary()).hasMatch()) << first.Boundary().toStdString();
    EXPECT_NE(first.Boundary(), second.Boundary());
}

TEST_F(MultipartFixture, AFileThatCannotBeOpenedFailsTheBody)
{
    TMultipartStream stream;
    // A missing file, an empty path and a directory all give the same error code.
    EXPECT_EQ(stream.Open(upload(kUploadPhoto, dir.filePath(QStringLiteral("missing.jpg")))),
              kHttpsUploadBodyFailed);
    EXPECT_EQ(stream.Open(upload(kUploadPhoto, QString())), kHttpsUploadBodyFailed);
    EXPECT_EQ(stream.Open(upload(kUploadPhoto, dir.path())), kHttpsUploadBodyFailed);
    char buffer[16];
    // After a failed Open there is nothing to read, and Read reports the end (0) rather than an
    // error (-1).
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), 0);
}

TEST_F(MultipartFixture, AFileShortenedDuringTheUploadFailsTheRead)
{
    const QString path = writeFile(QStringLiteral("big.bin"), QByteArray(10000, 'a'));
    TMultipartStream stream;
    ASSERT_EQ(stream.Open(upload(kUploadDocument, path)), kHttpsOk);
    char buffer[512];
    // The stream is opened and partly read while the file still has 10000 bytes, so its size was
    // settled before the cut to 100.
    ASSERT_EQ(stream.Read(buffer, sizeof buffer), int64_t(sizeof buffer));
    QFile::resize(path, 100);
    int64_t got = 0;
    while ((got = stream.Read(buffer, sizeof buffer)) > 0) {
    }
    // Ending with 0 would pass a short body off as complete; -1 lets the caller tell the two
    // apart.
    EXPECT_EQ(got, -1);
}

TEST_F(MultipartFixture, SeekStaysInsideTheBody)
{
    const QString path = writeFile(QStringLiteral("a.gif"), "GIF89a");
    TMultipartStream stream;
    ASSERT_EQ(stream.Open(upload(kUploadDocument, path)), kHttpsOk);
    const QByteArray whole = readAll(stream, 5);
    // Positions before the start and past the end are refused.
    EXPECT_FALSE(stream.Seek(-1));
    EXPECT_FALSE(stream.Seek(stream.Size() + 1));
    // Into the middle of the file part, then on to the end.
    const int64_t from = whole.indexOf("GIF89a") + 3;
    // The position is three bytes into "GIF89a", so the rest must begin with "89a" and run on
    // through the footer.
    ASSERT_TRUE(stream.Seek(from));
    EXPECT_EQ(readAll(stream, 3), whole.mid(from));
}

} // namespace
