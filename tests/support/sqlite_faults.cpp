/*
 * Makes a chosen SQLite call fail so that tests can reach the error paths. NthCall counts calls
 * and picks the failing one; the allocator hooks and the file methods ask it before they forward
 * to the real layer. SqliteAllocationFaults swaps the engine's allocator, SqliteFileFaults takes
 * the page cipher's place in the VFS list, and both restore the former state when destroyed. The
 * hooks work through globals, so only one object of each class may live at a time.
 */
#include "sqlite_faults.h"

#include "platform/page_cipher_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string_view>

namespace torva::test
{

bool SweepShare::allocations() const
{
    return std::string_view(Kind) == "allocation";
}

std::string SweepShare::name() const
{
    // {"read or write", 1, 4} becomes "read_or_write_1_of_4".
    std::string text = Kind;
    std::replace(text.begin(), text.end(), ' ', '_');
    return text + "_" + std::to_string(First) + "_of_" + std::to_string(Step);
}

void PrintTo(const SweepShare &share, std::ostream *out)
{
    *out << share.Kind << " from " << share.First << " every " << share.Step;
}

void NthCall::armAt(int64_t n)
{
    // failAt_ is set last, so a thread that sees a disarmed counter become armed also finds the
    // owner and the zeroed count in place. Arming clears hit_, even with n = 0, so hit() must be
    // read before disarming.
    thread_ = std::this_thread::get_id();
    calls_ = 0;
    hit_ = false;
    failAt_ = n;
}

bool NthCall::fails()
{
    if (failAt_.load() == 0 || std::this_thread::get_id() != thread_.load())
        return false;
    // Only one call fails: after armAt(3) the first two pass, the third returns true and the
    // fourth passes again, because the count moves on beyond n.
    if (++calls_ != failAt_.load())
        return false;
    hit_ = true;
    return true;
}

// ---- allocations ------------------------------------------------------------------------------

namespace
{

// The allocator's hooks get no context of their own.
sqlite3_mem_methods g_engineAllocator;
NthCall *g_allocation = nullptr;

void *FaultyMalloc(int size)
{
    return g_allocation->fails() ? nullptr : g_engineAllocator.xMalloc(size);
}

void *FaultyRealloc(void *p, int size)
{
    // A failing call leaves p untouched, so the old block stays valid, as with realloc.
    return g_allocation->fails() ? nullptr : g_engineAllocator.xRealloc(p, size);
}

void EngineFree(void *p)
{
    g_engineAllocator.xFree(p);
}

int EngineSize(void *p)
{
    return g_engineAllocator.xSize(p);
}

int EngineRoundup(int size)
{
    return g_engineAllocator.xRoundup(size);
}

int EngineInit(void *)
{
    // The real allocator gets its own pAppData, since the hooks are registered with a null one.
    return g_engineAllocator.xInit(g_engineAllocator.pAppData);
}

void EngineShutdown(void *)
{
    g_engineAllocator.xShutdown(g_engineAllocator.pAppData);
}

// The allocator can only be changed while the engine is down.
void RestartEngineWith(const sqlite3_mem_methods &allocator)
{
    // sqlite3_config keeps its own copy of the table, so the caller's may be a local variable. A
    // refused step aborts, since the engine would be left down or on the wrong allocator.
    if (sqlite3_shutdown() != SQLITE_OK ||
        sqlite3_config(SQLITE_CONFIG_MALLOC, &allocator) != SQLITE_OK ||
        sqlite3_initialize() != SQLITE_OK)
        std::abort();
}

} // namespace

SqliteAllocationFaults::SqliteAllocationFaults()
{
    // The current allocator has to be saved before it is replaced, because the hooks forward to
    // it.
    if (sqlite3_shutdown() != SQLITE_OK ||
        sqlite3_config(SQLITE_CONFIG_GETMALLOC, &g_engineAllocator) != SQLITE_OK)
        std::abort();
    // Set before the restart: the engine may allocate while it starts, and the hooks dereference
    // this pointer.
    g_allocation = &Allocation;
    sqlite3_mem_methods faulty = {FaultyMalloc,  EngineFree, FaultyRealloc,  EngineSize,
                                  EngineRoundup, EngineInit, EngineShutdown, nullptr};
    RestartEngineWith(faulty);
}

SqliteAllocationFaults::~SqliteAllocationFaults()
{
    // Disarmed first, so that the shutdown and restart below cannot meet the failure. The pointer
    // is cleared last, once the hooks are out of use.
    Allocation.armAt(0);
    RestartEngineWith(g_engineAllocator);
    g_allocation = nullptr;
}

// ---- files ------------------------------------------------------------------------------------

namespace
{

struct FaultyFile {
    // Must stay first: the engine holds a pointer to this member, and Cast turns it back into the
    // whole struct.
    sqlite3_file base;
    SqliteFileFaults *faults;
    sqlite3_file *real;
};

FaultyFile *Cast(sqlite3_file *file)
{
    return reinterpret_cast<FaultyFile *>(file);
}

sqlite3_file *Real(sqlite3_file *file)
{
    return Cast(file)->real;
}

int FileClose(sqlite3_file *file)
{
    sqlite3_file *real = Real(file);
    return real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
}

int FileRead(sqlite3_file *file, void *out, int amount, sqlite3_int64 offset)
{
    // A failing call returns before the real file is touched, here and in the write, truncate and
    // sync below, so nothing is left half done.
    if (Cast(file)->faults->Access.fails())
        return SQLITE_IOERR_READ;
    return Real(file)->pMethods->xRead(Real(file), out, amount, offset);
}

int FileWrite(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset)
{
    if (Cast(file)->faults->Access.fails())
        return SQLITE_IOERR_WRITE;
    return Real(file)->pMethods->xWrite(Real(file), data, amount, offset);
}

int FileTruncate(sqlite3_file *file, sqlite3_int64 size)
{
    if (Cast(file)->faults->Access.fails())
        return SQLITE_IOERR_TRUNCATE;
    return Real(file)->pMethods->xTruncate(Real(file), size);
}

int FileSync(sqlite3_file *file, int flags)
{
    if (Cast(file)->faults->Access.fails())
        return SQLITE_IOERR_FSYNC;
    return Real(file)->pMethods->xSync(Real(file), flags);
}

// Size, lock and control calls pass straight through and are not counted.
int FileSize(sqlite3_file *file, sqlite3_int64 *size)
{
    return Real(file)->pMethods->xFileSize(Real(file), size);
}

int FileLock(sqlite3_file *file, int level)
{
    return Real(file)->pMethods->xLock(Real(file), level);
}

int FileUnlock(sqlite3_file *file, int level)
{
    return Real(file)->pMethods->xUnlock(Real(file), level);
}

int FileCheckReservedLock(sqlite3_file *file, int *out)
{
    return Real(file)->pMethods->xCheckReservedLock(Real(file), out);
}

int FileControl(sqlite3_file *file, int op, void *arg)
{
    return Real(file)->pMethods->xFileControl(Real(file), op, arg);
}

int FileSectorSize(sqlite3_file *file)
{
    return Real(file)->pMethods->xSectorSize(Real(file));
}

int FileDeviceCharacteristics(sqlite3_file *file)
{
    return Real(file)->pMethods->xDeviceCharacteristics(Real(file));
}

int FileShmMap(sqlite3_file *file, int region, int size, int extend, void volatile **out)
{
    if (Cast(file)->faults->Access.fails())
        return SQLITE_IOERR_SHMMAP;
    // The index is really mapped even when it is to look read-only; only a successful answer is
    // changed, so a real error still gets through.
    const int rc = Real(file)->pMethods->xShmMap(Real(file), region, size, extend, out);
    // What the system's layer answers when it could open the index only for reading.
    return rc == SQLITE_OK && Cast(file)->faults->IndexReadOnly ? SQLITE_READONLY : rc;
}

int FileShmLock(sqlite3_file *file, int offset, int n, int flags)
{
    return Real(file)->pMethods->xShmLock(Real(file), offset, n, flags);
}

void FileShmBarrier(sqlite3_file *file)
{
    Real(file)->pMethods->xShmBarrier(Real(file));
}

int FileShmUnmap(sqlite3_file *file, int deleteFlag)
{
    return Real(file)->pMethods->xShmUnmap(Real(file), deleteFlag);
}

// Version 2 brings the shared-memory methods that the write-ahead log needs. The null entries are
// the memory-mapping ones of version 3, so the engine reads pages through FileRead.
const sqlite3_io_methods kFileMethods = {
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

sqlite3_vfs g_faultyVfs;
// The page cipher's VFS, while the faulty one has its name.
sqlite3_vfs *g_cipher = nullptr;

int VfsOpen(sqlite3_vfs *vfs, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
{
    // The engine hands over raw memory of szOsFile bytes. Zeroing the struct leaves base.pMethods
    // null, which tells the engine not to close a file whose open failed.
    auto *f = new (file) FaultyFile{};
    f->faults = static_cast<SqliteFileFaults *>(vfs->pAppData);
    f->real = reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(file) + sizeof(FaultyFile));
    // As the system's layer does when the user may not write the file: it opens it read-only.
    if ((flags & SQLITE_OPEN_WAL) && f->faults->LogReadOnly) {
        flags &= ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        flags |= SQLITE_OPEN_READONLY;
    }
    const int rc = g_cipher->xOpen(g_cipher, name, f->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        // As the engine will not call xClose after a failure, a cipher file that did set its
        // methods is closed here.
        if (f->real->pMethods)
            f->real->pMethods->xClose(f->real);
        return rc;
    }
    f->base.pMethods = &kFileMethods;
    return SQLITE_OK;
}

// This and the VFS calls below are forwarded with g_cipher in place of the faulty VFS, so the
// cipher's layer gets its own struct.
int VfsDelete(sqlite3_vfs *, const char *name, int syncDir)
{
    return g_cipher->xDelete(g_cipher, name, syncDir);
}

int VfsAccess(sqlite3_vfs *, const char *name, int flags, int *out)
{
    return g_cipher->xAccess(g_cipher, name, flags, out);
}

int VfsFullPathname(sqlite3_vfs *, const char *name, int size, char *out)
{
    return g_cipher->xFullPathname(g_cipher, name, size, out);
}

void *VfsDlOpen(sqlite3_vfs *, const char *name)
{
    return g_cipher->xDlOpen(g_cipher, name);
}

void VfsDlError(sqlite3_vfs *, int size, char *out)
{
    g_cipher->xDlError(g_cipher, size, out);
}

void (*VfsDlSym(sqlite3_vfs *, void *handle, const char *symbol))(void)
{
    return g_cipher->xDlSym(g_cipher, handle, symbol);
}

void VfsDlClose(sqlite3_vfs *, void *handle)
{
    g_cipher->xDlClose(g_cipher, handle);
}

int VfsRandomness(sqlite3_vfs *, int size, char *out)
{
    return g_cipher->xRandomness(g_cipher, size, out);
}

int VfsSleep(sqlite3_vfs *, int micros)
{
    return g_cipher->xSleep(g_cipher, micros);
}

int VfsCurrentTime(sqlite3_vfs *, double *out)
{
    return g_cipher->xCurrentTime(g_cipher, out);
}

int VfsGetLastError(sqlite3_vfs *, int size, char *out)
{
    return g_cipher->xGetLastError(g_cipher, size, out);
}

int VfsCurrentTimeInt64(sqlite3_vfs *, sqlite3_int64 *out)
{
    return g_cipher->xCurrentTimeInt64(g_cipher, out);
}

} // namespace

SqliteFileFaults::SqliteFileFaults()
{
    g_cipher = sqlite3_vfs_find(PageCipherVfsName());
    g_faultyVfs = sqlite3_vfs{};
    g_faultyVfs.iVersion = 2;
    // One block has room for both file objects: FaultyFile in front and the cipher's behind it, as
    // VfsOpen lays them out.
    g_faultyVfs.szOsFile = int(sizeof(FaultyFile)) + g_cipher->szOsFile;
    g_faultyVfs.mxPathname = g_cipher->mxPathname;
    g_faultyVfs.zName = g_cipher->zName;
    g_faultyVfs.pAppData = this;
    g_faultyVfs.xOpen = VfsOpen;
    g_faultyVfs.xDelete = VfsDelete;
    g_faultyVfs.xAccess = VfsAccess;
    g_faultyVfs.xFullPathname = VfsFullPathname;
    g_faultyVfs.xDlOpen = VfsDlOpen;
    g_faultyVfs.xDlError = VfsDlError;
    g_faultyVfs.xDlSym = VfsDlSym;
    g_faultyVfs.xDlClose = VfsDlClose;
    g_faultyVfs.xRandomness = VfsRandomness;
    g_faultyVfs.xSleep = VfsSleep;
    g_faultyVfs.xCurrentTime = VfsCurrentTime;
    g_faultyVfs.xGetLastError = VfsGetLastError;
    g_faultyVfs.xCurrentTimeInt64 = VfsCurrentTimeInt64;
    // Both have the same name, so the cipher's VFS leaves the list before this one enters. The 0
    // asks not to make it the default.
    sqlite3_vfs_unregister(g_cipher);
    sqlite3_vfs_register(&g_faultyVfs, 0);
}

SqliteFileFaults::~SqliteFileFaults()
{
    Access.armAt(0);
    sqlite3_vfs_unregister(&g_faultyVfs);
    sqlite3_vfs_register(g_cipher, 0);
}

} // namespace torva::test
