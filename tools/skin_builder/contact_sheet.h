#pragma once

#include "skin_sources.h"

#include <QString>

// Draws every element of the loaded skin (MirnSkin) at every DPI step, over a light and over a
// dark background, with the skin's own drawing operations: frames stretched, strips frame by
// frame, tinted copies beside their element. Written as a PNG for a person to look at.
bool WriteContactSheet(const SkinSource &source, const QString &path, QString &error);
