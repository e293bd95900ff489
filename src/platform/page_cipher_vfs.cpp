#include "platform/page_cipher_vfs.h"

#include "platform/page_cipher.h"

#include <QFileInfo>
#include <QUrl>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>

namespace
{

constexpr char kVfsName[] = "torva-cipher";
constexpr char kKeyParam[] = "cipher_key";

enum class FileMode { Clear, Pages, Stream, Wal };

// Lives in the memory the engine allocates for each file (sqlite3_vfs::szOsFile): this record,
// then the default VFS's own file record. Plain pointers keep it standard-layout, so that the
// engine's sqlite3_file pointer is also a pointer to it.
struct CipherFile {
    sqlite3_file base;
    sqlite3_file *real;
    FileMode mode;
    PageCipher *pages;
    StreamCipher *stream;
    // Page size of the database file or of the frames of a write-ahead log; 0 while unknown
    // (new or unreadable file).
    uint32_t pageSize;
    bool haveNonce;
    StreamCipher::Nonce nonce;
    uint8_t *scratch;
    size_t scratchSize;
    // Random nonces for log frames, drawn from the generator a stock at a time.
    size_t noncesLeft;
    uint8_t nonceStock[16 * 32];
};

static_assert(std::is_standard_layout_v<CipherFile>);

// Stream-cipher files keep their nonce in front of the engine's bytes.
constexpr sqlite3_int64 kNonceSize = sqlite3_int64(sizeof(StreamCipher::Nonce));

sqlite3_vfs *BaseVfs(sqlite3_vfs *vfs)
{
    return static_cast<sqlite3_vfs *>(vfs->pAppData);
}

CipherFile *Cast(sqlite3_file *file)
{
    return reinterpret_cast<CipherFile *>(file);
}

uint8_t *Scratch(CipherFile *f, size_t size)
{
    if (f->scratchSize < size) {
        auto *grown = static_cast<uint8_t *>(sqlite3_realloc64(f->scratch, size));
        if (!grown)
            return nullptr;
        f->scratch = grown;
        f->scratchSize = size;
    }
    return f->scratch;
}

sqlite3_int64 RealSize(CipherFile *f)
{
    sqlite3_int64 size = 0;
    if (f->real->pMethods->xFileSize(f->real, &size) != SQLITE_OK)
        return -1;
    return size;
}

// ---- the default VFS's descriptor of a file --------------------------------------------------
//
// The default VFS keeps its descriptors to itself, and no other descriptor of a database file
// will do: closing one drops every lock the process holds on the file, the engine's included.
// The VFS lets its system calls be replaced, though, and reads a file's size with fstat on the
// file's own descriptor. While a size is read for that on this thread, the descriptors fstat is
// given are noted.

using FstatCall = int (*)(int, struct stat *);
std::atomic<FstatCall> g_fstat{nullptr};
constexpr int kNoDescriptor = -1;
constexpr int kSeveralDescriptors = -2;
thread_local int *t_noted = nullptr;

int NotingFstat(int fd, struct stat *st)
{
    const int rc = g_fstat.load(std::memory_order_acquire)(fd, st);
    if (t_noted && rc == 0)
        *t_noted = *t_noted == kNoDescriptor || *t_noted == fd ? fd : kSeveralDescriptors;
    return rc;
}

// Once, as the VFS is registered: the default VFS's table of system calls is not guarded against
// threads that use it meanwhile.
void NoteDescriptorsOf(sqlite3_vfs *base)
{
    if (base->iVersion < 3 || !base->xGetSystemCall || !base->xSetSystemCall)
        return;
    const auto current = reinterpret_cast<FstatCall>(base->xGetSystemCall(base, "fstat"));
    if (!current)
        return;
    g_fstat.store(current, std::memory_order_release);
    base->xSetSystemCall(base, "fstat", reinterpret_cast<sqlite3_syscall_ptr>(NotingFstat));
}

// The descriptor of the default VFS's file, or kNoDescriptor when it can't be told.
int RealDescriptor(CipherFile *f)
{
    int noted = kNoDescriptor;
    t_noted = &noted;
    sqlite3_int64 size = 0;
    const int rc = f->real->pMethods->xFileSize(f->real, &size);
    t_noted = nullptr;
    return rc == SQLITE_OK && noted >= 0 ? noted : kNoDescriptor;
}

// The engine syncs its files at the points its guarantees need; what those syncs would write
// can be on its way to the disk before.
int StartWriteOut(CipherFile *f)
{
    const int fd = RealDescriptor(f);
    if (fd == kNoDescriptor)
        return SQLITE_NOTFOUND;
    return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0 ? SQLITE_OK : SQLITE_IOERR;
}

// ---- database file ----------------------------------------------------------------------------

uint64_t NextPageStart(const CipherFile *f, uint64_t pos)
{
    return f->pageSize ? (pos / f->pageSize + 1) * f->pageSize : UINT64_MAX;
}

bool IsChainStart(const CipherFile *f, uint64_t pos)
{
    return pos == kClearHeaderSize || (f->pageSize && pos % f->pageSize == 0);
}

// Learns the page size from the encrypted header field; block 16 always starts a chain.
void LearnPageSize(CipherFile *f, const uint8_t *block16)
{
    uint8_t clear[kCipherBlock];
    if (f->pages->decrypt(block16, clear, kCipherBlock))
        f->pageSize = HeaderPageSize(clear);
}

// data holds the file's bytes [start, start + len), of which the first `valid` exist (the rest
// zero-filled by the read); start and len are whole blocks. prev is the ciphertext block before
// start when start does not begin a chain. Decrypts in place; a block cut by the file's end
// becomes zeros.
bool DecryptSpan(CipherFile *f, uint8_t *data, uint64_t start, size_t len, const uint8_t *prev,
                 size_t valid)
{
    const uint64_t end = start + len;
    const uint64_t validEnd = start + (valid / kCipherBlock) * kCipherBlock;
    if (start <= kClearHeaderSize && end >= 2 * kCipherBlock && validEnd >= 2 * kCipherBlock)
        LearnPageSize(f, data + (kClearHeaderSize - start));
    uint64_t pos = start;
    if (pos == 0)
        pos = kClearHeaderSize;
    const uint8_t *iv = IsChainStart(f, pos) ? nullptr : prev;
    while (pos < end) {
        const uint64_t runEnd = std::min(end, NextPageStart(f, pos));
        const uint64_t decEnd = std::min(runEnd, std::max(validEnd, pos));
        uint8_t *at = data + (pos - start);
        if (decEnd > pos && !f->pages->decrypt(at, at, size_t(decEnd - pos), iv))
            return false;
        std::memset(data + (decEnd - start), 0, size_t(runEnd - decEnd));
        pos = runEnd;
        iv = nullptr;
    }
    return true;
}

int PagesRead(CipherFile *f, uint8_t *out, int amount, sqlite3_int64 offset)
{
    const uint64_t off = uint64_t(offset);
    const uint64_t lo = off / kCipherBlock * kCipherBlock;
    const uint64_t hi = (off + uint64_t(amount) + kCipherBlock - 1) / kCipherBlock * kCipherBlock;
    // Reading starts one block early when the first block needs its predecessor as vector.
    const bool needPrev = lo != 0 && !IsChainStart(f, lo);
    const uint64_t readFrom = needPrev ? lo - kCipherBlock : lo;
    const size_t readLen = size_t(hi - readFrom);

    const bool direct = !needPrev && lo == off && hi == off + uint64_t(amount);
    uint8_t *buf = direct ? out : Scratch(f, readLen);
    if (!buf)
        return SQLITE_IOERR_NOMEM;
    int rc = f->real->pMethods->xRead(f->real, buf, int(readLen), sqlite3_int64(readFrom));
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ)
        return rc;
    size_t valid = readLen;
    if (rc == SQLITE_IOERR_SHORT_READ) {
        const sqlite3_int64 size = RealSize(f);
        if (size < 0)
            return SQLITE_IOERR_READ;
        valid = size_t(
            std::clamp<sqlite3_int64>(size - sqlite3_int64(readFrom), 0, sqlite3_int64(readLen)));
    }
    const size_t skip = needPrev ? kCipherBlock : 0;
    if (!DecryptSpan(f, buf + skip, lo, readLen - skip, needPrev ? buf : nullptr,
                     valid > skip ? valid - skip : 0))
        return SQLITE_IOERR_READ;
    if (!direct)
        std::memcpy(out, buf + (off - readFrom), size_t(amount));
    // The engine expects a short read only when the requested bytes run past the end.
    if (rc == SQLITE_IOERR_SHORT_READ && off + uint64_t(amount) <= readFrom + valid)
        rc = SQLITE_OK;
    return rc;
}

