#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

// A program that the user downloaded is judged on bytes in memory and run from a copy of those
// very bytes, so that nobody can put another file in its place between the check and the start.

// The whole file, read through one descriptor; nothing when the path is a symbolic link, no
// regular file, empty, larger than MaxSize, or can't be read whole.
std::optional<QByteArray> ReadRegularFile(const QString &path, int64_t maxSize);

// Writes Bytes as FileName, executable by the user alone (0700), into a new folder that only the
// user can enter, made inside Parent; the folder's name starts with kPrivateRunPrefix. Returns the
// file's path, or an empty text with Error set.
QString WritePrivateExecutable(const QString &parent, const QString &fileName, QByteArrayView bytes,
                               QString *error = nullptr);

inline constexpr char kPrivateRunPrefix[] = "run-";

// Removes the folders that WritePrivateExecutable left in Parent.
void RemovePrivateExecutables(const QString &parent);
