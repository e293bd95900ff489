#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// Uncompressed PCM as a sound device takes it.
struct TWavSound {
    uint16_t Channels = 0;
    uint32_t SampleRate = 0;
    uint16_t BitsPerSample = 0;
    QByteArray Pcm; // whole frames only
};

// The reader takes a sound file from a folder anyone may have written to: every chunk size is
// checked against what is left of the file, and only plain PCM that a notification can need is
// accepted (8 or 16 bits, one or two channels, 8000 to 192000 frames a second). A longer sound
// is cut to kMaxWavSeconds, so that playing it never holds up the program's end for long.
inline constexpr int32_t kMaxWavSeconds = 10;
inline constexpr qsizetype kMaxWavFileSize = 16 * 1024 * 1024;

// False with a reason in Error (when given) for anything else.
bool ReadWav(const QByteArray &file, TWavSound &sound, QString *error = nullptr);