// Only whole pages are written: a page's ciphertext depends on every byte before it in the page.
int PagesWrite(CipherFile *f, const uint8_t *in, int amount, sqlite3_int64 offset)
{
    const uint64_t off = uint64_t(offset);
    const uint64_t len = uint64_t(amount);
    uint32_t pageSize = f->pageSize;
    if (off == 0) {
        // Page 1 carries the page size the engine lays the file out in. A change of it in a
        // file that has pages (VACUUM under a new page_size) is refused: pages spilled before
        // page 1 would have been encrypted in the old layout.
        const uint32_t header =
            len >= kClearHeaderSize + 2 ? HeaderPageSize(in + kClearHeaderSize) : 0;
        if (pageSize != 0 && header != pageSize)
            return SQLITE_IOERR_WRITE;
        pageSize = header;
    } else if (pageSize == 0 && IsValidPageSize(len)) {
        // Pages of a new file may reach the disk before page 1 does.
        pageSize = uint32_t(len);
    }
    if (pageSize == 0 || off % pageSize != 0 || len % pageSize != 0 || len == 0)
        return SQLITE_IOERR_WRITE;
    f->pageSize = pageSize;
    uint8_t *buf = Scratch(f, size_t(len));
    if (!buf)
        return SQLITE_IOERR_NOMEM;
    for (uint64_t at = 0; at < len; at += pageSize) {
        const uint32_t pageNo = uint32_t((off + at) / pageSize + 1);
        if (!f->pages->encryptPage(pageNo, in + at, buf + at, pageSize))
            return SQLITE_IOERR_WRITE;
    }
    return f->real->pMethods->xWrite(f->real, buf, amount, offset);
}

