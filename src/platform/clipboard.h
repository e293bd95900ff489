#pragma once

#include "platform/bitmap.h"

#include <QImage>
#include <QString>

// The system clipboard; main thread only.

// Puts a 24-, 32- or 8-bit bitmap on the clipboard as a picture. False for an empty bitmap.
bool CopyBitmapToClipboard(const Bitmap &bitmap);

// Puts the text on the clipboard; an empty text leaves the clipboard empty.
void CopyTextToClipboard(const QString &text);

// The picture on the clipboard, or a null image when it holds none.
QImage ClipboardImage();
