/*
 * Reads and writes a little-endian container of strings and binary blocks: a 16-byte header
 * holding a CRC-32, a table of 16-byte entries, then the contents. When the table allows it, load
 * leaves the large blocks on disk, lets parse build the string and span tables, and starts a
 * worker that completes the checksum. keepLargeBlocksInFile then shrinks the buffer to the small
 * blocks, and readFromFile fetches a large one on demand. The getters that return contents first
 * wait in checksumMatches, so a pack read in part can load successfully and still hand out
 * nothing. ResourcePackWriter builds the layout that parse accepts.
 */
#include "platform/resource_pack.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <set>
#include <system_error>
#include <vector>

namespace
{

constexpr char kMagic[4] = {'T', 'R', 'P', 'K'};
constexpr uint16_t kVersion = 1;
constexpr qsizetype kHeaderSize = 16;
constexpr qsizetype kEntrySize = 16;

// Works at any alignment, which the callers need because they point into raw byte buffers.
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
        // The limit of 1 GiB per call keeps the cast to uInt lossless; 2.5 GiB would go through as
        // 1, 1 and 0.5 GiB.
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

// Also ends the life of everything dataView has handed out, since those views point into bytes_ or
// fileViews_.
void ResourcePack::clear()
{
    // Releasing the last future of a std::async run blocks until that run ends, so clearing during
    // a check can take as long as the check itself.
    fileCheck_.reset();
    bytes_.clear();
    data_.clear();
    strings_.clear();
    path_.clear();
    {
        // The mutex covers fileViews_ alone. The other members are replaced without a lock, so no
        // getter may run during clear or load.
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
    // Tested before reading, so that an oversized file costs no memory.
    if (file.size() > kMaxFileSize) {
        SetError(error, QStringLiteral("%1 is too large").arg(path));
        return false;
    }
    QByteArray bytes;
    auto check = std::make_unique<FileCheck>();
    const bool partly = readAllButLargeBlocks(file, bytes, check->parts);
    if (!partly) {
        // The attempt to read in part has moved the file position, and it may have left a
        // half-filled buffer that readAll replaces.
        file.seek(0);
        bytes = file.readAll();
    }
    if (file.error() != QFileDevice::NoError) {
        SetError(error, QStringLiteral("can't read %1: %2").arg(path, file.errorString()));
        return false;
    }
    // With partly set, the bytes under the large blocks are uninitialized, so parse must not
    // compute the checksum over them.
    if (!parse(std::move(bytes), !partly, error))
        return false;
    if (partly) {
        // The header and the stretches between large blocks are still at their file offsets in
        // bytes_ here. Their CRCs have to be taken before the worker starts, which combines them,
        // and before keepLargeBlocksInFile replaces the buffer.
        check->expected = ReadU32(bytes_.constData() + 12);
        for (Part &part : check->parts)
            if (part.id == 0)
                part.crc = Crc32(QByteArrayView(bytes_).sliced(part.offset, part.size));
        FileCheck &started = *check;
        // The path is captured by value because the run outlives this call. The reference stays
        // valid because moving the unique_ptr into fileCheck_ does not move the FileCheck itself.
        const auto run = [path, &started] { return checkFile(path, started); };
        try {
            started.matches = std::async(std::launch::async, run).share();
        } catch (const std::system_error &) {
            // No thread to spare: the first request checks.
            started.matches = std::async(std::launch::deferred, run).share();
        }
        // Has to be set before keepLargeBlocksInFile, which takes a missing fileCheck_ as the sign
        // that it must compute the CRCs of the large blocks itself.
        fileCheck_ = std::move(check);
    }
    keepLargeBlocksInFile(path);
    return true;
}

// Fills bytes at full file size, with each entry at its file offset, and lists in parts the
// consecutive stretches from the end of the header to the end of the file. False means that the
// caller should read the whole file instead, not that the pack is bad.
bool ResourcePack::readAllButLargeBlocks(QFile &file, QByteArray &bytes, std::vector<Part> &parts)
{
    const qint64 total = file.size();
    const QByteArray head = file.read(kHeaderSize);
    if (head.size() != kHeaderSize || memcmp(head.constData(), kMagic, 4) != 0)
        return false;
    // Widened before multiplying, so a huge count can't wrap around; 2 entries give 16 + 2 × 16 =
    // 48.
    const qint64 tableEnd = kHeaderSize + qint64(ReadU32(head.constData() + 8)) * kEntrySize;
    if (tableEnd > total)
        return false;
    const QByteArray table = file.read(tableEnd - kHeaderSize);
    if (table.size() != tableEnd - kHeaderSize)
        return false;
    // Only a plain layout is read in part: large blocks that lie apart from every other entry.
    // Anything else is read whole, and parse tells what is wrong with it.
    std::vector<Part> large;
    for (qsizetype at = 0; at < table.size(); at += kEntrySize) {
        const char *e = table.constData() + at;
        const qint64 offset = ReadU32(e + 8);
        const qint64 size = ReadU32(e + 12);
        if (ReadU32(e) == kTypeData && size > kLargeBlock)
            large.push_back({offset, size, ReadU32(e + 4), 0});
        if (offset < tableEnd || offset + size > total)
            return false;
    }
    if (large.empty())
        return false;
    // File order matters twice: readPart only moves forward, and checkFile combines the CRCs in
    // the order of the parts.
    std::sort(large.begin(), large.end(),
              [](const Part &a, const Part &b) { return a.offset < b.offset; });
    for (qsizetype at = 0; at < table.size(); at += kEntrySize) {
        const char *e = table.constData() + at;
        const qint64 offset = ReadU32(e + 8);
        const qint64 end = offset + ReadU32(e + 12);
        for (const Part &block : large) {
            const bool same = ReadU32(e) == kTypeData && ReadU32(e + 4) == block.id;
            // Half-open ranges overlap when each starts before the other ends; an entry ending
            // exactly where the block begins is fine. This guarantees that the strings and small
            // blocks used later lie in bytes that were really read.
            if (!same && offset < block.offset + block.size && end > block.offset)
                return false;
        }
    }
    // The buffer's pages under the large blocks are never touched, so they take no memory.
    bytes = QByteArray(total, Qt::Uninitialized);
    memcpy(bytes.data(), head.constData(), size_t(head.size()));
    memcpy(bytes.data() + kHeaderSize, table.constData(), size_t(table.size()));
    qint64 from = kHeaderSize;
    const auto readPart = [&](qint64 to) {
        if (to <= from)
            return true;
        // The part starts at from even where the table is already in memory, because the checksum
        // covers the table too. With tableEnd 48 and a first large block at 100, the part spans 16
        // to 100 but only 48 to 100 is read.
        parts.push_back({from, to - from, 0, 0});
        const qint64 start = std::max(from, tableEnd);
        return to <= start ||
               (file.seek(start) && file.read(bytes.data() + start, to - start) == to - start);
    };
    for (const Part &block : large) {
        // A block named twice by one id is refused by parse; here it is only read once.
        if (block.offset < from)
            return false;
        if (!readPart(block.offset))
            return false;
        parts.push_back(block);
        from = block.offset + block.size;
    }
    return readPart(total);
}

// Computes the CRC of each large block from disk and joins it with those load took from memory,
// which gives the CRC of the whole file after its header without holding it in memory. A file that
// can't be opened or read counts as a mismatch.
bool ResourcePack::checkFile(const QString &path, FileCheck &check)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    uLong crc = crc32(0L, Z_NULL, 0);
    // In small pieces through one buffer: the megabytes read leave no freed memory behind in the
    // worker's heap, which the allocator would keep resident for the rest of the run.
    std::vector<char> chunk(64 * 1024);
    for (Part &part : check.parts) {
        if (part.id != 0) {
            if (!file.seek(part.offset))
                return false;
            uLong block = crc32(0L, Z_NULL, 0);
            for (qint64 done = 0; done < part.size;) {
                const qint64 got = file.read(
                    chunk.data(), std::min<qint64>(part.size - done, qint64(chunk.size())));
                // Zero means that the file ends earlier than it did at load, which would otherwise
                // loop forever.
                if (got <= 0)
                    return false;
                block = crc32(block, reinterpret_cast<const Bytef *>(chunk.data()), uInt(got));
                done += got;
            }
            // Kept for readFromFile, which compares later reads of this block with it.
            part.crc = uint32_t(block);
        }
        // Combining needs the length of the appended part, and gives the right total only because
        // the parts follow one another without gaps.
        crc = crc32_combine64(crc, part.crc, part.size);
    }
    return uint32_t(crc) == check.expected;
}

bool ResourcePack::checksumMatches() const
{
    // With no separate check, parse has already compared the checksum, so being loaded is enough.
    if (!fileCheck_)
        return loaded_;
    // A copy per caller: the shared state may be waited on from any thread, one object may not.
    const std::shared_future<bool> matches = fileCheck_->matches;
    // Blocks until the worker is done; a deferred check runs right here, in the thread of the
    // first caller.
    return matches.get();
}

// Moves the small blocks into a compact buffer and marks the large ones as inFile. From then on
// Span::offset has two meanings: a position in bytes_ for small blocks, a position in the file for
// large ones.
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
            // A pack read in part takes these when the file's checksum is completed.
            if (!fileCheck_)
                span.crc = Crc32(QByteArrayView(bytes_).sliced(span.offset, span.size));
            span.inFile = true;
            continue;
        }
        // Small blocks of 10 and 20 bytes, visited in that order, get the new offsets 0 and 10
        // wherever they lay in the file.
        const qsizetype at = held.size();
        held.append(bytes_.constData() + span.offset, span.size);
        span.offset = at;
    }
    bytes_ = std::move(held);
    path_ = path;
}