// ---- journals and temporary files -------------------------------------------------------------

int LoadNonce(CipherFile *f)
{
    const sqlite3_int64 size = RealSize(f);
    if (size < 0)
        return SQLITE_IOERR_FSTAT;
    f->haveNonce = false;
    if (size < kNonceSize)
        return SQLITE_OK;
    const int rc = f->real->pMethods->xRead(f->real, f->nonce.data(), int(kNonceSize), 0);
    if (rc != SQLITE_OK)
        return rc;
    f->haveNonce = true;
    return SQLITE_OK;
}

int StreamRead(CipherFile *f, uint8_t *out, int amount, sqlite3_int64 offset)
{
    if (!f->haveNonce) {
        std::memset(out, 0, size_t(amount));
        return SQLITE_IOERR_SHORT_READ;
    }
    int rc = f->real->pMethods->xRead(f->real, out, amount, offset + kNonceSize);
    size_t valid = size_t(amount);
    if (rc == SQLITE_IOERR_SHORT_READ) {
        const sqlite3_int64 size = RealSize(f);
        if (size < 0)
            return SQLITE_IOERR_READ;
        valid = size_t(std::clamp<sqlite3_int64>(size - kNonceSize - offset, 0, amount));
    } else if (rc != SQLITE_OK) {
        return rc;
    }
    if (!f->stream->apply(f->nonce, uint64_t(offset), out, valid))
        return SQLITE_IOERR_READ;
    std::memset(out + valid, 0, size_t(amount) - valid);
    return rc;
}

int StreamWrite(CipherFile *f, const uint8_t *in, int amount, sqlite3_int64 offset)
{
    if (!f->haveNonce) {
        if (!RandomBytes(f->nonce.data(), f->nonce.size()))
            return SQLITE_IOERR_WRITE;
        const int rc = f->real->pMethods->xWrite(f->real, f->nonce.data(), int(kNonceSize), 0);
        if (rc != SQLITE_OK)
            return rc;
        f->haveNonce = true;
    }
    uint8_t *buf = Scratch(f, size_t(amount));
    if (!buf)
        return SQLITE_IOERR_NOMEM;
    std::memcpy(buf, in, size_t(amount));
    if (!f->stream->apply(f->nonce, uint64_t(offset), buf, size_t(amount)))
        return SQLITE_IOERR_WRITE;
    return f->real->pMethods->xWrite(f->real, buf, amount, offset + kNonceSize);
}

// ---- write-ahead log ----------------------------------------------------------------------------
//
// The engine's log is a 32-byte header and frames of a 24-byte header and one page image. The
// headers hold page numbers, sizes, salts and checksums, no content, and stay in clear; each page
// image is stored behind a 16-byte random nonce of its own and encrypted with the stream cipher.
// A fresh nonce for every write of an image keeps the key stream from repeating when the engine
// rewrites a frame in place or restarts the log from its beginning. On disk a frame is therefore
// 16 bytes longer than the engine sees it; offsets and sizes are translated both ways.

constexpr uint64_t kWalHeader = 32;
constexpr uint64_t kFrameHeader = 24;
constexpr uint64_t kFrameNonce = sizeof(StreamCipher::Nonce);

uint32_t WalHeaderPageSize(const uint8_t *header)
{
    const uint32_t size = (uint32_t(header[8]) << 24) | (uint32_t(header[9]) << 16) |
                          (uint32_t(header[10]) << 8) | uint32_t(header[11]);
    return IsValidPageSize(size) ? size : 0;
}

