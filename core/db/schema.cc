// The base schema, the schema version row and the rename of databases older than versioning.
#include <string>

#include "core/common/clock.h"
#include "core/common/log.h"
#include "core/db/live.h"

namespace corvena::db::schema {
namespace {

// Every column or table a migration adds is here too: a new database is created from this
// text and stamped with the last version without running any migration.
constexpr const char* kBaseSchema = R"sql(
CREATE TABLE IF NOT EXISTS schema_version (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  version INTEGER NOT NULL,
  applied_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS wallets (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  currency TEXT NOT NULL DEFAULT 'EUR',
  color TEXT NOT NULL DEFAULT '#0078D4',
  icon_type TEXT NOT NULL DEFAULT 'acciones',
  created_at TEXT NOT NULL,
  user_id TEXT,
  owner TEXT,
  cash INTEGER
);
CREATE TABLE IF NOT EXISTS transactions (
  id TEXT PRIMARY KEY,
  wallet_id TEXT NOT NULL,
  date TEXT NOT NULL,
  type TEXT NOT NULL,
  ticker TEXT NOT NULL,
  qty REAL NOT NULL,
  price REAL NOT NULL,
  commission REAL NOT NULL DEFAULT 0,
  total REAL NOT NULL,
  withholding REAL,
  notes TEXT,
  locked_until TEXT,
  transfer_id TEXT
);
CREATE TABLE IF NOT EXISTS asset_settings (
  wallet_id TEXT NOT NULL,
  ticker TEXT NOT NULL,
  color TEXT,
  letter TEXT,
  alias TEXT,
  sector TEXT,
  transferable INTEGER,
  manual_price INTEGER,
  logo TEXT,
  PRIMARY KEY (wallet_id, ticker)
);
CREATE TABLE IF NOT EXISTS price_history (
  ticker TEXT NOT NULL,
  date TEXT NOT NULL,
  close REAL NOT NULL,
  adj_close REAL,
  PRIMARY KEY (ticker, date)
);
CREATE TABLE IF NOT EXISTS asset_names (
  ticker TEXT PRIMARY KEY,
  name TEXT,
  type TEXT,
  type_auto TEXT
);
CREATE TABLE IF NOT EXISTS sector_weights (
  ticker TEXT NOT NULL,
  sector TEXT NOT NULL,
  weight REAL NOT NULL,
  PRIMARY KEY (ticker, sector)
);
CREATE TABLE IF NOT EXISTS sector_fetch_log (
  ticker TEXT PRIMARY KEY,
  fetched_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS watchlist (
  ticker TEXT PRIMARY KEY,
  added_at TEXT NOT NULL,
  notes TEXT,
  label TEXT,
  since TEXT,
  base_price REAL,
  currency TEXT,
  letter TEXT,
  color TEXT,
  logo TEXT
);
CREATE TABLE IF NOT EXISTS benchmark_indices (
  ticker TEXT PRIMARY KEY,
  label TEXT,
  added_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS users (
  username TEXT PRIMARY KEY,
  pass_hash TEXT NOT NULL,
  salt TEXT NOT NULL,
  created_at TEXT NOT NULL,
  display_name TEXT,
  email TEXT
);
CREATE TABLE IF NOT EXISTS reports (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  message TEXT NOT NULL,
  context TEXT,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS user_settings (
  user_id TEXT NOT NULL,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (user_id, key)
);
CREATE TABLE IF NOT EXISTS asset_logos (
  ticker TEXT PRIMARY KEY,
  content_type TEXT,
  data BLOB,
  fetched_at TEXT NOT NULL,
  path TEXT
);
CREATE TABLE IF NOT EXISTS inflation_rates (
  country TEXT NOT NULL,
  year INTEGER NOT NULL,
  rate REAL NOT NULL,
  PRIMARY KEY (country, year)
);
)sql";

// Same table as in the base schema, kept apart so that the version can be read before the other
// tables exist. The two definitions must match, since IF NOT EXISTS keeps whichever was created
// first.
constexpr const char* kSchemaVersionTable = R"sql(
CREATE TABLE IF NOT EXISTS schema_version (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  version INTEGER NOT NULL,
  applied_at TEXT NOT NULL
);
)sql";

}  // namespace

// Running it again changes nothing. A table that already exists is left as it is, even when it
// lacks columns listed above, so this text alone does not bring an older database up to date.
void applyBaseSchema(sqlite3* db) { sql::exec(db, kBaseSchema); }

// The table holds at most one row, because the CHECK allows only id 1. Stamping 7 over 3 therefore
// overwrites the 3 and its time and keeps no trail. The table must exist already, through
// applyBaseSchema or readVersion.
void stampVersion(sqlite3* db, int version) {
  sql::Stmt st(db,
               "INSERT INTO schema_version (id, version, applied_at) VALUES (1, ?, ?) "
               "ON CONFLICT(id) DO UPDATE SET version = excluded.version, applied_at = excluded.applied_at");
  st.bind(1, static_cast<int64_t>(version)).bind(2, nowIso()).run();
}

// Gives 0 for a database that was never stamped. It creates the version table when absent, so the
// query cannot fail for want of it, which also means that this read needs a writable connection.
int readVersion(sqlite3* db) {
  sql::exec(db, kSchemaVersionTable);
  sql::Stmt st(db, "SELECT version FROM schema_version WHERE id = 1");
  return st.step() ? static_cast<int>(st.int64(0)) : 0;
}

// Must run before applyBaseSchema on an old database: that would create an empty `wallets`, and
// SQLite refuses to rename a table to a name already in use. The result says that `portfolios` was
// found, not that each rename worked.
bool preVersioningRename(sqlite3* db) {
  if (!sql::tableExists(db, "portfolios")) return false;
  // Once this succeeds `portfolios` is gone, so a later call stops at the check above and returns
  // false.
  sql::tryExec(db, "ALTER TABLE portfolios RENAME TO wallets");
  // The column renames are separate statements whose outcomes are not looked at here, so the
  // return value is the same whichever of them applied.
  sql::tryExec(db, "ALTER TABLE transactions RENAME COLUMN portfolio_id TO wallet_id");
  sql::tryExec(db, "ALTER TABLE asset_overrides RENAME COLUMN portfolio_id TO wallet_id");
  return true;
}

}  // namespace corvena::db::schema
