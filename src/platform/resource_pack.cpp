#include "platform/resource_pack.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <set>

namespace
{

constexpr char kMagic[4] = {'T', 'R', 'P', 'K'};
constexpr uint16_t kVersion = 1;
constexpr qsizetype kHeaderSize = 16;
constexpr qsizetype kEntrySize = 16;

uint32_t ReadU32(const char *p)
{
    return qFromLittleEndian<uint32_t>(p);
}

uint32_t Crc32(QByteArrayView bytes)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    qsizetype done = 0;
    // zlib takes 32-bit lengths.
    while (done < bytes.size()) {
        const uInt chunk = uInt(std::min<qsizetype>(bytes.size() - done, 1 << 30));
        crc = crc32(crc, reinterpret_cast<const Bytef *>(bytes.data() + done), chunk);
        done += chunk;
    }
    return uint32_t(crc);
}

void SetError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace

void ResourcePack::clear()
{
    bytes_.clear();
    data_.clear();
    strings_.clear();
    path_.clear();
    {
        std::lock_guard lock(viewsMutex_);
        fileViews_.clear();
    }
    loaded_ = false;
}

bool ResourcePack::load(const QString &path, QString *error)
{
    clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        SetError(error, QStringLiteral("can't open %1: %2").arg(path, file.errorString()));
        return false;
    }
    if (file.size() > kMaxFileSize) {
        SetError(error, QStringLiteral("%1 is too large").arg(path));
        return false;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        SetError(error, QStringLiteral("can't read %1: %2").arg(path, file.errorString()));
        return false;
    }
    if (!loadFromBytes(std::move(bytes), error))
        return false;
    keepLargeBlocksInFile(path);
    return true;
}

void ResourcePack::keepLargeBlocksInFile(const QString &path)
{
    // The header, the table and the strings are read by now; only the small blocks stay.
    qsizetype kept = 0;
    for (const Span &span : std::as_const(data_))
        if (span.size <= kLargeBlock)
            kept += span.size;
    QByteArray held;
    held.reserve(kept);
    for (Span &span : data_) {
        if (span.size > kLargeBlock) {
            span.crc = Crc32(QByteArrayView(bytes_).sliced(span.offset, span.size));
            span.inFile = true;
            continue;
        }
        const qsizetype at = held.size();
        held.append(bytes_.constData() + span.offset, span.size);
        span.offset = at;
    }
    bytes_ = std::move(held);
    path_ = path;
}

QByteArray ResourcePack::readFromFile(const Span &span) const
{
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(span.offset))
        return QByteArray();
    QByteArray bytes = file.read(span.size);
    if (bytes.size() != span.size || Crc32(bytes) != span.crc)
        return QByteArray();
    return bytes;
}

bool ResourcePack::loadFromBytes(QByteArray bytes, QString *error)
{
    clear();
    const qsizetype total = bytes.size();
    if (total > kMaxFileSize) {
        SetError(error, QStringLiteral("resource pack too large"));
        return false;
    }
    if (total < kHeaderSize || memcmp(bytes.constData(), kMagic, 4) != 0) {
        SetError(error, QStringLiteral("not a resource pack"));
        return false;
    }
    const char *p = bytes.constData();
    const uint16_t version = qFromLittleEndian<uint16_t>(p + 4);
    const uint16_t reserved = qFromLittleEndian<uint16_t>(p + 6);
    if (version != kVersion || reserved != 0) {
        SetError(error, QStringLiteral("unsupported resource pack version %1").arg(version));
        return false;
    }
    const uint32_t count = ReadU32(p + 8);
    const qint64 tableEnd = kHeaderSize + qint64(count) * kEntrySize;
    if (tableEnd > total) {
        SetError(error, QStringLiteral("resource pack truncated in its table"));
        return false;
    }
    if (ReadU32(p + 12) != Crc32(QByteArrayView(bytes).sliced(kHeaderSize))) {
        SetError(error, QStringLiteral("resource pack checksum mismatch"));
        return false;
    }

    QHash<uint32_t, Span> data;
    QHash<uint32_t, QString> strings;
    std::set<std::pair<uint32_t, uint32_t>> seen;
    for (uint32_t i = 0; i < count; ++i) {
        const char *e = p + kHeaderSize + qsizetype(i) * kEntrySize;
        const uint32_t type = ReadU32(e);
        const uint32_t id = ReadU32(e + 4);
        const qint64 offset = ReadU32(e + 8);
        const qint64 size = ReadU32(e + 12);
        if (offset < tableEnd || offset + size > total) {
            SetError(error,
                     QStringLiteral("resource %1/%2 lies outside the pack").arg(type).arg(id));
            return false;
        }
        if (!seen.insert({type, id}).second) {
            SetError(error, QStringLiteral("resource %1/%2 occurs twice").arg(type).arg(id));
            return false;
        }
        if (type == kTypeString) {
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            QString text = decoder(QByteArrayView(p + offset, size));
            if (decoder.hasError()) {
                SetError(error, QStringLiteral("string %1 is not valid UTF-8").arg(id));
                return false;
            }
            strings.insert(id, std::move(text));
        } else if (type == kTypeData) {
            data.insert(id, Span{qsizetype(offset), qsizetype(size)});
        }
        // Other types are left for readers that know them.
    }
    bytes_ = std::move(bytes);
    data_ = std::move(data);
    strings_ = std::move(strings);
    loaded_ = true;
    return true;
}

