#pragma once

#include "foundation/service_records.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>

// The texts that surround the file in an upload body: the part header (which begins with an
// empty line) and the closing boundary line. A new boundary is drawn on every call. The file
// name sent is the name alone, never the local folders.
void BuildMultipart(const TRequestInfo &request, QString &boundary, QString &header,
                    QString &footer);

// The multipart/form-data body of one upload, read in order as header, file, footer so that the
// file is never held in memory. Used on the upload worker only.
class TMultipartStream
{
public:
    // kHttpsOk, or kHttpsUploadBodyFailed when the file can't be opened; nothing may be sent
    // then.
    int32_t Open(const TRequestInfo &request);

    // "multipart/form-data; boundary=" and the boundary of the opened body.
    QString ContentType() const;
    QString Boundary() const { return boundary_; }
    int64_t Size() const { return header_.size() + fileSize_ + footer_.size(); }
    int64_t Position() const { return position_; }

    // Copies up to maxSize bytes; 0 at the end. -1 when the file no longer yields the bytes it
    // had when the body was opened: a shortened file must fail the upload, not send a body
    // shorter than its announced size.
    int64_t Read(char *buffer, int64_t maxSize);
    // For sending the body again (a redirect or an authentication round).
    bool Seek(int64_t position);

private:
    QString boundary_;
    QByteArray header_;
    QByteArray footer_;
    QFile file_;
    int64_t fileSize_ = 0;
    int64_t position_ = 0;
};