// Where a byte of the engine's view of the log lies in a frame; kWalHeader ahead of it counts as
// frame -1.
struct WalSpot {
    uint64_t frame;  // frame number
    uint64_t within; // offset inside the engine's frame
    uint64_t stored; // offset of the frame's start on disk
};

WalSpot LocateWal(const CipherFile *f, uint64_t offset)
{
    const uint64_t logical = kFrameHeader + f->pageSize;
    const uint64_t frame = (offset - kWalHeader) / logical;
    return {frame, (offset - kWalHeader) % logical, kWalHeader + frame * (logical + kFrameNonce)};
}

// The size on disk of a log the engine sees as `size` bytes long, and back.
uint64_t StoredWalSize(const CipherFile *f, uint64_t size)
{
    if (size <= kWalHeader || f->pageSize == 0)
        return size;
    const WalSpot spot = LocateWal(f, size);
    return spot.stored + (spot.within <= kFrameHeader ? spot.within : spot.within + kFrameNonce);
}

uint64_t EngineWalSize(const CipherFile *f, uint64_t stored)
{
    if (stored <= kWalHeader || f->pageSize == 0)
        return stored;
    const uint64_t frame = kFrameHeader + kFrameNonce + f->pageSize;
    const uint64_t whole = (stored - kWalHeader) / frame;
    const uint64_t rest = (stored - kWalHeader) % frame;
    const uint64_t part = rest <= kFrameHeader                 ? rest
                          : rest <= kFrameHeader + kFrameNonce ? kFrameHeader
                                                               : rest - kFrameNonce;
    return kWalHeader + whole * (kFrameHeader + f->pageSize) + part;
}

// The frame size of the log, from its header whenever it is not known yet: another connection
// may have started the log after this handle was opened on an empty file. Stays 0 while the log
// has no valid header.
int LoadWalPageSize(CipherFile *f)
{
    if (f->pageSize != 0)
        return SQLITE_OK;
    uint8_t header[kWalHeader];
    const int rc = f->real->pMethods->xRead(f->real, header, int(sizeof(header)), 0);
    if (rc == SQLITE_OK)
        f->pageSize = WalHeaderPageSize(header);
    return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_OK : rc;
}

// Reads stored bytes; those past the end read as zeros and make the result a short read.
int ReadStored(CipherFile *f, uint8_t *out, uint64_t len, uint64_t at, bool &shortRead)
{
    const int rc = f->real->pMethods->xRead(f->real, out, int(len), sqlite3_int64(at));
    if (rc == SQLITE_IOERR_SHORT_READ)
        shortRead = true;
    else if (rc != SQLITE_OK)
        return rc;
    return SQLITE_OK;
}

int WalRead(CipherFile *f, uint8_t *out, int amount, sqlite3_int64 offset)
{
    if (const int rc = LoadWalPageSize(f); rc != SQLITE_OK)
        return rc;
    uint64_t at = uint64_t(offset);
    uint64_t left = uint64_t(amount);
    bool shortRead = false;
    if (at < kWalHeader) {
        const uint64_t len = std::min(left, kWalHeader - at);
        if (const int rc = ReadStored(f, out, len, at, shortRead); rc != SQLITE_OK)
            return rc;
        out += len;
        at += len;
        left -= len;
    }
    if (left > 0 && f->pageSize == 0) {
        // Frames without a header that tells their size can't be decrypted: never hand the
        // engine stored bytes as pages.
        const sqlite3_int64 size = RealSize(f);
        if (size < 0 || uint64_t(size) > kWalHeader)
            return SQLITE_IOERR_READ;
        std::memset(out, 0, size_t(left));
        return SQLITE_IOERR_SHORT_READ;
    }
    while (left > 0) {
        const WalSpot spot = LocateWal(f, at);
        uint64_t len;
        if (spot.within < kFrameHeader) {
            len = std::min(left, kFrameHeader - spot.within);
            if (const int rc = ReadStored(f, out, len, spot.stored + spot.within, shortRead);
                rc != SQLITE_OK)
                return rc;
        } else {
            const uint64_t inPage = spot.within - kFrameHeader;
            len = std::min(left, f->pageSize - inPage);
            const uint64_t nonceAt = spot.stored + kFrameHeader;
            StreamCipher::Nonce nonce;
            bool cut = false;
            int rc;
            if (inPage == 0) {
                // The nonce and the image in one read.
                uint8_t *buf = Scratch(f, size_t(kFrameNonce + len));
                if (!buf)
                    return SQLITE_IOERR_NOMEM;
                rc = ReadStored(f, buf, kFrameNonce + len, nonceAt, cut);
                std::memcpy(nonce.data(), buf, kFrameNonce);
                std::memcpy(out, buf + kFrameNonce, size_t(len));
            } else {
                rc = ReadStored(f, nonce.data(), kFrameNonce, nonceAt, cut);
                if (rc == SQLITE_OK && !cut)
                    rc = ReadStored(f, out, len, nonceAt + kFrameNonce + inPage, cut);
            }
            if (rc != SQLITE_OK)
                return rc;
            if (cut) {
                // A frame cut short by a crash holds nothing the engine will use.
                std::memset(out, 0, size_t(len));
                shortRead = true;
            } else if (!f->stream->apply(nonce, inPage, out, size_t(len))) {
                return SQLITE_IOERR_READ;
            }
        }
        out += len;
        at += len;
        left -= len;
    }
    return shortRead ? SQLITE_IOERR_SHORT_READ : SQLITE_OK;
}

