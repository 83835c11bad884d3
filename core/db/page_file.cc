#include "core/db/page_file.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace corvena::db::pages {
namespace {

constexpr const char* kVfsName = "corvena-pages";

// The bytes of one file. Invariants: every slot below chunks.size() holds a chunk of kChunkSize
// bytes; chunks.size() == ceil(size / kChunkSize); the bytes past `size` in the last chunk are
// zero; frozen[i] says a snapshot shares chunk i, which is then never written in place.
struct Content {
  std::vector<std::shared_ptr<std::string>> chunks;
  std::vector<char> frozen;
  sqlite3_int64 size = 0;
  bool mainDb = false;
};

// The header's change counter and the "version valid for" number beside it. They tell other
// connections that the file changed; the live file has no other connection, so they keep the
// values the file had, and a transaction that is rolled back leaves the file exactly as before
// (SQLite counts a commit after a rollback to a savepoint as a change).
constexpr sqlite3_int64 kChangeCounterAt = 24;
constexpr sqlite3_int64 kValidForAt = 92;
constexpr sqlite3_int64 kHeaderSize = 100;

// What SQLite allocates for an open file: its own header first.
struct MemFile {
  sqlite3_file base;
  Content* content;
};

Content& contentOf(sqlite3_file* f) { return *reinterpret_cast<MemFile*>(f)->content; }

size_t chunksFor(sqlite3_int64 size) { return static_cast<size_t>((size + kChunkSize - 1) / kChunkSize); }

// Only the allocations can fail, and they come before any change (the two lists stay in step).
void growTo(Content& c, size_t count) {
  if (c.chunks.size() >= count) return;
  c.chunks.reserve(count);
  c.frozen.reserve(count);
  while (c.chunks.size() < count) {
    auto chunk = std::make_shared<std::string>(kChunkSize, '\0');
    c.chunks.push_back(std::move(chunk));
    c.frozen.push_back(0);
  }
}

// Chunk i, copied first when a snapshot shares it.
std::string& writable(Content& c, size_t i) {
  if (c.frozen[i]) {
    c.chunks[i] = std::make_shared<std::string>(*c.chunks[i]);
    c.frozen[i] = 0;
  }
  return *c.chunks[i];
}

void copyOut(const Content& c, char* out, sqlite3_int64 n, sqlite3_int64 offset) {
  while (n > 0) {
    const size_t i = static_cast<size_t>(offset / kChunkSize);
    const size_t within = static_cast<size_t>(offset % kChunkSize);
    const size_t take = std::min(static_cast<size_t>(n), kChunkSize - within);
    std::memcpy(out, c.chunks[i]->data() + within, take);
    out += take;
    offset += static_cast<sqlite3_int64>(take);
    n -= static_cast<sqlite3_int64>(take);
  }
}

void copyIn(Content& c, const char* in, sqlite3_int64 n, sqlite3_int64 offset) {
  growTo(c, chunksFor(offset + n));
  while (n > 0) {
    const size_t i = static_cast<size_t>(offset / kChunkSize);
    const size_t within = static_cast<size_t>(offset % kChunkSize);
    const size_t take = std::min(static_cast<size_t>(n), kChunkSize - within);
    std::memcpy(writable(c, i).data() + within, in, take);
    in += take;
    offset += static_cast<sqlite3_int64>(take);
    n -= static_cast<sqlite3_int64>(take);
  }
  c.size = std::max(c.size, offset);
}

void truncateTo(Content& c, sqlite3_int64 size) {
  if (size >= c.size) {
    growTo(c, chunksFor(size));
  } else {
    const size_t keep = chunksFor(size);
    c.chunks.resize(keep);
    c.frozen.resize(keep);
    if (const size_t tail = static_cast<size_t>(size % kChunkSize); tail != 0) {
      std::string& last = writable(c, keep - 1);
      std::memset(last.data() + tail, 0, kChunkSize - tail);
    }
  }
  c.size = size;
}

// ---- File methods ----------------------------------------------------------------------

int fileClose(sqlite3_file* f) {
  delete reinterpret_cast<MemFile*>(f)->content;
  return SQLITE_OK;
}

int fileRead(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
  const Content& c = contentOf(f);
  const sqlite3_int64 available = offset >= c.size ? 0 : std::min<sqlite3_int64>(amount, c.size - offset);
  copyOut(c, static_cast<char*>(out), available, offset);
  if (available < amount) {
    std::memset(static_cast<char*>(out) + available, 0, static_cast<size_t>(amount - available));
    return SQLITE_IOERR_SHORT_READ;
  }
  return SQLITE_OK;
}

int fileWrite(sqlite3_file* f, const void* in, int amount, sqlite3_int64 offset) {
  Content& c = contentOf(f);
  try {
    const bool keepCounters =
        c.mainDb && c.size >= kHeaderSize && offset <= kChangeCounterAt && offset + amount >= kValidForAt + 4;
    char counter[4];
    char validFor[4];
    if (keepCounters) {
      copyOut(c, counter, 4, kChangeCounterAt);
      copyOut(c, validFor, 4, kValidForAt);
    }
    copyIn(c, static_cast<const char*>(in), amount, offset);
    if (keepCounters) {
      copyIn(c, counter, 4, kChangeCounterAt);
      copyIn(c, validFor, 4, kValidForAt);
    }
  } catch (const std::bad_alloc&) {
    return SQLITE_IOERR_NOMEM;
  }
  return SQLITE_OK;
}

int fileTruncate(sqlite3_file* f, sqlite3_int64 size) {
  try {
    truncateTo(contentOf(f), size);
  } catch (const std::bad_alloc&) {
    return SQLITE_IOERR_NOMEM;
  }
  return SQLITE_OK;
}

int fileSync(sqlite3_file*, int) { return SQLITE_OK; }

int fileSize(sqlite3_file* f, sqlite3_int64* size) {
  *size = contentOf(f).size;
  return SQLITE_OK;
}

// One connection per file and the lock held exclusively: locking has nothing to arbitrate.
int fileLock(sqlite3_file*, int) { return SQLITE_OK; }
int fileUnlock(sqlite3_file*, int) { return SQLITE_OK; }
int fileCheckReservedLock(sqlite3_file*, int* reserved) {
  *reserved = 0;
  return SQLITE_OK;
}

int fileControl(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }
int fileSectorSize(sqlite3_file*) { return 1024; }
int fileDeviceCharacteristics(sqlite3_file*) {
  return SQLITE_IOCAP_ATOMIC | SQLITE_IOCAP_POWERSAFE_OVERWRITE | SQLITE_IOCAP_SAFE_APPEND | SQLITE_IOCAP_SEQUENTIAL;
}

const sqlite3_io_methods kMethods = {
    1,  // no shared memory, no memory mapping
    fileClose,
    fileRead,
    fileWrite,
    fileTruncate,
    fileSync,
    fileSize,
    fileLock,
    fileUnlock,
    fileCheckReservedLock,
    fileControl,
    fileSectorSize,
    fileDeviceCharacteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// ---- The file system -------------------------------------------------------------------

// The bytes the main file of the connection being opened on this thread starts with.
thread_local const std::string_view* t_opening = nullptr;

sqlite3_vfs* base() { return sqlite3_vfs_find(nullptr); }

int vfsOpen(sqlite3_vfs*, sqlite3_filename, sqlite3_file* f, int flags, int* outFlags) {
  auto* file = reinterpret_cast<MemFile*>(f);
  file->base.pMethods = nullptr;
  try {
    auto content = std::make_unique<Content>();
    content->mainDb = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    if (content->mainDb && t_opening) {
      copyIn(*content, t_opening->data(), static_cast<sqlite3_int64>(t_opening->size()), 0);
      t_opening = nullptr;
    }
    file->content = content.release();
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
  file->base.pMethods = &kMethods;
  if (outFlags) *outFlags = flags;
  return SQLITE_OK;
}

// Files live only while open: nothing is ever left to find or delete by name.
int vfsDelete(sqlite3_vfs*, const char*, int) { return SQLITE_OK; }
int vfsAccess(sqlite3_vfs*, const char*, int, int* result) {
  *result = 0;
  return SQLITE_OK;
}
int vfsFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  std::snprintf(out, static_cast<size_t>(size), "%s", name);
  return SQLITE_OK;
}
void* vfsDlOpen(sqlite3_vfs*, const char*) { return nullptr; }
void vfsDlError(sqlite3_vfs*, int size, char* out) { std::snprintf(out, static_cast<size_t>(size), "no extensions"); }
void (*vfsDlSym(sqlite3_vfs*, void*, const char*))(void) { return nullptr; }
void vfsDlClose(sqlite3_vfs*, void*) {}
int vfsRandomness(sqlite3_vfs*, int size, char* out) { return base()->xRandomness(base(), size, out); }
int vfsSleep(sqlite3_vfs*, int micros) { return base()->xSleep(base(), micros); }
int vfsCurrentTime(sqlite3_vfs*, double* now) { return base()->xCurrentTime(base(), now); }
int vfsGetLastError(sqlite3_vfs*, int, char*) { return 0; }
int vfsCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* now) { return base()->xCurrentTimeInt64(base(), now); }

sqlite3_vfs g_vfs = {
    2,
    static_cast<int>(sizeof(MemFile)),
    512,
    nullptr,
    kVfsName,
    nullptr,
    vfsOpen,
    vfsDelete,
    vfsAccess,
    vfsFullPathname,
    vfsDlOpen,
    vfsDlError,
    vfsDlSym,
    vfsDlClose,
    vfsRandomness,
    vfsSleep,
    vfsCurrentTime,
    vfsGetLastError,
    vfsCurrentTimeInt64,
    nullptr,
    nullptr,
    nullptr,
};

void registerOnce() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_vfs_register(&g_vfs, 0); });
}

