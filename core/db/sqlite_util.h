// Internal to the database layer: a thin RAII layer over the SQLite C API (prepared
// statements, typed binding, savepoints, serialise / open-from-bytes). Failures throw DbError
// with SQLite's message. Not a public header of the module.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.h"
#include "core/db/db.h"
#include "core/db/db_image.h"

namespace corvena::db::sql {

[[noreturn]] void fail(sqlite3* db, const std::string& context = {});

// One prepared statement; finalised when it goes. Bind indexes are 1-based.
class Stmt {
 public:
  Stmt(sqlite3* db, std::string_view sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& bindNull(int i);
  Stmt& bind(int i, int64_t v);
  Stmt& bind(int i, double v);
  Stmt& bind(int i, std::string_view v);  // text
  Stmt& bind(int i, const char* v) { return bind(i, std::string_view(v)); }
  Stmt& bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
  Stmt& bindBlob(int i, std::string_view v);
  Stmt& bind(int i, const std::optional<std::string>& v);
  Stmt& bind(int i, const std::optional<double>& v);
  Stmt& bind(int i, const std::optional<bool>& v);  // 1/0, absent as NULL
  Stmt& bindJson(int i, const Json& v);
  Stmt& bindValue(int i, sqlite3_value* v);

  // Steps once: true when a row is available.
  bool step();
  // Steps to completion (statements without result rows).
  void run();
  void reset();

  int columns() const;
  std::string columnName(int c) const;
  bool isNull(int c) const;
  int64_t int64(int c) const;
  double real(int c) const;
  std::string text(int c) const;  // also blobs, as raw bytes
  std::optional<std::string> optText(int c) const;
  std::optional<double> optReal(int c) const;
  std::optional<bool> optBool(int c) const;
  Json json(int c) const;
  sqlite3_value* value(int c) const;
  sqlite3_stmt* raw() const { return stmt_; }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Runs one or more statements without parameters.
void exec(sqlite3* db, const std::string& sql);
// Same, but reports failure instead of throwing (guarded statements).
bool tryExec(sqlite3* db, const std::string& sql);

std::vector<Row> rows(sqlite3* db, const std::string& sql, const std::vector<Json>& params = {});

// How many savepoints have been rolled back since the process began (on any database).
uint64_t rollbackCount();

// A savepoint that rolls back unless committed; nests inside an open transaction or savepoint.
class Savepoint {
 public:
  explicit Savepoint(sqlite3* db);
  ~Savepoint();
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  void commit();

 private:
  sqlite3* db_;
  std::string name_;
  bool done_ = false;
};

// "name" with embedded quotes doubled: an identifier that cannot change the statement.
std::string quoteIdent(std::string_view name);

// An empty in-memory database, or one opened from a serialised image (copied). The image is
// checked by reading its schema; an unreadable image gives an error text.
sqlite3* openEmpty();
Result<sqlite3*> openFromBytes(std::string_view bytes);
std::string serializeHandle(sqlite3* db);
// The database as an image: a snapshot for a connection on an in-memory page file
// (core/db/page_file.h), else the serialised bytes as one piece.
DbImage imageOf(sqlite3* db);
void close(sqlite3* db);

bool tableExists(sqlite3* db, const std::string& table);
std::vector<std::string> tableColumns(sqlite3* db, const std::string& table);

}  // namespace corvena::db::sql