static_assert(sizeof(CipherFile::nonceStock) % kFrameNonce == 0);

// A fork would share the stock, but no child process of the program writes the profile.
bool TakeFrameNonce(CipherFile *f, StreamCipher::Nonce &nonce)
{
    if (f->noncesLeft == 0) {
        if (!RandomBytes(f->nonceStock, sizeof(f->nonceStock)))
            return false;
        f->noncesLeft = sizeof(f->nonceStock) / kFrameNonce;
    }
    --f->noncesLeft;
    std::memcpy(nonce.data(), f->nonceStock + f->noncesLeft * kFrameNonce, kFrameNonce);
    return true;
}

int WalWrite(CipherFile *f, const uint8_t *in, int amount, sqlite3_int64 offset)
{
    uint64_t at = uint64_t(offset);
    uint64_t left = uint64_t(amount);
    if (at < kWalHeader) {
        const uint64_t len = std::min(left, kWalHeader - at);
        if (at == 0 && len == kWalHeader) {
            const uint32_t pageSize = WalHeaderPageSize(in);
            if (pageSize == 0 || (f->pageSize != 0 && pageSize != f->pageSize))
                return SQLITE_IOERR_WRITE;
            f->pageSize = pageSize;
        }
        const int rc = f->real->pMethods->xWrite(f->real, in, int(len), sqlite3_int64(at));
        if (rc != SQLITE_OK)
            return rc;
        in += len;
        at += len;
        left -= len;
    }
    if (left > 0) {
        if (const int rc = LoadWalPageSize(f); rc != SQLITE_OK)
            return rc;
        if (f->pageSize == 0)
            return SQLITE_IOERR_WRITE;
    }
    while (left > 0) {
        const WalSpot spot = LocateWal(f, at);
        uint64_t len;
        int rc;
        if (spot.within < kFrameHeader) {
            len = std::min(left, kFrameHeader - spot.within);
            rc = f->real->pMethods->xWrite(f->real, in, int(len),
                                           sqlite3_int64(spot.stored + spot.within));
        } else {
            const uint64_t inPage = spot.within - kFrameHeader;
            len = std::min(left, f->pageSize - inPage);
            const uint64_t nonceAt = spot.stored + kFrameHeader;
            uint8_t *buf = Scratch(f, size_t(kFrameNonce + len));
            if (!buf)
                return SQLITE_IOERR_NOMEM;
            StreamCipher::Nonce nonce;
            if (inPage == 0) {
                if (!TakeFrameNonce(f, nonce))
                    return SQLITE_IOERR_WRITE;
            } else {
                // The rest of an image whose start was written with its nonce.
                bool cut = false;
                rc = ReadStored(f, nonce.data(), kFrameNonce, nonceAt, cut);
                if (rc != SQLITE_OK || cut)
                    return SQLITE_IOERR_WRITE;
            }
            std::memcpy(buf, nonce.data(), kFrameNonce);
            std::memcpy(buf + kFrameNonce, in, size_t(len));
            if (!f->stream->apply(nonce, inPage, buf + kFrameNonce, size_t(len)))
                return SQLITE_IOERR_WRITE;
            if (inPage == 0)
                rc = f->real->pMethods->xWrite(f->real, buf, int(kFrameNonce + len),
                                               sqlite3_int64(nonceAt));
            else
                rc = f->real->pMethods->xWrite(f->real, buf + kFrameNonce, int(len),
                                               sqlite3_int64(nonceAt + kFrameNonce + inPage));
        }
        if (rc != SQLITE_OK)
            return rc;
        in += len;
        at += len;
        left -= len;
    }
    return SQLITE_OK;
}

// ---- io methods -------------------------------------------------------------------------------

int FileClose(sqlite3_file *file)
{
    CipherFile *f = Cast(file);
    const int rc = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
    delete f->pages;
    delete f->stream;
    sqlite3_free(f->scratch);
    f->~CipherFile();
    return rc;
}

