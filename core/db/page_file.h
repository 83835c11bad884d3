// Internal to the database layer: the live database's file, held in memory by a small SQLite
// file system of our own as fixed-size chunks behind shared pointers. A snapshot of the file is
// the list of chunk pointers (no bytes copied); the next write to a chunk a snapshot holds copies
// that chunk first, so a snapshot never changes. The connection keeps its rollback journal in
// memory and its lock exclusive; temporary files of the connection are held in memory too.
// Not a public header of the module.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/common/result.h"
#include "core/db/db_image.h"

namespace corvena::db::pages {

// Bytes per chunk of the in-memory file.
inline constexpr size_t kChunkSize = 16 * 1024;

// A connection on a new in-memory file holding `bytes` (an empty file when there are none).
// Bytes that are not a database give an error text (checked by reading the schema).
Result<sqlite3*> open(std::string_view bytes);
// The current content of the connection's main file as a snapshot; nothing when the connection
// is not on an in-memory file of this kind. REQUIRES: the caller owns the connection (the core
// lock for the live database).
std::optional<DbImage> snapshot(sqlite3* db);

}  // namespace corvena::db::pages
