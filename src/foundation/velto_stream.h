#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// A growable in-memory byte stream with little-endian typed reads and writes, on which the
// stored blobs and the emoji data are built. Reads never fail: past the end of the data they
// yield zeros, and a read that finds only part of its width returns the bytes found as the
// low-order bytes. The position may lie beyond the end after a skip; reads there yield zeros and
// a write there first fills the gap with zeros.
class TVeltoStream
{
public:
    // A string claiming more bytes than this is skipped and read as empty.
    static constexpr int32_t kMaxStringBytes = 1048576;

    TVeltoStream() = default;
    // Reads the caller's bytes in place; the first write makes the stream its own copy.
    explicit TVeltoStream(const QByteArray &bytes);

    const QByteArray &Bytes() const { return Data; }
    int64_t Size() const { return Data.size(); }
    int64_t Position() const { return Pos; }
    // A negative position is taken as 0.
    void SetPosition(int64_t position);
    // Size minus position is exactly n.
    bool RemainIs(int64_t n) const { return Size() - Pos == n; }

    // Copies up to count bytes to dest; returns the number copied.
    int64_t Read(void *dest, int64_t count);
    // Writes count bytes at the position, growing the data as needed; returns count.
    int64_t Write(const void *src, int64_t count);

    uint8_t ReadByte() { return static_cast<uint8_t>(ReadLittleEndian(1)); }
    uint16_t ReadWord() { return static_cast<uint16_t>(ReadLittleEndian(2)); }
    int32_t ReadInt() { return static_cast<int32_t>(ReadLittleEndian(4)); }
    int32_t ReadLen() { return ReadInt(); }
    int64_t ReadInt64() { return static_cast<int64_t>(ReadLittleEndian(8)); }
    double ReadDouble();
    // An Int32 byte count and that many bytes of UTF-8. A count of 0 or below reads as empty; a
    // count above kMaxStringBytes is skipped. Bytes missing at the end of the data read as zeros.
    QString ReadString();

    int32_t WriteByte(uint8_t v) { return WriteLittleEndian(v, 1); }
    int32_t WriteWord(uint16_t v) { return WriteLittleEndian(v, 2); }
    int32_t WriteInt(int32_t v) { return WriteLittleEndian(static_cast<uint32_t>(v), 4); }
    int32_t WriteLen(int32_t v) { return WriteInt(v); }
    int32_t WriteInt64(int64_t v) { return WriteLittleEndian(static_cast<uint64_t>(v), 8); }
    int32_t WriteDouble(double v);
    // Returns 4 plus the UTF-8 byte count.
    int32_t WriteString(const QString &s);

    // A frame of tag, count and, when count is above 0, the payload length and the payload.
    // Returns the bytes written: 5 without a payload, 9 + len with one, and 0 (nothing written)
    // when count promises a payload that data and len do not give.
    int32_t WriteBlock(uint8_t tag, int32_t count, const void *data, int32_t len);

private:
    uint64_t ReadLittleEndian(int width);
    int32_t WriteLittleEndian(uint64_t v, int width);

    QByteArray Data;
    int64_t Pos = 0;
};
