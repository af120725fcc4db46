#include "platform/storage/detail/ObjectStoreVfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <new>
#include <vector>

namespace platform::objectstore::detail {

namespace {

constexpr const char* kVfsName = "cs-objectstore";
// The log file's header, and each frame's header before its page.
constexpr int kLogHeaderSize = 32;
constexpr int kFrameHeaderSize = 24;
// Gathered bytes are written out before they grow past this (a large
// transaction is written a megabyte at a time), in writes of at most
// kMaxWriteBytes: the unix VFS takes less than 128 KiB per write.
constexpr std::size_t kMaxGatheredBytes = 1 << 20;
constexpr std::size_t kMaxWriteBytes = 120 * 1024;

sqlite3_vfs* baseVfs = nullptr;  // the default VFS, found once
sqlite3_vfs gatheringVfs{};

// What a log file holds back, and where its next frame is expected.
struct LogBuffer {
    std::vector<unsigned char> bytes;
    sqlite3_int64 start = 0;
    sqlite3_int64 nextOffset = -1;  // end of the last write made; -1: not known
    bool expectPage = false;        // the last bytes gathered are a frame header
    bool commitFrame = false;       // ... and that frame ends a transaction
};

// Our file, followed in the same allocation by the base VFS's file.
struct GatheringFile {
    sqlite3_file base;
    sqlite3_file* real;
    LogBuffer* log;           // a log file's buffer; nullptr for other files
    GatheringFile* logFile;   // a database file's open log file
    GatheringFile* database;  // a log file's database file
};

constexpr std::size_t kRealOffset = (sizeof(GatheringFile) + 15) & ~std::size_t{15};

GatheringFile* self(sqlite3_file* file) { return reinterpret_cast<GatheringFile*>(file); }
const sqlite3_io_methods* realMethods(GatheringFile* f) { return f->real->pMethods; }

// Writes out what the log holds back. On failure the bytes are dropped: the
// write that asked fails, and so does its transaction, whose frames no
// reader will ever be shown.
int flush(GatheringFile* f) {
    LogBuffer* log = f->log;
    if (!log || log->bytes.empty()) return SQLITE_OK;
    int rc = SQLITE_OK;
    for (std::size_t done = 0; done < log->bytes.size() && rc == SQLITE_OK; done += kMaxWriteBytes) {
        const std::size_t amount = std::min(kMaxWriteBytes, log->bytes.size() - done);
        rc = realMethods(f)->xWrite(f->real, log->bytes.data() + done, static_cast<int>(amount),
                                    log->start + static_cast<sqlite3_int64>(done));
    }
    if (rc != SQLITE_OK) log->nextOffset = -1;
    log->bytes.clear();
    log->expectPage = false;
    log->commitFrame = false;
    return rc;
}

bool append(LogBuffer* log, const void* data, int amount, sqlite3_int64 offset) {
    try {
        if (log->bytes.empty()) log->start = offset;
        const auto* bytes = static_cast<const unsigned char*>(data);
        log->bytes.insert(log->bytes.end(), bytes, bytes + amount);
    } catch (const std::bad_alloc&) {
        return false;
    }
    log->nextOffset = offset + amount;
    return true;
}

int writeThrough(GatheringFile* f, const void* data, int amount, sqlite3_int64 offset) {
    int rc = flush(f);
    if (rc != SQLITE_OK) return rc;
    rc = realMethods(f)->xWrite(f->real, data, amount, offset);
    f->log->nextOffset = rc == SQLITE_OK ? offset + amount : -1;
    return rc;
}

int fileWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    GatheringFile* f = self(file);
    LogBuffer* log = f->log;
    if (!log) return realMethods(f)->xWrite(f->real, data, amount, offset);
    const sqlite3_int64 end = log->start + static_cast<sqlite3_int64>(log->bytes.size());

