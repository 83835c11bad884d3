/*
 * Wraps the SQLite C API so that failing calls surface as DbError carrying SQLite's own text. A
 * Stmt is prepared, bound, stepped and read by column; rows() runs that whole path and gives back
 * JSON values. Savepoint brackets a group of writes and undoes them on destruction unless commit()
 * has succeeded. The remaining functions open, copy out and close whole databases, where ownership
 * of handles and buffers passes between this code and SQLite.
 */
#include "core/db/sqlite_util.h"

#include <atomic>
#include <cstring>

#include "core/db/page_file.h"

namespace corvena::db::sql {

// The text comes from the connection's latest error, so call this before another SQLite call on
// the same connection replaces it. Context "bind" gives "bind: " and then the message; a null
// handle gives "sqlite".
void fail(sqlite3* db, const std::string& context) {
  std::string message = db ? sqlite3_errmsg(db) : "sqlite";
  throw DbError(context.empty() ? message : context + ": " + message);
}

Stmt::Stmt(sqlite3* db, std::string_view sql) : db_(db) {
  // The length is passed, so the view needs no terminating zero. The null tail pointer means text
  // after the first statement is ignored. If this throws, the destructor does not run, but a
  // failed prepare leaves no statement to finalise.
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
    fail(db);
  }
}

Stmt::~Stmt() { sqlite3_finalize(stmt_); }

// Returns from the enclosing method, so it has to be its last statement; returning *this is what
// lets binds be chained.
#define CHECK_BIND(expr)                        \
  do {                                          \
    if ((expr) != SQLITE_OK) fail(db_, "bind"); \
    return *this;                               \
  } while (0)

Stmt& Stmt::bindNull(int i) { CHECK_BIND(sqlite3_bind_null(stmt_, i)); }
Stmt& Stmt::bind(int i, int64_t v) { CHECK_BIND(sqlite3_bind_int64(stmt_, i, v)); }
Stmt& Stmt::bind(int i, double v) { CHECK_BIND(sqlite3_bind_double(stmt_, i, v)); }
Stmt& Stmt::bind(int i, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the view may die before
  // step(). A view whose data pointer is null binds NULL, not empty text.
  CHECK_BIND(sqlite3_bind_text64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Stmt& Stmt::bindBlob(int i, std::string_view v) {
  CHECK_BIND(sqlite3_bind_blob64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT));
}
Stmt& Stmt::bindValue(int i, sqlite3_value* v) { CHECK_BIND(sqlite3_bind_value(stmt_, i, v)); }
#undef CHECK_BIND

Stmt& Stmt::bind(int i, const std::optional<std::string>& v) { return v ? bind(i, *v) : bindNull(i); }
Stmt& Stmt::bind(int i, const std::optional<double>& v) { return v ? bind(i, *v) : bindNull(i); }
Stmt& Stmt::bind(int i, const std::optional<bool>& v) {
  return v ? bind(i, static_cast<int64_t>(*v ? 1 : 0)) : bindNull(i);
}

Stmt& Stmt::bindJson(int i, const Json& v) {
  if (v.is_null()) return bindNull(i);
  if (v.is_boolean()) return bind(i, static_cast<int64_t>(v.get<bool>() ? 1 : 0));
  if (v.is_number_integer()) return bind(i, v.get<int64_t>());
  if (v.is_number_unsigned()) return bind(i, static_cast<int64_t>(v.get<uint64_t>()));
  if (v.is_number_float()) return bind(i, v.get<double>());
  if (v.is_string()) return bind(i, v.get_ref<const std::string&>());
  // Arrays and objects are stored as their JSON text; json() later returns that text as a string,
  // not parsed again.
  return bind(i, v.dump());
}

// Any result other than a row or completion throws, a busy database included.
bool Stmt::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_);
}

void Stmt::run() {
  while (step()) {
  }
}

