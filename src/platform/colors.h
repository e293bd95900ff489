#pragma once

#include <QColor>
#include <QRgb>

#include <cstdint>

// A colour value: red in bits 0-7, green in 8-15, blue in 16-23. A negative value names a system
// colour by its low byte.
using TColor = int32_t;

constexpr TColor RGBColor(uint8_t red, uint8_t green, uint8_t blue)
{
    return static_cast<TColor>(red | (green << 8) | (blue << 16));
}
constexpr uint8_t ColorRed(TColor c)
{
    return static_cast<uint8_t>(c & 0xFF);
}
constexpr uint8_t ColorGreen(TColor c)
{
    return static_cast<uint8_t>((c >> 8) & 0xFF);
}
constexpr uint8_t ColorBlue(TColor c)
{
    return static_cast<uint8_t>((c >> 16) & 0xFF);
}

// System colour indexes.
enum TSysColorIndex : uint8_t {
    COLOR_SCROLLBAR = 0,
    COLOR_BACKGROUND = 1,
    COLOR_ACTIVECAPTION = 2,
    COLOR_INACTIVECAPTION = 3,
    COLOR_MENU = 4,
    COLOR_WINDOW = 5,
    COLOR_WINDOWFRAME = 6,
    COLOR_MENUTEXT = 7,
    COLOR_WINDOWTEXT = 8,
    COLOR_CAPTIONTEXT = 9,
    COLOR_ACTIVEBORDER = 10,
    COLOR_INACTIVEBORDER = 11,
    COLOR_APPWORKSPACE = 12,
    COLOR_HIGHLIGHT = 13,
    COLOR_HIGHLIGHTTEXT = 14,
    COLOR_BTNFACE = 15,
    COLOR_BTNSHADOW = 16,
    COLOR_GRAYTEXT = 17,
    COLOR_BTNTEXT = 18,
    COLOR_INACTIVECAPTIONTEXT = 19,
    COLOR_BTNHIGHLIGHT = 20,
    COLOR_3DDKSHADOW = 21,
    COLOR_3DLIGHT = 22,
    COLOR_INFOTEXT = 23,
    COLOR_INFOBK = 24,
    COLOR_HOTLIGHT = 26,
    COLOR_GRADIENTACTIVECAPTION = 27,
    COLOR_GRADIENTINACTIVECAPTION = 28,
    COLOR_MENUHILIGHT = 29,
    COLOR_MENUBAR = 30,
};

constexpr TColor SystemColor(TSysColorIndex index)
{
    return static_cast<TColor>(0xFF000000u | index);
}

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clBtnFace = SystemColor(COLOR_BTNFACE);
constexpr TColor clWindow = SystemColor(COLOR_WINDOW);
constexpr TColor clWindowText = SystemColor(COLOR_WINDOWTEXT);
constexpr TColor clHighlight = SystemColor(COLOR_HIGHLIGHT);
constexpr TColor clHighlightText = SystemColor(COLOR_HIGHLIGHTTEXT);
constexpr TColor clGrayText = SystemColor(COLOR_GRAYTEXT);
constexpr TColor clBtnText = SystemColor(COLOR_BTNTEXT);

// The RGB value of a system colour from a fixed table of the usual light desktop defaults (the
// program's skin gives every colour that matters); black for an unknown index.
TColor GetSysColor(int index);

// A system colour resolved through GetSysColor; any other value unchanged.
TColor ColorToRGB(TColor color);

// Opaque Qt colour of a value, system colours resolved.
QColor ToQColor(TColor color);
QRgb ToQRgb(TColor color, uint8_t alpha = 255);
