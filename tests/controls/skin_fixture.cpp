/*
 * Helpers for the skin tests: they encode pictures as PNG bytes, load a skin from a pack built in
 * memory, and read back single pixels.
 */
#include "skin_fixture.h"

#include <QBuffer>

namespace torva::test
{

QByteArray PngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray SolidPng(int width, int height, QColor color)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(color);
    return PngBytes(image);
}

LoadedSkin LoadSkinFrom(const ResourcePackWriter &writer)
{
    LoadedSkin loaded;
    loaded.Pack = std::make_unique<ResourcePack>();
    // A pack that does not load leaves Skin null, so callers can assert on it.
    if (!loaded.Pack->loadFromBytes(writer.toBytes()))
        return loaded;
    loaded.Skin = std::make_unique<TMirnSkin>();
    // Set before ReloadSkin, which reads from this pack.
    loaded.Skin->Module = loaded.Pack.get();
    loaded.Skin->ReloadSkin();
    return loaded;
}

uint32_t PixelAt(const Bitmap &bitmap, int x, int y)
{
    const uint8_t *p = bitmap.scanLine(y) + 4 * x;
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

} // namespace torva::test
