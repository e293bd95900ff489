#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class QFile;

// The program's data files ("ui.dll", skins ".uis", language files ".uil") are resource packs:
//
//   offset 0   magic "TRPK"
//          4   version (u16, 1), reserved (u16, 0)
//          8   entry count (u32)
//         12   CRC-32 of every byte from offset 16 to the end
//         16   entries, 16 bytes each: type, id, offset, size (u32 each)
//              then the data the entries point into
//
// All numbers little-endian, offsets from the start of the file. Type 6 entries are strings in
// UTF-8 (one entry per string number), type 10 entries are data blocks. A file that breaks any
// of these rules is refused whole: nothing of it is used.
//
// A pack loaded from a file keeps its large data blocks (the emoji sheets of every DPI step)
// in the file and reads one again when asked for, so that the program does not hold the sheets
// of the DPI steps it never draws at. Loading reads only the rest and leaves the file's checksum
// to a worker, which completes it from the large blocks while the program starts: the first
// request for any block or string waits for it, and nothing of a file whose checksum does not
// match is given out. Each large block read later must match its own checksum taken then.

class ResourcePack
{
public:
    static constexpr uint32_t kTypeString = 6;
    static constexpr uint32_t kTypeData = 10;
    // Larger files are refused before they are read.
    static constexpr qint64 kMaxFileSize = 256ll * 1024 * 1024;
    // Data blocks larger than this stay in the file of a pack loaded from a path.
    static constexpr qsizetype kLargeBlock = 512 * 1024;

    ResourcePack() = default;
    ResourcePack(const ResourcePack &) = delete;
    ResourcePack &operator=(const ResourcePack &) = delete;

    bool load(const QString &path, QString *error = nullptr);
    bool loadFromBytes(QByteArray bytes, QString *error = nullptr);
    bool isLoaded() const { return loaded_; }
    // Whether the file's checksum matched, waiting for the check begun by load; a pack read
    // whole was checked before it loaded. Any thread.
    bool checksumMatches() const;

    // Empty when absent, when the file's checksum did not match, and when a block kept in the
    // file can no longer be read as it was loaded (the file changed or went away). Any thread.
    QByteArray dataBlock(uint32_t id) const;
    // The same bytes without a copy; valid while the pack lives and is not reloaded. A block
    // kept in the file is read into memory for good by its first view.
    QByteArrayView dataView(uint32_t id) const;
    bool hasDataBlock(uint32_t id) const;
    // The ids of every data block, ascending.
    QList<uint32_t> dataIds() const;

    // Empty when absent or when the file's checksum did not match.
    QString string(uint32_t id) const;
    bool hasString(uint32_t id) const;

    // The bytes held in memory for the data blocks; a pack loaded from bytes holds the whole.
    qsizetype heldBytes() const { return bytes_.size(); }

private:
    struct Span {
        qsizetype offset = 0;
        qsizetype size = 0;
        // Blocks kept in the file: offset is the file's, and the bytes must match this sum.
        bool inFile = false;
        uint32_t crc = 0;
    };

    // The parts of the file between offset 16 and its end, in file order, with the checksum of
    // each one read at load; the large blocks' are taken by the check's worker.
    struct Part {
        qint64 offset = 0;
        qint64 size = 0;
        uint32_t id = 0; // of a large block; 0 for a part read at load
        uint32_t crc = 0;
    };
    struct FileCheck {
        uint32_t expected = 0;
        // Written by the worker only, read once its result is in.
        std::vector<Part> parts;
        // Last, so that it is destroyed first: that waits for the worker, which uses the rest.
        std::shared_future<bool> matches;
    };

    void clear();
    bool parse(QByteArray bytes, bool checkWhole, QString *error);
    // The header, the table and everything but the large blocks, read into a buffer of the file's
    // size at their own offsets; false when the file is not laid out for that.
    bool readAllButLargeBlocks(QFile &file, QByteArray &bytes, std::vector<Part> &parts);
    void keepLargeBlocksInFile(const QString &path);
    static bool checkFile(const QString &path, FileCheck &check);
    QByteArray readFromFile(const Span &span) const;

    QByteArray bytes_;
    QHash<uint32_t, Span> data_;
    QHash<uint32_t, QString> strings_;
    QString path_;
    std::unique_ptr<FileCheck> fileCheck_;
    mutable std::mutex viewsMutex_;
    mutable QHash<uint32_t, QByteArray> fileViews_;
    bool loaded_ = false;
};

// Builds the bytes of a resource pack; used by the build's packer and by tests.
class ResourcePackWriter
{
public:
    // A later entry of the same type and id replaces the earlier one.
    void addString(uint32_t id, const QString &text);
    void addDataBlock(uint32_t id, const QByteArray &data);

    QByteArray toBytes() const;
    bool save(const QString &path, QString *error = nullptr) const;

private:
    std::map<std::pair<uint32_t, uint32_t>, QByteArray> entries_;
};
