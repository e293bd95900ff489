#pragma once

#include <QSize>
#include <QString>

#include <array>
#include <map>
#include <vector>

// The sources of one skin under data/skin/<name>/: values.txt (the string table) and
// elements.txt (which picture source makes each element, at what size, and how it is drawn).

struct ElementSource {
    int Id = 0;
    QString File;               // SVG source, absolute
    QSize Base;                 // 96-DPI size of one picture (one frame of a strip)
    std::array<int, 4> Sides{}; // fixed square sides per DPI step; all 0 when Base scales
    int HInsetId = 0;           // frame elements: the skin values that give the corner insets
    int VInsetId = 0;
    int Frames = 0; // strips: number of frames
    int Line = 0;
};

struct SkinSource {
    QString Name;
    std::map<int, QString> Values; // string id → text as it goes into the file
    std::vector<ElementSource> Elements;
};

// Reads and checks both files: every value the skin needs given once and well formed for its kind,
// every element given once with an existing source. False with a message naming the line.
bool ReadSkinSource(const QString &folder, SkinSource &source, QString &error);

// The size of an element's picture at a DPI step (a strip's whole width).
QSize ElementPictureSize(const ElementSource &element, int step);
// A frame element's corner insets at a DPI step.
QSize ElementInsets(const SkinSource &source, const ElementSource &element, int step);
