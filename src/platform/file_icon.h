#pragma once

#include "platform/bitmap.h"

#include <QSize>
#include <QString>

#include <memory>

// The desktop's icon for files of the name's type (the file need not exist): 32 pixels at
// 96 DPI when Large, else 16, scaled to the screen. Null when the icon theme has none.
std::shared_ptr<Bitmap> GetFileIcon(const QString &fileName, bool large);

// Width and height of an icon; 0 × 0 for none.
QSize GetIconSize(const Bitmap *icon);
