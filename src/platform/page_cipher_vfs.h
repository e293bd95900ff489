#pragma once

#include <QByteArray>
#include <QString>

// An SQLite VFS over the default one that stores database files in the page format of
// page_cipher.h. Every file the engine opens through it is covered:
//   - the database file: page cipher under the key of the connection's URI;
//   - its rollback journal: stream cipher under the same key, behind a 16-byte random nonce
//     (so the key stream never repeats between journals), readable after a crash;
//   - its write-ahead log: frame headers in clear, each page image behind a random nonce of its
//     own under the stream cipher (the log's shared-memory index holds no content and is the
//     default VFS's);
//   - statement journals and temporary databases: stream cipher under a random key of their own;
//   - super-journals (names of journals only): as they are.
// The files offer no memory mapping, so no page reaches the disk or the engine around the
// cipher. A database opened through it without a key is refused.

// A file control of the VFS's files (to sqlite3_file_control, or to the xFileControl of a file
// that SQLITE_FCNTL_FILE_POINTER or SQLITE_FCNTL_JOURNAL_POINTER hands out): starts writing the
// file's changed pages to the disk without waiting for them, through the descriptor the engine
// holds. SQLITE_NOTFOUND where that descriptor can't be learnt.
constexpr int kStartWriteOutFileControl = 0x54560001;

// Registers the VFS on first use; the name to give sqlite3_open_v2.
const char *PageCipherVfsName();

// The URI that opens path through the VFS under the 8-bit key text.
QByteArray PageCipherUri(const QString &path, const QByteArray &keyText);
