#pragma once

#include "controls/skin.h"
#include "platform/resource_pack.h"

#include <QByteArray>
#include <QColor>
#include <QImage>

#include <memory>

namespace torva::test
{

// A PNG file of the picture.
QByteArray PngBytes(const QImage &image);
// A W × H picture in one colour (QColor with alpha; straight, not premultiplied).
QByteArray SolidPng(int width, int height, QColor color);

// A skin object over a pack built in memory; the pack lives as long as the fixture.
struct LoadedSkin {
    std::unique_ptr<ResourcePack> Pack;
    std::unique_ptr<TMirnSkin> Skin;
};
LoadedSkin LoadSkinFrom(const ResourcePackWriter &writer);

// The premultiplied pixel at (X, Y) of a 32-bit bitmap as QRgb-style 0xAARRGGBB.
uint32_t PixelAt(const Bitmap &bitmap, int x, int y);

} // namespace torva::test
