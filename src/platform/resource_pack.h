#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <map>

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

class ResourcePack
{
public:
    static constexpr uint32_t kTypeString = 6;
    static constexpr uint32_t kTypeData = 10;
    // Larger files are refused before they are read.
    static constexpr qint64 kMaxFileSize = 256ll * 1024 * 1024;

    bool load(const QString &path, QString *error = nullptr);
    bool loadFromBytes(QByteArray bytes, QString *error = nullptr);
    bool isLoaded() const { return loaded_; }

    // Empty when absent.
    QByteArray dataBlock(uint32_t id) const;
    // The same bytes without a copy; valid while the pack lives and is not reloaded.
    QByteArrayView dataView(uint32_t id) const;
    bool hasDataBlock(uint32_t id) const;
    // The ids of every data block, ascending.
    QList<uint32_t> dataIds() const;

    // Empty when absent.
    QString string(uint32_t id) const;
    bool hasString(uint32_t id) const;

private:
    struct Span {
        qsizetype offset = 0;
        qsizetype size = 0;
    };

    void clear();

    QByteArray bytes_;
    QHash<uint32_t, Span> data_;
    QHash<uint32_t, QString> strings_;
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
