// A skin file's contents as a damaged or hostile file may hold them, loaded as the program loads
// a skin: colours and metrics, toast themes, element pictures placed in the atlases of every
// DPI step and decoded into them.
//
// The input is the skin's string table as "<id> <value>" lines, then, after a zero byte, its
// pictures as records of id and length (u16 little-endian each) and the PNG file.

#include "fuzz_input.h"

#include "controls/skin.h"
#include "platform/resource_pack.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace
{

void AddStrings(ResourcePackWriter &writer, const QByteArray &text)
{
    for (const QByteArray &line : text.split('\n')) {
        const qsizetype space = line.indexOf(' ');
        bool ok = false;
        const uint32_t id = line.left(space).toUInt(&ok);
        if (ok && space > 0)
            writer.addString(id, QString::fromUtf8(line.mid(space + 1)));
    }
}

void AddPictures(ResourcePackWriter &writer, const uint8_t *data, size_t size)
{
    while (size >= 4) {
        const uint32_t id = uint32_t(data[0]) | uint32_t(data[1]) << 8;
        size_t length = size_t(data[2]) | size_t(data[3]) << 8;
        data += 4;
        size -= 4;
        length = std::min(length, size);
        writer.addDataBlock(id, QByteArray(reinterpret_cast<const char *>(data),
                                           static_cast<qsizetype>(length)));
        data += length;
        size -= length;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    EnsureApplication<QGuiApplication>();
    const auto *zero = static_cast<const uint8_t *>(std::memchr(data, 0, size));
    const size_t textSize = zero ? size_t(zero - data) : size;
    ResourcePackWriter writer;
    AddStrings(writer, QByteArray(reinterpret_cast<const char *>(data),
                                  static_cast<qsizetype>(textSize)));
    if (zero)
        AddPictures(writer, zero + 1, size - textSize - 1);

    ResourcePack pack;
    if (!pack.loadFromBytes(writer.toBytes()))
        return 0;
    auto skin = std::make_unique<TMirnSkin>();
    skin->Module = &pack;
    skin->ReloadSkin();
    for (int step = 0; step < kSkinDpiSteps; ++step)
        (void)skin->Atlas(step);
    for (int id = kFirstElementId; id <= kLastElementId; ++id) {
        for (int copy = 1; copy <= GetTintCount(id); ++copy)
            (void)skin->GetTintColor(id, copy);
    }
    (void)skin->GetBadgeColors(true);
    skin->Unload();
    return 0;
}
