#include "platform/colors.h"

#include <array>

namespace
{

// Written as 0xRRGGBB for readability; GetSysColor turns them into colour values.
constexpr std::array<uint32_t, 31> kSystemColors = {
    0xC8C8C8, // scroll bar
    0x000000, // desktop
    0x99B4D1, // active caption
    0xBFCDDB, // inactive caption
    0xF0F0F0, // menu
    0xFFFFFF, // window
    0x646464, // window frame
    0x000000, // menu text
    0x000000, // window text
    0x000000, // caption text
    0xB4B4B4, // active border
    0xF4F7FC, // inactive border
    0xABABAB, // application workspace
    0x0078D7, // highlight
    0xFFFFFF, // highlight text
    0xF0F0F0, // button face
    0xA0A0A0, // button shadow
    0x6D6D6D, // grey text
    0x000000, // button text
    0x000000, // inactive caption text
    0xFFFFFF, // button highlight
    0x696969, // 3D dark shadow
    0xE3E3E3, // 3D light
    0x000000, // tooltip text
    0xFFFFE1, // tooltip background
    0x000000, // unused
    0x0066CC, // hot-tracked item
    0xB9D1EA, // gradient of the active caption
    0xD7E4F2, // gradient of the inactive caption
    0x3399FF, // menu highlight
    0xF0F0F0, // menu bar
};

} // namespace

TColor GetSysColor(int index)
{
    if (index < 0 || index >= static_cast<int>(kSystemColors.size()))
        return clBlack;
    const uint32_t rgb = kSystemColors[static_cast<size_t>(index)];
    return RGBColor(static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                    static_cast<uint8_t>(rgb));
}

TColor ColorToRGB(TColor color)
{
    return color < 0 ? GetSysColor(color & 0xFF) : color;
}

QColor ToQColor(TColor color)
{
    const TColor c = ColorToRGB(color);
    return QColor(ColorRed(c), ColorGreen(c), ColorBlue(c));
}

QRgb ToQRgb(TColor color, uint8_t alpha)
{
    const TColor c = ColorToRGB(color);
    return qRgba(ColorRed(c), ColorGreen(c), ColorBlue(c), alpha);
}
