// The live database's lifecycle (start-up, close), the persist rule and write batches, and
// the primitives every operation is built on.
#include <map>
#include <utility>

#include "core/common/core_env.h"
#include "core/common/core_lock.h"
#include "core/common/log.h"
#include "core/db/live.h"
#include "core/db/page_file.h"

namespace corvena::db {
namespace {

struct State {
  sqlite3* db = nullptr;  // set while opening and once open
  bool open = false;      // initDb succeeded
  std::shared_ptr<ByteStore> store;
  int batchDepth = 0;
  bool saveRequested = false;
  std::function<void()> writeHook;
  bool transactionsOnly = false;  // the write being told of changed only the transactions table
  std::map<int, std::function<void()>> listeners;
  int nextListener = 0;
  uint64_t epoch = 0;  // moves on with every write, open and close (see live::DataVersion)
};

State& state() { return coreEnv().database.get<State>(); }

// Hands the complete image to the store and tells every listener. REQUIRES: a database and a store.
// The image is a snapshot of the in-memory file: taking it copies no bytes, and the writes that
// follow copy only the chunks they touch.
void saveNow() {
  State& s = state();
  s.store->saveImage(sql::imageOf(s.db));
  std::vector<std::function<void()>> listeners;
  for (const auto& [id, fn] : s.listeners) listeners.push_back(fn);
  for (const auto& fn : listeners) fn();
}

// persist() for start-up, before the database counts as open.
void persistOpening() {
  State& s = state();
  if (s.batchDepth > 0) {
    s.saveRequested = true;
    return;
  }
  saveNow();
}

Status failOpening(Error error) {
  State& s = state();
  sql::close(s.db);
  s.db = nullptr;
  s.open = false;
  return error;
}

}  // namespace

namespace live {

sqlite3* handle() {
  requireCoreLock("la base de datos");
  State& s = state();
  if (!s.open || !s.db) throw DbError(kNotInitialised);
  return s.db;
}

void wrote() {
  ++state().epoch;
  if (state().writeHook) state().writeHook();
}

void wroteTransactionsOnly() {
  State& s = state();
  s.transactionsOnly = true;
  try {
    wrote();
  } catch (...) {
    s.transactionsOnly = false;
    throw;
  }
  s.transactionsOnly = false;
}

void wroteAndPersist() {
  wrote();
  persist();
}

DataVersion dataVersion() {
  sqlite3* db = handle();
  return DataVersion{state().epoch, sqlite3_total_changes64(db), sql::rollbackCount()};
}

}  // namespace live

Status initDb(std::shared_ptr<ByteStore> store) {
  closeDb();
  State& s = state();
  if (!store) return Err(kNotInitialised);
  s.store = std::move(store);
  ++s.epoch;
  try {
    auto loaded = s.store->load();
    if (!loaded) return failOpening(loaded.error());
    if (loaded->has_value() && !(*loaded)->empty()) {
      auto opened = pages::open(**loaded);
      if (!opened) return failOpening(Err("[db] la base guardada no se puede abrir: " + opened.message()));
      s.db = *opened;
      // The database holds its own copy: the loaded bytes go before the start's save makes
      // another image, so that a start holds two copies at most, not three.
      loaded->reset();
      if (schema::preVersioningRename(s.db)) {
        persistOpening();
        logLine("[db] migrado esquema portfolios → wallets");
      }
      bool migrated = false;
      if (auto st = schema::migrate(s.db, *s.store, migrated); !st) return failOpening(st.error());
      schema::applyBaseSchema(s.db);
      // The save after the migrations and the save of every start are one and the same image.
      persistOpening();
      logLine("[db] " + s.store->name() + " cargado");
    } else {
      auto opened = pages::open({});
      if (!opened) return failOpening(opened.error());
      s.db = *opened;
      schema::applyBaseSchema(s.db);
      schema::stampVersion(s.db, kSchemaVersion);
      persistOpening();
      logLine("[db] " + s.store->name() + " creado (vacío, versión " + std::to_string(kSchemaVersion) + ")");
    }
  } catch (const std::exception& e) {
    return failOpening(Err(e.what()));
  }
  s.open = true;
  live::wrote();
  return Status::Ok();
}

bool isOpen() { return state().open; }

void closeDb() {
  State& s = state();
  ++s.epoch;
  live::dropReadMemos();
  sql::close(s.db);
  s.db = nullptr;
  bool wasOpen = s.open;
  s.open = false;
  s.store.reset();
  s.batchDepth = 0;
  s.saveRequested = false;
  if (wasOpen) live::wrote();
}

std::shared_ptr<ByteStore> currentStore() { return state().store; }

void setWriteHook(std::function<void()> hook) { state().writeHook = std::move(hook); }

bool lastWriteOnlyTransactions() { return state().transactionsOnly; }

std::vector<Row> queryRows(const std::string& sql, const std::vector<Json>& params) {
  return sql::rows(live::handle(), sql, params);
}

void runStatement(const std::string& sql, const std::vector<Json>& params) {
  sql::Stmt st(live::handle(), sql);
  for (size_t i = 0; i < params.size(); ++i) st.bindJson(static_cast<int>(i) + 1, params[i]);
  st.run();
  live::wrote();
}

double queryScalar(const std::string& sql) {
  sql::Stmt st(live::handle(), sql);
  return st.step() ? st.real(0) : 0;
}

void persist() {
  live::handle();
  persistOpening();
}

void batchWrites(const std::function<void()>& work) {
  requireCoreLock("batchWrites");
  WriteBatchMark mark;  // a batch never spans a network wait (waitUnlocked checks it)
  State& s = state();
  ++s.batchDepth;
  auto finish = [&s] {
    if (--s.batchDepth == 0 && s.saveRequested) {
      s.saveRequested = false;
      if (s.open) saveNow();
    }
  };
  try {
    work();
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

void writeTogether(const std::function<void()>& work) {
  batchWrites([&] { live::atomically(work); });
}

std::function<void()> onPersist(std::function<void()> listener) {
  State& s = state();
  int id = s.nextListener++;
  s.listeners[id] = std::move(listener);
  return [id] { state().listeners.erase(id); };
}

Result<std::optional<std::string>> backupDatabase(const std::string& suffix) {
  State& s = state();
  if (!s.store) return Err(kNotInitialised);
  return s.store->backup(suffix);
}

std::string serialize() { return sql::serializeHandle(live::handle()); }

DbImage snapshot() { return sql::imageOf(live::handle()); }

// ---- Foreign databases ---------------------------------------------------------------------

ForeignDb::~ForeignDb() { sql::close(static_cast<sqlite3*>(handle_)); }

ForeignDb::ForeignDb(ForeignDb&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

std::vector<Row> ForeignDb::query(const std::string& sql, const std::vector<Json>& params) const {
  return sql::rows(static_cast<sqlite3*>(handle_), sql, params);
}

void ForeignDb::exec(const std::string& sql) const { sql::exec(static_cast<sqlite3*>(handle_), sql); }

std::string ForeignDb::serialize() const { return sql::serializeHandle(static_cast<sqlite3*>(handle_)); }

Result<ForeignDb> openForeignDatabase(const std::string& bytes) {
  if (!state().store) return Err(kNotInitialised);
  auto opened = sql::openFromBytes(bytes);
  if (!opened) return Err(opened.message(), "invalid");
  return ForeignDb(*opened);
}

}  // namespace corvena::db
