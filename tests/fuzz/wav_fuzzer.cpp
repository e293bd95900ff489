// Sound files as anyone who can write to the sounds folder may leave them.

#include "platform/wav_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    TWavSound sound;
    if (!ReadWav(bytes, sound))
        return 0;
    // What is accepted is whole frames of a format the device takes, within the file.
    const qsizetype frame = qsizetype(sound.Channels) * (sound.BitsPerSample / 8);
    if (frame == 0 || sound.Pcm.isEmpty() || sound.Pcm.size() % frame != 0 ||
        sound.Pcm.size() > bytes.size())
        std::abort();
    return 0;
}
