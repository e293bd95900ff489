#pragma once

#include <QString>

// File extensions as the attachment code classifies them. Ext includes the leading dot; letter
// case never matters.

struct TMimeExt {
    const char *Ext;
    const char *Mime;
};

bool IsExecutableExt(const QString &ext);
bool IsAudioExt(const QString &ext);
// GIF pictures count as photos only where the caller says so (previews, not photo uploads).
bool IsPhotoExt(const QString &ext, bool gifCounts);
bool IsVideoExt(const QString &ext);
// "application/octet-stream" for an extension in no table.
QString MimeByExt(const QString &ext);