int FileRead(sqlite3_file *file, void *out, int amount, sqlite3_int64 offset)
{
    CipherFile *f = Cast(file);
    if (amount <= 0 || offset < 0)
        return amount == 0 ? SQLITE_OK : SQLITE_IOERR_READ;
    switch (f->mode) {
    case FileMode::Pages:
        return PagesRead(f, static_cast<uint8_t *>(out), amount, offset);
    case FileMode::Stream:
        return StreamRead(f, static_cast<uint8_t *>(out), amount, offset);
    case FileMode::Wal:
        return WalRead(f, static_cast<uint8_t *>(out), amount, offset);
    case FileMode::Clear:
        break;
    }
    return f->real->pMethods->xRead(f->real, out, amount, offset);
}

int FileWrite(sqlite3_file *file, const void *in, int amount, sqlite3_int64 offset)
{
    CipherFile *f = Cast(file);
    if (amount <= 0 || offset < 0)
        return amount == 0 ? SQLITE_OK : SQLITE_IOERR_WRITE;
    switch (f->mode) {
    case FileMode::Pages:
        return PagesWrite(f, static_cast<const uint8_t *>(in), amount, offset);
    case FileMode::Stream:
        return StreamWrite(f, static_cast<const uint8_t *>(in), amount, offset);
    case FileMode::Wal:
        return WalWrite(f, static_cast<const uint8_t *>(in), amount, offset);
    case FileMode::Clear:
        break;
    }
    return f->real->pMethods->xWrite(f->real, in, amount, offset);
}

int FileTruncate(sqlite3_file *file, sqlite3_int64 size)
{
    CipherFile *f = Cast(file);
    if (f->mode == FileMode::Stream) {
        if (size <= 0) {
            // A journal emptied for reuse gets a fresh nonce with its next write.
            f->haveNonce = false;
            return f->real->pMethods->xTruncate(f->real, 0);
        }
        return f->real->pMethods->xTruncate(f->real, size + kNonceSize);
    }
    if (f->mode == FileMode::Pages && size <= 0)
        f->pageSize = 0;
    if (f->mode == FileMode::Wal) {
        if (size <= 0) {
            f->pageSize = 0;
        } else {
            if (const int rc = LoadWalPageSize(f); rc != SQLITE_OK)
                return rc;
            if (f->pageSize == 0 && uint64_t(size) > kWalHeader)
                return SQLITE_IOERR_TRUNCATE;
            size = sqlite3_int64(StoredWalSize(f, uint64_t(size)));
        }
    }
    return f->real->pMethods->xTruncate(f->real, size);
}

int FileSync(sqlite3_file *file, int flags)
{
    CipherFile *f = Cast(file);
    return f->real->pMethods->xSync(f->real, flags);
}

int FileSize(sqlite3_file *file, sqlite3_int64 *size)
{
    CipherFile *f = Cast(file);
    if (f->mode == FileMode::Wal) {
        if (const int rc = LoadWalPageSize(f); rc != SQLITE_OK)
            return rc;
    }
    const int rc = f->real->pMethods->xFileSize(f->real, size);
    if (rc == SQLITE_OK && f->mode == FileMode::Stream)
        *size = *size > kNonceSize ? *size - kNonceSize : 0;
    else if (rc == SQLITE_OK && f->mode == FileMode::Wal)
        *size = sqlite3_int64(EngineWalSize(f, uint64_t(*size)));
    return rc;
}

int FileLock(sqlite3_file *file, int level)
{
    CipherFile *f = Cast(file);
    return f->real->pMethods->xLock(f->real, level);
}

int FileUnlock(sqlite3_file *file, int level)
{
    CipherFile *f = Cast(file);
    return f->real->pMethods->xUnlock(f->real, level);
}

int FileCheckReservedLock(sqlite3_file *file, int *out)
{
    CipherFile *f = Cast(file);
    return f->real->pMethods->xCheckReservedLock(f->real, out);
}

int FileControl(sqlite3_file *file, int op, void *arg)
{
    CipherFile *f = Cast(file);
    if (op == kStartWriteOutFileControl)
        return StartWriteOut(f);
    return f->real->pMethods->xFileControl(f->real, op, arg);
}

int FileSectorSize(sqlite3_file *file)
{
    CipherFile *f = Cast(file);
    return f->real->pMethods->xSectorSize(f->real);
}