    // The page after a gathered frame header; a commit frame is written out
    // here, so that this write reports whether the transaction reached the file.
    if (log->expectPage && offset == end) {
        const bool commit = log->commitFrame;
        log->expectPage = false;
        log->commitFrame = false;
        if (!append(log, data, amount, offset)) return writeThrough(f, data, amount, offset);
        return commit ? flush(f) : SQLITE_OK;
    }
    // The log's header (a new log starts) or the header of the frame after
    // the last one. Anything else (a page rewritten in place, checksums
    // written again, padding) goes straight to the file, after what is held.
    const bool logHeader = amount == kLogHeaderSize && offset == 0;
    const bool frameHeader = amount == kFrameHeaderSize && offset == log->nextOffset;
    if (!logHeader && !frameHeader) return writeThrough(f, data, amount, offset);
    if (!log->bytes.empty() && (offset != end || log->bytes.size() + amount > kMaxGatheredBytes)) {
        const int rc = flush(f);
        if (rc != SQLITE_OK) return rc;
    }
    if (!append(log, data, amount, offset)) return writeThrough(f, data, amount, offset);
    if (frameHeader) {
        // A frame header's second field is the database size after a
        // commit, zero in every other frame.
        const auto* header = static_cast<const unsigned char*>(data);
        log->expectPage = true;
        log->commitFrame = (header[4] | header[5] | header[6] | header[7]) != 0;
    }
    return SQLITE_OK;
}

int fileClose(sqlite3_file* file) {
    GatheringFile* f = self(file);
    const int flushed = flush(f);
    if (f->database) f->database->logFile = nullptr;
    if (f->logFile) f->logFile->database = nullptr;
    delete f->log;
    f->log = nullptr;
    const int closed = realMethods(f)->xClose(f->real);
    return flushed != SQLITE_OK ? flushed : closed;
}

// A base method called once what the log holds is in the file: a read, a
// sync, a size, a lock, a file control.
template <auto Method>
struct AfterFlush;
template <typename... Args, int (*sqlite3_io_methods::*Method)(sqlite3_file*, Args...)>
struct AfterFlush<Method> {
    static int call(sqlite3_file* file, Args... args) {
        GatheringFile* f = self(file);
        const int rc = flush(f);
        return rc != SQLITE_OK ? rc : (realMethods(f)->*Method)(f->real, args...);
    }
};

int fileTruncate(sqlite3_file* file, sqlite3_int64 size) {
    GatheringFile* f = self(file);
    int rc = flush(f);
    if (rc == SQLITE_OK) rc = realMethods(f)->xTruncate(f->real, size);
    if (f->log) f->log->nextOffset = -1;
    return rc;
}

int fileCheckReservedLock(sqlite3_file* file, int* reserved) {
    GatheringFile* f = self(file);
    return realMethods(f)->xCheckReservedLock(f->real, reserved);
}

int fileSectorSize(sqlite3_file* file) {
    GatheringFile* f = self(file);
    return realMethods(f)->xSectorSize(f->real);
}

int fileDeviceCharacteristics(sqlite3_file* file) {
    GatheringFile* f = self(file);
    return realMethods(f)->xDeviceCharacteristics(f->real);
}

int fileShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** memory) {
    GatheringFile* f = self(file);
    if (realMethods(f)->iVersion < 2) return SQLITE_IOERR_SHMMAP;
    return realMethods(f)->xShmMap(f->real, region, size, extend, memory);
}

int fileShmLock(sqlite3_file* file, int offset, int count, int flags) {
    GatheringFile* f = self(file);
    if (realMethods(f)->iVersion < 2) return SQLITE_IOERR_SHMLOCK;
    return realMethods(f)->xShmLock(f->real, offset, count, flags);
}

void fileShmBarrier(sqlite3_file* file) {
    GatheringFile* f = self(file);
    // SQLite passes this barrier before it shows readers new frames: none of
    // them may still be held here. (The commit frame's write has already
    // written them out; this only keeps the order if a frame came otherwise.)
    if (f->logFile) flush(f->logFile);
    if (realMethods(f)->iVersion >= 2) realMethods(f)->xShmBarrier(f->real);
}

int fileShmUnmap(sqlite3_file* file, int deleteFlag) {
    GatheringFile* f = self(file);
    if (realMethods(f)->iVersion < 2) return SQLITE_OK;
    return realMethods(f)->xShmUnmap(f->real, deleteFlag);
}

int fileFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** pointer) {
    GatheringFile* f = self(file);
    *pointer = nullptr;
    if (realMethods(f)->iVersion < 3) return SQLITE_OK;
    const int rc = flush(f);
    return rc != SQLITE_OK ? rc : realMethods(f)->xFetch(f->real, offset, amount, pointer);
}

int fileUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* pointer) {
    GatheringFile* f = self(file);
    if (realMethods(f)->iVersion < 3) return SQLITE_OK;
    return realMethods(f)->xUnfetch(f->real, offset, pointer);
}

const sqlite3_io_methods gatheringMethods = {
    3,
    fileClose,
    AfterFlush<&sqlite3_io_methods::xRead>::call,
    fileWrite,
    fileTruncate,
    AfterFlush<&sqlite3_io_methods::xSync>::call,
    AfterFlush<&sqlite3_io_methods::xFileSize>::call,
    AfterFlush<&sqlite3_io_methods::xLock>::call,
    AfterFlush<&sqlite3_io_methods::xUnlock>::call,
    fileCheckReservedLock,
    AfterFlush<&sqlite3_io_methods::xFileControl>::call,
    fileSectorSize,
    fileDeviceCharacteristics,
    fileShmMap,
    fileShmLock,
    fileShmBarrier,
    fileShmUnmap,
    fileFetch,
    fileUnfetch,
};

int vfsOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    GatheringFile* f = self(file);
    f->base.pMethods = nullptr;
    f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
    f->real->pMethods = nullptr;
    f->log = nullptr;
    f->logFile = nullptr;
    f->database = nullptr;
    int rc = baseVfs->xOpen(baseVfs, name, f->real, flags, outFlags);
    if (rc == SQLITE_OK && (flags & SQLITE_OPEN_WAL)) {
        f->log = new (std::nothrow) LogBuffer;
        if (!f->log) rc = SQLITE_NOMEM;
    }
    if (rc != SQLITE_OK) {
        // Our xClose will not be called: the base file is closed here.
        if (f->real->pMethods) f->real->pMethods->xClose(f->real);
        return rc;
    }
    if (f->log && name) {
        sqlite3_file* database = sqlite3_database_file_object(name);
        if (database && database->pMethods == &gatheringMethods) {
            f->database = self(database);
            f->database->logFile = f;
        }
    }
    f->base.pMethods = &gatheringMethods;
    return SQLITE_OK;
}

int vfsDelete(sqlite3_vfs*, const char* name, int syncDir) { return baseVfs->xDelete(baseVfs, name, syncDir); }
int vfsAccess(sqlite3_vfs*, const char* name, int flags, int* result) {
    return baseVfs->xAccess(baseVfs, name, flags, result);
}
int vfsFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return baseVfs->xFullPathname(baseVfs, name, size, out);
}
void* vfsDlOpen(sqlite3_vfs*, const char* name) { return baseVfs->xDlOpen(baseVfs, name); }
void vfsDlError(sqlite3_vfs*, int size, char* message) { baseVfs->xDlError(baseVfs, size, message); }
void (*vfsDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return baseVfs->xDlSym(baseVfs, handle, symbol);
}
void vfsDlClose(sqlite3_vfs*, void* handle) { baseVfs->xDlClose(baseVfs, handle); }
int vfsRandomness(sqlite3_vfs*, int size, char* out) { return baseVfs->xRandomness(baseVfs, size, out); }
int vfsSleep(sqlite3_vfs*, int microseconds) { return baseVfs->xSleep(baseVfs, microseconds); }
int vfsCurrentTime(sqlite3_vfs*, double* now) { return baseVfs->xCurrentTime(baseVfs, now); }
int vfsGetLastError(sqlite3_vfs*, int size, char* message) {
    return baseVfs->xGetLastError ? baseVfs->xGetLastError(baseVfs, size, message) : 0;
}
int vfsCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* now) {
    if (baseVfs->iVersion >= 2 && baseVfs->xCurrentTimeInt64) return baseVfs->xCurrentTimeInt64(baseVfs, now);
    double days = 0;
    const int rc = baseVfs->xCurrentTime(baseVfs, &days);
    *now = static_cast<sqlite3_int64>(days * 86400000.0);
    return rc;
}

}  // namespace

const char* gatheringVfsName() {
    static std::once_flag once;
    static bool registered = false;
    std::call_once(once, [] {
        baseVfs = sqlite3_vfs_find(nullptr);
        if (!baseVfs) return;
        gatheringVfs.iVersion = 2;
        gatheringVfs.szOsFile = static_cast<int>(kRealOffset) + baseVfs->szOsFile;
        gatheringVfs.mxPathname = baseVfs->mxPathname;
        gatheringVfs.zName = kVfsName;
        gatheringVfs.xOpen = vfsOpen;
        gatheringVfs.xDelete = vfsDelete;
        gatheringVfs.xAccess = vfsAccess;
        gatheringVfs.xFullPathname = vfsFullPathname;
        gatheringVfs.xDlOpen = vfsDlOpen;
        gatheringVfs.xDlError = vfsDlError;
        gatheringVfs.xDlSym = vfsDlSym;
        gatheringVfs.xDlClose = vfsDlClose;
        gatheringVfs.xRandomness = vfsRandomness;
        gatheringVfs.xSleep = vfsSleep;
        gatheringVfs.xCurrentTime = vfsCurrentTime;
        gatheringVfs.xGetLastError = vfsGetLastError;
        gatheringVfs.xCurrentTimeInt64 = vfsCurrentTimeInt64;
        registered = sqlite3_vfs_register(&gatheringVfs, 0) == SQLITE_OK;
    });
    return registered ? kVfsName : nullptr;
}

}  // namespace platform::objectstore::detail
