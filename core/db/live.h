// Internal to the database layer: access to the live database for the operation files, and
// the two things every writing operation does afterwards (drop the engine's read caches,
// persist). Not a public header of the module.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "core/common/result.h"
#include "core/db/byte_store.h"
#include "core/db/sqlite_util.h"

namespace corvena::db::live {

// The open live database. Throws DbError(kNotInitialised) unless initDb has succeeded.
sqlite3* handle();
// Calls the write hook (after any statement that wrote).
void wrote();
// wrote() for a write that changed only the transactions table, which no price, ticker name or
// ticker type read depends on (db::lastWriteOnlyTransactions() tells the hook).
void wroteTransactionsOnly();
// wrote(), then persist().
void wroteAndPersist();

// Names one state of the live database's content: it moves on with every write statement
// (wrote()), every savepoint rolled back, every open and close, and every row SQLite itself
// counts as changed, so a read memo taken at one version is the table as long as the version
// stays. REQUIRES: the database is open.
struct DataVersion {
  uint64_t epoch = 0;
  int64_t changes = 0;
  uint64_t rollbacks = 0;
  bool operator==(const DataVersion&) const = default;
};
DataVersion dataVersion();
// Forgets the decoded rows kept by the table reads (the database closes).
void dropReadMemos();

// The ticker in upper case (tickers are ASCII codes).
inline std::string upper(std::string s) {
  for (char& ch : s) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return s;
}

// Runs fn inside one savepoint of the live database: either all of its statements stay or
// none do. Nests inside an open transaction.
template <class Fn>
void atomically(Fn&& fn) {
  sql::Savepoint sp(handle());
  fn();
  sp.commit();
}

}  // namespace corvena::db::live

namespace corvena::db::schema {

// Creates every table that does not exist yet (CREATE TABLE IF NOT EXISTS, in schema order).
void applyBaseSchema(sqlite3* db);
// Stamps `version` into row 1 of schema_version.
void stampVersion(sqlite3* db, int version);
// The version of row 1 (creating schema_version when missing); 0 when there is no row.
int readVersion(sqlite3* db);
// Renames the tables and columns of databases older than versioning; true when it ran.
bool preVersioningRename(sqlite3* db);
// Backs up through the store and applies every pending migration, each in its own transaction.
// `migrated` tells whether any ran. An error stops start-up.
Status migrate(sqlite3* db, ByteStore& store, bool& migrated);

}  // namespace corvena::db::schema