int FileDeviceCharacteristics(sqlite3_file *file)
{
    CipherFile *f = Cast(file);
    // Atomic-write promises of the disk do not hold for the shifted or transformed bytes, and
    // batch-atomic writes would skip the journal this layer is tested with.
    constexpr int kAtomic = SQLITE_IOCAP_ATOMIC | SQLITE_IOCAP_ATOMIC512 | SQLITE_IOCAP_ATOMIC1K |
                            SQLITE_IOCAP_ATOMIC2K | SQLITE_IOCAP_ATOMIC4K | SQLITE_IOCAP_ATOMIC8K |
                            SQLITE_IOCAP_ATOMIC16K | SQLITE_IOCAP_ATOMIC32K |
                            SQLITE_IOCAP_ATOMIC64K | SQLITE_IOCAP_BATCH_ATOMIC;
    return f->real->pMethods->xDeviceCharacteristics(f->real) & ~kAtomic;
}

// The index of the write-ahead log in shared memory holds page numbers and frame positions, no
// content: it is the default VFS's own.
int FileShmMap(sqlite3_file *file, int region, int size, int extend, void volatile **out)
{
    CipherFile *f = Cast(file);
    if (f->real->pMethods->iVersion < 2 || !f->real->pMethods->xShmMap)
        return SQLITE_IOERR_SHMMAP;
    return f->real->pMethods->xShmMap(f->real, region, size, extend, out);
}

int FileShmLock(sqlite3_file *file, int offset, int n, int flags)
{
    CipherFile *f = Cast(file);
    return f->real->pMethods->xShmLock(f->real, offset, n, flags);
}

void FileShmBarrier(sqlite3_file *file)
{
    CipherFile *f = Cast(file);
    f->real->pMethods->xShmBarrier(f->real);
}

int FileShmUnmap(sqlite3_file *file, int deleteFlag)
{
    CipherFile *f = Cast(file);
    return f->real->pMethods->xShmUnmap(f->real, deleteFlag);
}

// Version 2: shared memory for the log's index, but no memory mapping of the database file,
// which would hand the engine the stored pages.
const sqlite3_io_methods kMethods = {
    2,
    FileClose,
    FileRead,
    FileWrite,
    FileTruncate,
    FileSync,
    FileSize,
    FileLock,
    FileUnlock,
    FileCheckReservedLock,
    FileControl,
    FileSectorSize,
    FileDeviceCharacteristics,
    FileShmMap,
    FileShmLock,
    FileShmBarrier,
    FileShmUnmap,
    nullptr,
    nullptr,
};

// ---- vfs --------------------------------------------------------------------------------------

int VfsOpen(sqlite3_vfs *vfs, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
{
    sqlite3_vfs *base = BaseVfs(vfs);
    auto *f = new (file) CipherFile{};
    f->real = reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(file) + sizeof(CipherFile));

    const int type = flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TRANSIENT_DB |
                              SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_TEMP_JOURNAL |
                              SQLITE_OPEN_SUBJOURNAL | SQLITE_OPEN_SUPER_JOURNAL | SQLITE_OPEN_WAL);
    PageKey key{};
    if (type == SQLITE_OPEN_MAIN_DB || type == SQLITE_OPEN_MAIN_JOURNAL ||
        type == SQLITE_OPEN_WAL) {
        const char *hex = name ? sqlite3_uri_parameter(name, kKeyParam) : nullptr;
        const QByteArray keyText = hex ? QByteArray::fromHex(QByteArray(hex)) : QByteArray();
        if (keyText.isEmpty()) {
            f->~CipherFile();
            return SQLITE_CANTOPEN;
        }
        key = DerivePageKey(keyText);
        f->mode = type == SQLITE_OPEN_MAIN_DB ? FileMode::Pages
                  : type == SQLITE_OPEN_WAL   ? FileMode::Wal
                                              : FileMode::Stream;
    } else if (type == SQLITE_OPEN_SUPER_JOURNAL) {
        f->mode = FileMode::Clear;
    } else {
        // Scratch files die with their handle: a random key leaves nothing to recover.
        if (!RandomBytes(key.data(), key.size())) {
            f->~CipherFile();
            return SQLITE_CANTOPEN;
        }
        f->mode = FileMode::Stream;
    }

    int rc = base->xOpen(base, name, f->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        if (f->real->pMethods)
            f->real->pMethods->xClose(f->real);
        f->~CipherFile();
        return rc;
    }
    if (f->mode == FileMode::Pages) {
        f->pages = new (std::nothrow) PageCipher(key);
        if (!f->pages || !f->pages->isValid())
            rc = SQLITE_CANTOPEN;
    } else if (f->mode == FileMode::Stream || f->mode == FileMode::Wal) {
        f->stream = new (std::nothrow) StreamCipher(key);
        if (!f->stream || !f->stream->isValid())
            rc = SQLITE_CANTOPEN;
    }
    key.fill(0);
    if (rc == SQLITE_OK && f->mode == FileMode::Pages) {
        uint8_t head[2 * kCipherBlock];
        const int readRc = f->real->pMethods->xRead(f->real, head, int(sizeof(head)), 0);
        if (readRc == SQLITE_OK)
            LearnPageSize(f, head + kClearHeaderSize);
        else if (readRc != SQLITE_IOERR_SHORT_READ)
            rc = readRc;
    } else if (rc == SQLITE_OK && f->mode == FileMode::Stream) {
        rc = LoadNonce(f);
    } else if (rc == SQLITE_OK && f->mode == FileMode::Wal) {
        rc = LoadWalPageSize(f);
    }
    if (rc != SQLITE_OK) {
        FileClose(file);
        return rc;
    }
    file->pMethods = &kMethods;
    return SQLITE_OK;
}

