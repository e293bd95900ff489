/*
 * Walks the chunks of a RIFF WAVE file held in memory and copies out the samples of its first data
 * chunk. The format chunk must come before the data, because its block alignment decides how many
 * whole frames are taken. The first rule broken ends the read through Fail; the sound's format
 * fields may be filled in by then, but Pcm is empty.
 */
#include "platform/wav_reader.h"

#include <QtEndian>

namespace
{

constexpr uint16_t kFormatPcm = 1;
constexpr uint32_t kFmtMinSize = 16;

uint32_t ReadU32(const char *p)
{
    return qFromLittleEndian<uint32_t>(reinterpret_cast<const uchar *>(p));
}

uint16_t ReadU16(const char *p)
{
    return qFromLittleEndian<uint16_t>(reinterpret_cast<const uchar *>(p));
}

bool Fail(QString *error, const char *text)
{
    if (error)
        *error = QString::fromLatin1(text);
    return false;
}

} // namespace

bool ReadWav(const QByteArray &file, TWavSound &sound, QString *error)
{
    sound = TWavSound();
    if (file.size() > kMaxWavFileSize)
        return Fail(error, "file too large");
    if (file.size() < 12 || !file.startsWith("RIFF") || file.mid(8, 4) != "WAVE")
        return Fail(error, "not a RIFF WAVE file");
    const char *data = file.constData();
    // The RIFF size may be smaller than the file (trailing bytes), never larger.
    const qsizetype end = qMin<qsizetype>(file.size(), qsizetype(ReadU32(data + 4)) + 8);
    // The size field leaves out the first 8 bytes of the file, hence the 8 added above: a field of
    // 36 puts the end at 44.
    qsizetype pos = 12;
    bool haveFmt = false;
    uint32_t blockAlign = 0;
    while (pos + 8 <= end) {
        const QByteArray id = file.mid(pos, 4);
        const qsizetype size = ReadU32(data + pos + 4);
        const qsizetype body = pos + 8;
        if (size > end - body)
            return Fail(error, "chunk beyond the end of the file");
        if (id == "fmt ") {
            if (size < kFmtMinSize)
                return Fail(error, "format chunk too short");
            if (ReadU16(data + body) != kFormatPcm)
                return Fail(error, "not PCM");
            sound.Channels = ReadU16(data + body + 2);
            sound.SampleRate = ReadU32(data + body + 4);
            blockAlign = ReadU16(data + body + 12);
            sound.BitsPerSample = ReadU16(data + body + 14);
            if (sound.Channels < 1 || sound.Channels > 2)
                return Fail(error, "unsupported channel count");
            if (sound.BitsPerSample != 8 && sound.BitsPerSample != 16)
                return Fail(error, "unsupported sample size");
            if (sound.SampleRate < 8000 || sound.SampleRate > 192000)
                return Fail(error, "unsupported sample rate");
            // Two channels of 16 bits give 2 * 16 / 8 = 4. With the checks above this also keeps
            // blockAlign above zero for the division below.
            if (blockAlign != uint32_t(sound.Channels) * sound.BitsPerSample / 8)
                return Fail(error, "inconsistent block alignment");
            haveFmt = true;
        } else if (id == "data") {
            if (!haveFmt)
                return Fail(error, "data before the format chunk");
            const qsizetype maxBytes = qsizetype(sound.SampleRate) * blockAlign * kMaxWavSeconds;
            // Rounds down to whole frames: 10 bytes of 4-byte frames give 2 frames, 8 bytes. At
            // 44100 such frames a second the cut comes at 1764000 bytes.
            const qsizetype frames = qMin(size, maxBytes) / blockAlign;
            if (frames == 0)
                return Fail(error, "no sound data");
            sound.Pcm = file.mid(body, frames * blockAlign);
            return true;
        }
        // Chunks are padded to an even length.
        pos = body + size + (size & 1);
    }
    return Fail(error, haveFmt ? "no data chunk" : "no format chunk");
}