// Opens the file anew for each call and compares the CRC, so a file changed since load gives an
// empty array rather than wrong data.
QByteArray ResourcePack::readFromFile(const Span &span) const
{
    uint32_t crc = span.crc;
    // The worker wrote these CRCs. Callers must have gone through checksumMatches first, whose
    // get() makes sure that the writes are finished and visible.
    if (fileCheck_) {
        for (const Part &part : fileCheck_->parts)
            if (part.id != 0 && part.offset == span.offset)
                crc = part.crc;
    }
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(span.offset))
        return QByteArray();
    QByteArray bytes = file.read(span.size);
    if (bytes.size() != span.size || Crc32(bytes) != crc)
        return QByteArray();
    return bytes;
}

bool ResourcePack::loadFromBytes(QByteArray bytes, QString *error)
{
    clear();
    return parse(std::move(bytes), true, error);
}

// Works on local tables and assigns the members only at the end, so a refused pack leaves them
// untouched.
bool ResourcePack::parse(QByteArray bytes, bool checkWhole, QString *error)
{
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
    if (checkWhole && ReadU32(p + 12) != Crc32(QByteArrayView(bytes).sliced(kHeaderSize))) {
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
        // The 64-bit sum of two 32-bit values can't overflow. An empty entry may sit exactly at
        // the end of the pack.
        if (offset < tableEnd || offset + size > total) {
            SetError(error,
                     QStringLiteral("resource %1/%2 lies outside the pack").arg(type).arg(id));
            return false;
        }
        // Checked for unknown types as well; the same id under two different types is allowed.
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
    // The spans hold offsets, not pointers, so they stay valid when the buffer moves.
    bytes_ = std::move(bytes);
    data_ = std::move(data);
    strings_ = std::move(strings);
    loaded_ = true;
    return true;
}

// Returns a copy that the caller owns, and reads a large block from disk each time. An empty
// result can mean an unknown id, a failed check, a failed read or a block that is really empty.
QByteArray ResourcePack::dataBlock(uint32_t id) const
{
    const auto it = data_.constFind(id);
    // The lookup comes first, so an unknown id returns without waiting for the checksum.
    if (it == data_.cend() || !checksumMatches())
        return QByteArray();
    if (it->inFile)
        return readFromFile(*it);
    return QByteArray(bytes_.constData() + it->offset, it->size);
}

// Copies nothing for small blocks, and keeps a large block in memory after its first view. The
// view may be used until the next clear or load.
QByteArrayView ResourcePack::dataView(uint32_t id) const
{
    const auto it = data_.constFind(id);
    if (it == data_.cend() || !checksumMatches())
        return QByteArrayView();
    if (!it->inFile)
        return QByteArrayView(bytes_.constData() + it->offset, it->size);
    // Held during the disk read too, so two threads asking for the same large block read it only
    // once.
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
    // The hash has no fixed order; sorting makes the result repeatable.
    QList<uint32_t> ids = data_.keys();
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Looks at the table only and doesn't wait for the checksum, so it can be true while dataBlock
// returns nothing.
bool ResourcePack::hasDataBlock(uint32_t id) const
{
    return data_.contains(id);
}

QString ResourcePack::string(uint32_t id) const
{
    // The text is already in memory, but it is withheld until the checksum of the whole file is
    // known.
    if (!strings_.contains(id) || !checksumMatches())
        return QString();
    return strings_.value(id);
}

bool ResourcePack::hasString(uint32_t id) const
{
    return strings_.contains(id);
}

void ResourcePackWriter::addString(uint32_t id, const QString &text)
{
    // Adding an id again replaces the earlier text, so the output can't contain the duplicates
    // that parse refuses.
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

    // The zero fill also supplies the reserved field at offset 6, which parse requires to be 0.
    QByteArray out(total, '\0');
    char *p = out.data();
    memcpy(p, kMagic, 4);
    qToLittleEndian<uint16_t>(kVersion, p + 4);
    qToLittleEndian<uint32_t>(uint32_t(entries_.size()), p + 8);
    // Contents follow the table without padding: entries of 5 and 7 bytes give a table end of 48,
    // offsets 48 and 53, and a total of 60.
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
    // Comes last because the checksum covers the finished table and contents; the header, where it
    // is stored, is left out.
    qToLittleEndian<uint32_t>(Crc32(QByteArrayView(out).sliced(kHeaderSize)), p + 12);
    return out;
}

bool ResourcePackWriter::save(const QString &path, QString *error) const
{
    const QByteArray bytes = toBytes();
    // The same limit as in load, so a pack that could not be loaded again is not written.
    if (bytes.size() > ResourcePack::kMaxFileSize) {
        SetError(error, QStringLiteral("%1 would be too large").arg(path));
        return false;
    }
    // QSaveFile writes to a temporary file and replaces the target only in commit, so a failure
    // leaves an existing pack as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        SetError(error, QStringLiteral("can't write %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}