Content* mainContent(sqlite3* db) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
      file->pMethods != &kMethods) {
    return nullptr;
  }
  return reinterpret_cast<MemFile*>(file)->content;
}

bool run(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

}  // namespace

Result<sqlite3*> open(std::string_view bytes) {
  registerOnce();
  static std::atomic<uint64_t> opened{0};
  const std::string name = "/corvena-pages-" + std::to_string(++opened);
  sqlite3* db = nullptr;
  t_opening = &bytes;
  // No per-connection mutex: every use of a connection happens under the core lock.
  const int rc =
      sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, kVfsName);
  const bool taken = t_opening == nullptr;
  t_opening = nullptr;
  auto failed = [&db](std::string message) -> Result<sqlite3*> {
    sqlite3_close(db);
    return Err(std::move(message));
  };
  if (rc != SQLITE_OK) return failed(db ? sqlite3_errmsg(db) : "no se pudo abrir la base en memoria");
  if (!taken && !bytes.empty()) return failed("no se pudo abrir la base en memoria");
  if (!bytes.empty() && !run(db, "SELECT count(*) FROM sqlite_schema")) return failed(sqlite3_errmsg(db));
  if (!run(db, "PRAGMA locking_mode = EXCLUSIVE; PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF")) {
    return failed(sqlite3_errmsg(db));
  }
  return db;
}

std::optional<DbImage> snapshot(sqlite3* db) {
  Content* c = mainContent(db);
  if (!c) return std::nullopt;
  std::fill(c->frozen.begin(), c->frozen.end(), 1);
  return DbImage(std::vector<DbImage::Piece>(c->chunks.begin(), c->chunks.end()), static_cast<size_t>(c->size));
}

}  // namespace corvena::db::pages