QByteArray ResourcePack::dataBlock(uint32_t id) const
{
    const auto it = data_.constFind(id);
    if (it == data_.cend())
        return QByteArray();
    if (it->inFile)
        return readFromFile(*it);
    return QByteArray(bytes_.constData() + it->offset, it->size);
}

QByteArrayView ResourcePack::dataView(uint32_t id) const
{
    const auto it = data_.constFind(id);
    if (it == data_.cend())
        return QByteArrayView();
    if (!it->inFile)
        return QByteArrayView(bytes_.constData() + it->offset, it->size);
    std::lock_guard lock(viewsMutex_);
    auto view = fileViews_.find(id);
    if (view == fileViews_.end()) {
        QByteArray bytes = readFromFile(*it);
        // A failed read is not remembered, so that a later view tries again.
        if (bytes.isEmpty())
            return QByteArrayView();
        view = fileViews_.insert(id, std::move(bytes));
    }
    return QByteArrayView(*view);
}

QList<uint32_t> ResourcePack::dataIds() const
{
    QList<uint32_t> ids = data_.keys();
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool ResourcePack::hasDataBlock(uint32_t id) const
{
    return data_.contains(id);
}

QString ResourcePack::string(uint32_t id) const
{
    return strings_.value(id);
}

bool ResourcePack::hasString(uint32_t id) const
{
    return strings_.contains(id);
}

void ResourcePackWriter::addString(uint32_t id, const QString &text)
{
    entries_[{ResourcePack::kTypeString, id}] = text.toUtf8();
}

void ResourcePackWriter::addDataBlock(uint32_t id, const QByteArray &data)
{
    entries_[{ResourcePack::kTypeData, id}] = data;
}

QByteArray ResourcePackWriter::toBytes() const
{
    const qsizetype tableEnd = kHeaderSize + qsizetype(entries_.size()) * kEntrySize;
    qsizetype total = tableEnd;
    for (const auto &entry : entries_)
        total += entry.second.size();

    QByteArray out(total, '\0');
    char *p = out.data();
    memcpy(p, kMagic, 4);
    qToLittleEndian<uint16_t>(kVersion, p + 4);
    qToLittleEndian<uint32_t>(uint32_t(entries_.size()), p + 8);
    qsizetype offset = tableEnd;
    char *e = p + kHeaderSize;
    for (const auto &[key, bytes] : entries_) {
        qToLittleEndian<uint32_t>(key.first, e);
        qToLittleEndian<uint32_t>(key.second, e + 4);
        qToLittleEndian<uint32_t>(uint32_t(offset), e + 8);
        qToLittleEndian<uint32_t>(uint32_t(bytes.size()), e + 12);
        memcpy(p + offset, bytes.constData(), size_t(bytes.size()));
        offset += bytes.size();
        e += kEntrySize;
    }
    qToLittleEndian<uint32_t>(Crc32(QByteArrayView(out).sliced(kHeaderSize)), p + 12);
    return out;
}

bool ResourcePackWriter::save(const QString &path, QString *error) const
{
    const QByteArray bytes = toBytes();
    if (bytes.size() > ResourcePack::kMaxFileSize) {
        SetError(error, QStringLiteral("%1 would be too large").arg(path));
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        SetError(error, QStringLiteral("can't write %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}