int VfsDelete(sqlite3_vfs *vfs, const char *name, int syncDir)
{
    return BaseVfs(vfs)->xDelete(BaseVfs(vfs), name, syncDir);
}

int VfsAccess(sqlite3_vfs *vfs, const char *name, int flags, int *out)
{
    return BaseVfs(vfs)->xAccess(BaseVfs(vfs), name, flags, out);
}

int VfsFullPathname(sqlite3_vfs *vfs, const char *name, int size, char *out)
{
    return BaseVfs(vfs)->xFullPathname(BaseVfs(vfs), name, size, out);
}

void *VfsDlOpen(sqlite3_vfs *vfs, const char *name)
{
    return BaseVfs(vfs)->xDlOpen(BaseVfs(vfs), name);
}

void VfsDlError(sqlite3_vfs *vfs, int size, char *out)
{
    BaseVfs(vfs)->xDlError(BaseVfs(vfs), size, out);
}

void (*VfsDlSym(sqlite3_vfs *vfs, void *handle, const char *symbol))(void)
{
    return BaseVfs(vfs)->xDlSym(BaseVfs(vfs), handle, symbol);
}

void VfsDlClose(sqlite3_vfs *vfs, void *handle)
{
    BaseVfs(vfs)->xDlClose(BaseVfs(vfs), handle);
}

int VfsRandomness(sqlite3_vfs *vfs, int size, char *out)
{
    return BaseVfs(vfs)->xRandomness(BaseVfs(vfs), size, out);
}

int VfsSleep(sqlite3_vfs *vfs, int micros)
{
    return BaseVfs(vfs)->xSleep(BaseVfs(vfs), micros);
}

int VfsCurrentTime(sqlite3_vfs *vfs, double *out)
{
    return BaseVfs(vfs)->xCurrentTime(BaseVfs(vfs), out);
}

int VfsGetLastError(sqlite3_vfs *vfs, int size, char *out)
{
    return BaseVfs(vfs)->xGetLastError(BaseVfs(vfs), size, out);
}

int VfsCurrentTimeInt64(sqlite3_vfs *vfs, sqlite3_int64 *out)
{
    sqlite3_vfs *base = BaseVfs(vfs);
    if (base->iVersion >= 2 && base->xCurrentTimeInt64)
        return base->xCurrentTimeInt64(base, out);
    double days = 0;
    const int rc = base->xCurrentTime(base, &days);
    *out = sqlite3_int64(days * 86400000.0);
    return rc;
}

sqlite3_vfs g_vfs;

} // namespace

const char *PageCipherVfsName()
{
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_vfs *base = sqlite3_vfs_find(nullptr);
        g_vfs.iVersion = 2;
        g_vfs.szOsFile = int(sizeof(CipherFile)) + base->szOsFile;
        g_vfs.mxPathname = base->mxPathname;
        g_vfs.zName = kVfsName;
        g_vfs.pAppData = base;
        g_vfs.xOpen = VfsOpen;
        g_vfs.xDelete = VfsDelete;
        g_vfs.xAccess = VfsAccess;
        g_vfs.xFullPathname = VfsFullPathname;
        g_vfs.xDlOpen = VfsDlOpen;
        g_vfs.xDlError = VfsDlError;
        g_vfs.xDlSym = VfsDlSym;
        g_vfs.xDlClose = VfsDlClose;
        g_vfs.xRandomness = VfsRandomness;
        g_vfs.xSleep = VfsSleep;
        g_vfs.xCurrentTime = VfsCurrentTime;
        g_vfs.xGetLastError = VfsGetLastError;
        g_vfs.xCurrentTimeInt64 = VfsCurrentTimeInt64;
        NoteDescriptorsOf(base);
        sqlite3_vfs_register(&g_vfs, 0);
    });
    return kVfsName;
}

QByteArray PageCipherUri(const QString &path, const QByteArray &keyText)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    return "file:" + QUrl::toPercentEncoding(absolute, "/") + "?" + kKeyParam + "=" +
           keyText.toHex();
}
