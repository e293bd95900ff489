#pragma once

#include "skin_sources.h"

#include <QImage>
#include <QString>

// Draws an element's picture for a DPI step from its SVG source (premultiplied ARGB), turning a
// strip's frame a little further for each next frame. A null image and a message on failure.
QImage RenderElement(const ElementSource &element, int step, QString &error);

// A frame picture must keep every curve inside its corners: it needs room for both corners and a
// centre, and every row of its top and bottom edges, every column of its side edges and the
// centre must be the same all along the direction they are stretched in.
bool CheckFramePicture(const QImage &picture, QSize insets, QString &error);
