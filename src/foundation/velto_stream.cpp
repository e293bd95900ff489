/*
 * Keeps a byte array and one position shared by reads and writes. Numbers go through the two
 * little-endian helpers, which order bytes by shifting and so give the same data on any machine;
 * strings and blocks are a length followed by raw bytes.
 */
#include "foundation/velto_stream.h"

#include <algorithm>
#include <bit>
#include <cstring>

TVeltoStream::TVeltoStream(const QByteArray &bytes) : Data(bytes) {}

void TVeltoStream::SetPosition(int64_t position)
{
    Pos = std::max<int64_t>(position, 0);
}

int64_t TVeltoStream::Read(void *dest, int64_t count)
{
    // With 10 bytes and the position at 8, a count of 4 gives 2; at position 12 the difference is
    // -2 and gives 0. The inner max keeps the upper bound from falling below the lower one.
    const int64_t n = std::clamp<int64_t>(Size() - Pos, 0, std::max<int64_t>(count, 0));
    if (n > 0) {
        std::memcpy(dest, Data.constData() + Pos, static_cast<size_t>(n));
        Pos += n;
    }
    return n;
}

int64_t TVeltoStream::Write(const void *src, int64_t count)
{
    if (count <= 0)
        return 0;
    const int64_t oldSize = Size();
    const int64_t end = Pos + count;
    if (end > oldSize) {
        Data.resize(end);
        // resize leaves new bytes unset. With 4 bytes, position 10 and count 2, the size becomes
        // 12 and bytes 4 to 9 are cleared here.
        if (Pos > oldSize)
            std::memset(Data.data() + oldSize, 0, static_cast<size_t>(Pos - oldSize));
    }
    std::memcpy(Data.data() + Pos, src, static_cast<size_t>(count));
    Pos = end;
    return count;
}

uint64_t TVeltoStream::ReadLittleEndian(int width)
{
    uint8_t bytes[8] = {};
    const int64_t got = Read(bytes, width);
    uint64_t v = 0;
    // If only the bytes 34 12 (hex) remain of four, the result is 0x1234.
    for (int64_t i = 0; i < got; ++i)
        v |= uint64_t(bytes[i]) << (8 * i);
    return v;
}

int32_t TVeltoStream::WriteLittleEndian(uint64_t v, int width)
{
    uint8_t bytes[8];
    for (int i = 0; i < width; ++i)
        bytes[i] = static_cast<uint8_t>(v >> (8 * i));
    return static_cast<int32_t>(Write(bytes, width));
}

double TVeltoStream::ReadDouble()
{
    return std::bit_cast<double>(ReadLittleEndian(8));
}

int32_t TVeltoStream::WriteDouble(double v)
{
    return WriteLittleEndian(std::bit_cast<uint64_t>(v), 8);
}

QString TVeltoStream::ReadString()
{
    const int32_t n = ReadLen();
    if (n <= 0)
        return QString();
    if (n > kMaxStringBytes) {
        Pos += n;
        return QString();
    }
    QByteArray bytes(n, '\0');
    Read(bytes.data(), n);
    return QString::fromUtf8(bytes);
}

int32_t TVeltoStream::WriteString(const QString &s)
{
    const QByteArray bytes = s.toUtf8();
    const auto count = static_cast<int32_t>(bytes.size());
    WriteLen(count);
    Write(bytes.constData(), count);
    return 4 + count;
}

int32_t TVeltoStream::WriteBlock(uint8_t tag, int32_t count, const void *data, int32_t len)
{
    // Checked before the tag goes out, so a refused block leaves no half frame.
    if (count > 0 && (data == nullptr || len <= 0))
        return 0;
    WriteByte(tag);
    WriteInt(count);
    if (count <= 0)
        return 5;
    WriteLen(len);
    Write(data, len);
    return 9 + len;
}
