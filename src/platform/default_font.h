#pragma once

#include <QString>

// The interface font every window starts from. Where the face is not installed, fontconfig
// substitutes a sans-serif one.
QString DefaultFontName();
// Makes it the application's font; call once before any window exists.
void ApplyDefaultFont();