void Stmt::reset() {
  sqlite3_reset(stmt_);
  // sqlite3_reset alone keeps the old bindings. Clearing them makes a parameter not bound again
  // NULL instead of the previous row's value.
  sqlite3_clear_bindings(stmt_);
}

int Stmt::columns() const { return sqlite3_column_count(stmt_); }
std::string Stmt::columnName(int c) const { return sqlite3_column_name(stmt_, c); }
bool Stmt::isNull(int c) const { return sqlite3_column_type(stmt_, c) == SQLITE_NULL; }
int64_t Stmt::int64(int c) const { return sqlite3_column_int64(stmt_, c); }
double Stmt::real(int c) const { return sqlite3_column_double(stmt_, c); }

std::string Stmt::text(int c) const {
  // Blobs are read without text conversion, and by length, so embedded zero bytes survive.
  if (sqlite3_column_type(stmt_, c) == SQLITE_BLOB) {
    const void* p = sqlite3_column_blob(stmt_, c);
    int n = sqlite3_column_bytes(stmt_, c);
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
  }
  const unsigned char* p = sqlite3_column_text(stmt_, c);
  // Ask for the size only after the text: the conversion sets it, so an integer 42 measures 2
  // bytes here.
  int n = sqlite3_column_bytes(stmt_, c);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

std::optional<std::string> Stmt::optText(int c) const {
  if (isNull(c)) return std::nullopt;
  return text(c);
}
std::optional<double> Stmt::optReal(int c) const {
  if (isNull(c)) return std::nullopt;
  return real(c);
}
std::optional<bool> Stmt::optBool(int c) const {
  if (isNull(c)) return std::nullopt;
  // Only a stored 1 is true; 2 reads as false.
  return int64(c) == 1;
}

Json Stmt::json(int c) const {
  switch (sqlite3_column_type(stmt_, c)) {
    case SQLITE_NULL:
      return nullptr;
    case SQLITE_INTEGER:
      return int64(c);
    case SQLITE_FLOAT:
      return real(c);
    default:
      return text(c);
  }
}

// The value belongs to the statement: use it, for instance in bindValue, before this statement is
// stepped, reset or finalised.
sqlite3_value* Stmt::value(int c) const { return sqlite3_column_value(stmt_, c); }

void exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  // Execution stops at the first failing statement; earlier ones stay applied unless an enclosing
  // transaction or savepoint undoes them.
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string message = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    throw DbError(message);
  }
}

bool tryExec(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::vector<Row> rows(sqlite3* db, const std::string& sql, const std::vector<Json>& params) {
  Stmt st(db, sql);
  // params[0] goes to parameter 1.
  for (size_t i = 0; i < params.size(); ++i) st.bindJson(static_cast<int>(i) + 1, params[i]);
  std::vector<Row> out;
  const int n = st.columns();
  while (st.step()) {
    Row row;
    for (int c = 0; c < n; ++c) row[st.columnName(c)] = st.json(c);
    out.push_back(std::move(row));
  }
  return out;
}

namespace {
int g_savepoint_counter = 0;
std::atomic<uint64_t> g_rollbacks{0};  // foreign databases may roll back off the core lock
}  // namespace

uint64_t rollbackCount() { return g_rollbacks; }

// The counter gives nested savepoints different names, so each ROLLBACK TO or RELEASE addresses
// its own level.
Savepoint::Savepoint(sqlite3* db) : db_(db), name_("corvena_sp" + std::to_string(++g_savepoint_counter)) {
  exec(db_, "SAVEPOINT " + name_);
}

Savepoint::~Savepoint() {
  if (done_) return;
  ++g_rollbacks;
  // ROLLBACK TO undoes the changes but leaves the savepoint open; the RELEASE after it closes it.
  // tryExec is used because a destructor may run while another exception is unwinding.
  tryExec(db_, "ROLLBACK TO " + name_);
  tryExec(db_, "RELEASE " + name_);
}

void Savepoint::commit() {
  exec(db_, "RELEASE " + name_);
  // Set only after RELEASE succeeds: if it throws, the destructor still rolls back.
  done_ = true;
}

std::string quoteIdent(std::string_view name) {
  std::string out = "\"";
  for (char ch : name) {
    // The name a"b comes out as "a""b".
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + "\"";
}

sqlite3* openEmpty() {
  sqlite3* db = nullptr;
  // No per-connection mutex: every use of a connection happens under the core lock.
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    // A failed open can still return a handle, which holds the message and must be closed; the
    // text is copied first.
    std::string message = db ? sqlite3_errmsg(db) : "no se pudo abrir la base en memoria";
    sqlite3_close(db);
    throw DbError(message);
  }
  return db;
}

Result<sqlite3*> openFromBytes(std::string_view bytes) {
  if (bytes.empty()) return Err("la base está vacía");
  sqlite3* db = openEmpty();
  // SQLite's own allocator is required: the flags below let SQLite grow this buffer and free it on
  // close.
  auto* buffer = static_cast<unsigned char*>(sqlite3_malloc64(bytes.size()));
  if (!buffer) {
    sqlite3_close(db);
    return Err("sin memoria para abrir la base");
  }
  std::memcpy(buffer, bytes.data(), bytes.size());
  int rc = sqlite3_deserialize(db, "main", buffer, static_cast<sqlite3_int64>(bytes.size()),
                               static_cast<sqlite3_int64>(bytes.size()),
                               SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE);
  // With FREEONCLOSE, SQLite frees the buffer even when deserialising fails, so freeing it here
  // would be a double free.
  if (rc != SQLITE_OK) {
    std::string message = sqlite3_errmsg(db);
    sqlite3_close(db);
    return Err(message);
  }
  // Deserialising does not validate the bytes, so a malformed image shows up only at a first read
  // such as this one.
  if (!tryExec(db, "SELECT count(*) FROM sqlite_schema")) {
    std::string message = sqlite3_errmsg(db);
    sqlite3_close(db);
    return Err(message);
  }
  return db;
}

std::string serializeHandle(sqlite3* db) {
  if (auto image = pages::snapshot(db)) return image->bytes();
  sqlite3_int64 size = 0;
  // NOCOPY yields SQLite's own memory, or null when the database is not held in one contiguous
  // piece. That memory is copied here and must not be freed.
  if (unsigned char* shared = sqlite3_serialize(db, "main", &size, SQLITE_SERIALIZE_NOCOPY)) {
    return std::string(reinterpret_cast<const char*>(shared), static_cast<size_t>(size));
  }
  unsigned char* copy = sqlite3_serialize(db, "main", &size, 0);
  if (!copy) {
    // A null result with size 0 counts as an empty database; with another size it is an error.
    if (size == 0) return std::string();
    fail(db, "serialize");
  }
  std::string out(reinterpret_cast<const char*>(copy), static_cast<size_t>(size));
  sqlite3_free(copy);
  return out;
}

DbImage imageOf(sqlite3* db) {
  if (auto image = pages::snapshot(db)) return std::move(*image);
  return DbImage(serializeHandle(db));
}

void close(sqlite3* db) {
  // With statements still unfinalised, close_v2 defers the release until the last one goes, where
  // sqlite3_close would refuse.
  if (db) sqlite3_close_v2(db);
}

bool tableExists(sqlite3* db, const std::string& table) {
  // Views do not count, and the comparison is case-sensitive, although SQLite itself resolves
  // table names regardless of case.
  Stmt st(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?");
  st.bind(1, table);
  return st.step();
}

std::vector<std::string> tableColumns(sqlite3* db, const std::string& table) {
  Stmt st(db, "SELECT name FROM pragma_table_info(?)");
  st.bind(1, table);
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.text(0));
  return out;
}

}  // namespace corvena::db::sql
