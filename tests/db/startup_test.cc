// Opening the live database: new stores, current databases, older versions through the
// migrations, databases older than versioning, and the failures that stop start-up.
#include <gtest/gtest.h>

#include "core/common/log.h"
#include "db_fixture.h"

namespace corvena {
namespace {

using testing_db::DbTest;
using testing_db::imageFromSql;

// Cuts each matching line just before " aplicada", so "[db] migración 12 aplicada — informes…"
// becomes "[db] migración 12". Tests can then compare which migrations finished, and in what
// order, without depending on their descriptions. The failure text "[db] la migración 3 …" has
// another prefix and is not picked up.
std::vector<std::string> migrationLines(const LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& l : log.lines()) {
    if (l.starts_with("[db] migración ")) out.push_back(l.substr(0, l.find(" aplicada")));
  }
  return out;
}

// Returns a set, so creation order does not matter to the comparisons. Any table in the file
// counts, including one SQLite adds itself, such as the sequence table that an AUTOINCREMENT
// column brings.
std::set<std::string> tableNames() {
  std::set<std::string> out;
  for (auto& r : db::queryRows("SELECT name FROM sqlite_schema WHERE type = 'table'")) out.insert(r["name"]);
  return out;
}

// Counts just the two named transaction indexes, so the result is 0, 1 or 2. The automatic indexes
// SQLite builds for text and composite primary keys have other names and stay out of it.
int indexCount() {
  return static_cast<int>(db::queryScalar(
      "SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name IN ('idx_tx_wallet', 'idx_tx_ticker')"));
}

int storedVersion() { return static_cast<int>(db::queryScalar("SELECT version FROM schema_version WHERE id = 1")); }

// A database as it was at version 9: no cash column, no withholding column, no reports table.
const char* kVersion9 = R"sql(
CREATE TABLE schema_version (id INTEGER PRIMARY KEY CHECK (id = 1), version INTEGER NOT NULL, applied_at TEXT NOT NULL);
INSERT INTO schema_version VALUES (1, 9, '2023-01-01T00:00:00.000Z');
CREATE TABLE wallets (id TEXT PRIMARY KEY, name TEXT NOT NULL, currency TEXT NOT NULL DEFAULT 'EUR',
  color TEXT NOT NULL DEFAULT '#0078D4', icon_type TEXT NOT NULL DEFAULT 'acciones', created_at TEXT NOT NULL,
  user_id TEXT, owner TEXT);
CREATE TABLE transactions (id TEXT PRIMARY KEY, wallet_id TEXT NOT NULL, date TEXT NOT NULL, type TEXT NOT NULL,
  ticker TEXT NOT NULL, qty REAL NOT NULL, price REAL NOT NULL, commission REAL NOT NULL DEFAULT 0,
  total REAL NOT NULL, notes TEXT, locked_until TEXT, transfer_id TEXT);
CREATE INDEX idx_tx_wallet ON transactions (wallet_id);
CREATE INDEX idx_tx_ticker ON transactions (ticker);
CREATE TABLE asset_settings (wallet_id TEXT NOT NULL, ticker TEXT NOT NULL, color TEXT, letter TEXT, alias TEXT,
  sector TEXT, transferable INTEGER, manual_price INTEGER, logo TEXT, PRIMARY KEY (wallet_id, ticker));
CREATE TABLE price_history (ticker TEXT NOT NULL, date TEXT NOT NULL, close REAL NOT NULL, adj_close REAL,
  PRIMARY KEY (ticker, date));
CREATE TABLE asset_names (ticker TEXT PRIMARY KEY, name TEXT, type TEXT, type_auto TEXT);
CREATE TABLE watchlist (ticker TEXT PRIMARY KEY, added_at TEXT NOT NULL, notes TEXT, label TEXT, since TEXT,
  base_price REAL, currency TEXT, letter TEXT, color TEXT, logo TEXT);
CREATE TABLE users (username TEXT PRIMARY KEY, pass_hash TEXT NOT NULL, salt TEXT NOT NULL,
  created_at TEXT NOT NULL, display_name TEXT, email TEXT);
INSERT INTO wallets (id, name, created_at, user_id) VALUES ('w1', 'Broker', '2023-01-01', 'ana');
INSERT INTO transactions (id, wallet_id, date, type, ticker, qty, price, commission, total) VALUES
  ('added',      'w1', '2023-02-01', 'Venta', 'SAN', 10, 5, 1, 51),
  ('nearly',     'w1', '2023-02-02', 'Venta', 'SAN', 10, 5, 1, 51.004),
  ('subtracted', 'w1', '2023-02-03', 'Venta', 'SAN', 10, 5, 1, 49),
  ('free',       'w1', '2023-02-04', 'Venta', 'SAN', 10, 5, 0, 50),
  ('buy',        'w1', '2023-01-05', 'Compra', 'SAN', 30, 4, 1, 121),
  ('dividend',   'w1', '2023-03-01', 'Dividendo', 'SAN', 0, 0, 1.5, 8.5),
  ('interest',   'w1', '2023-03-02', 'Interés', 'CASH', 0, 0, 0, 3);
)sql";

// A database older than versioning: `portfolios`, `portfolio_id`, `asset`, `asset_overrides`,
// `ticker_meta`, `sector_meta`, and unrounded money.
const char* kUnversionedOldNames = R"sql(
CREATE TABLE portfolios (id TEXT PRIMARY KEY, name TEXT NOT NULL, currency TEXT NOT NULL DEFAULT 'EUR',
  color TEXT NOT NULL DEFAULT '#0078D4', icon_type TEXT NOT NULL DEFAULT 'acciones', created_at TEXT NOT NULL);
CREATE TABLE transactions (id TEXT PRIMARY KEY, portfolio_id TEXT NOT NULL, date TEXT NOT NULL, type TEXT NOT NULL,
  asset TEXT NOT NULL, qty REAL NOT NULL, price REAL NOT NULL, commission REAL NOT NULL DEFAULT 0,
  total REAL NOT NULL, notes TEXT);
CREATE TABLE asset_overrides (portfolio_id TEXT NOT NULL, ticker TEXT NOT NULL, color TEXT, letter TEXT, alias TEXT,
  PRIMARY KEY (portfolio_id, ticker));
CREATE TABLE price_history (ticker TEXT NOT NULL, date TEXT NOT NULL, close REAL NOT NULL, adj_close REAL,
  PRIMARY KEY (ticker, date));
CREATE TABLE ticker_meta (ticker TEXT PRIMARY KEY, name TEXT);
CREATE TABLE sector_weights (ticker TEXT NOT NULL, sector TEXT NOT NULL, weight REAL NOT NULL,
  PRIMARY KEY (ticker, sector));
CREATE TABLE sector_meta (ticker TEXT PRIMARY KEY, fetched_at TEXT NOT NULL);
CREATE TABLE watchlist (ticker TEXT PRIMARY KEY, added_at TEXT NOT NULL, notes TEXT);
CREATE TABLE users (username TEXT PRIMARY KEY, pass_hash TEXT NOT NULL, salt TEXT NOT NULL, created_at TEXT NOT NULL);
CREATE TABLE asset_logos (ticker TEXT PRIMARY KEY, content_type TEXT, data BLOB, fetched_at TEXT NOT NULL);
INSERT INTO portfolios (id, name, created_at) VALUES ('p1', 'Antigua', '2019-01-01'), ('p2', 'Otra', '2019-02-01');
INSERT INTO asset_overrides (portfolio_id, ticker, alias) VALUES ('p1', 'SAN', 'Santander');
INSERT INTO ticker_meta VALUES ('SAN', 'Banco Santander');
INSERT INTO watchlist VALUES ('AAPL', '2020-06-15T08:00:00.000Z', NULL);
INSERT INTO transactions (id, portfolio_id, date, type, asset, qty, price, commission, total, notes) VALUES
  ('t1',  'p1', '2019-03-01', 'Compra', 'SAN', 3, 3.3333, 0.456, 10.4559, NULL),
  ('div', 'p1', '2019-06-01', 'Dividendo', 'SAN', 12.5, 0, 0, 0, NULL),
  ('s1',  'p1', '2019-07-01', 'Venta', 'SAN', 3, 4, 0, 12, 'Traspaso → BBVA'),
  ('b1',  'p1', '2019-07-01', 'Compra', 'BBVA', 2, 6, 0, 12, 'Traspaso ← SAN '),
  ('s2',  'p1', '2019-08-01', 'Venta', 'SAN', 1, 4, 0, 4, 'Traspaso → ITX'),
  ('b2',  'p2', '2019-08-01', 'Compra', 'ITX', 1, 4, 0, 4, 'Traspaso ← SAN');
)sql";

// The log capture has to exist before open(), because the creation line checked below is written
// during start-up.
TEST_F(DbTest, NewStoreGetsEveryTableVersion12NoTransactionIndexesAndOneSave) {
  LogCapture log;
  auto store = open();
  // The sets must be equal both ways: a table added to the schema and not listed here fails the
  // test just as a missing one does.
  EXPECT_EQ(tableNames(), (std::set<std::string>{"schema_version", "wallets", "transactions", "asset_settings",
                                                 "price_history", "asset_names", "sector_weights", "sector_fetch_log",
                                                 "watchlist", "benchmark_indices", "users", "reports", "user_settings",
                                                 "asset_logos", "inflation_rates"}));
  EXPECT_EQ(storedVersion(), 12);
  // A new store reaches version 12 without the two transaction indexes, while a database migrated
  // from before versioning ends with both, so the version number does not tell whether they exist.
  EXPECT_EQ(indexCount(), 0);
  EXPECT_EQ(store->saveCount(), 1);
  EXPECT_TRUE(store->backups().empty());
  EXPECT_TRUE(log.contains("[db] memoria creado (vacío, versión 12)"));
  EXPECT_TRUE(migrationLines(log).empty());
}

// The bytes come from a database built with the current schema and one wallet, so start-up finds
// nothing to migrate and therefore nothing to back up.
TEST_F(DbTest, CurrentDatabaseOpensWithoutBackupOrMigrationAndSavesOnce) {
  std::string bytes = buildDatabase([] { db::writeWallets({testing_db::wallet("w1", "Broker", "2024-01-01")}); });
  LogCapture log;
  auto store = open(bytes);
  // Start-up saves once even when nothing was migrated. Tests that count saves after open() start
  // from this 1.
  EXPECT_EQ(store->saveCount(), 1);
  EXPECT_TRUE(store->backups().empty());
  EXPECT_TRUE(migrationLines(log).empty());
  EXPECT_TRUE(log.contains("[db] memoria cargado"));
  ASSERT_EQ(db::readWallets().size(), 1u);
}

// Follows a version 9 image through start-up: the stored bytes are copied aside, the three missing
// migrations run, and the result is saved.
TEST_F(DbTest, Version9IsBackedUpThenMigrated10To12InOrderAndSavedOnce) {
  LogCapture log;
  auto store = open(imageFromSql(kVersion9));
  ASSERT_EQ(store->backups().size(), 1u);
  // The suffix carries the version being left, here 9, and the time with hyphens in place of
  // colons.
  EXPECT_EQ(store->backups()[0].first, "bak-v9-2024-05-01T10-20-30");
  // The copy must equal the image as it was before migration 10, so taking it after any migration
  // would fail here. The comparison relies on the same SQL producing the same bytes both times.
  EXPECT_EQ(store->backups()[0].second, imageFromSql(kVersion9));
  EXPECT_TRUE(log.contains("[db] copia de seguridad antes de migrar → memoria.bak-v9-2024-05-01T10-20-30"));
  // Comparing vectors checks the order as well as the set: each migration starts from the schema
  // the one before it left.
  EXPECT_EQ(migrationLines(log),
            (std::vector<std::string>{"[db] migración 10", "[db] migración 11", "[db] migración 12"}));
  EXPECT_TRUE(log.contains("[db] migración 12 aplicada — informes de fallos y sugerencias"));
  EXPECT_TRUE(log.contains("[db] esquema en la versión 12"));
  // Three migrations still give one save, made with the finished image, so the store does not
  // receive a version 10 or 11 state.
  EXPECT_EQ(store->saveCount(), 1);
  EXPECT_EQ(storedVersion(), 12);
  EXPECT_TRUE(tableNames().count("reports"));
  EXPECT_EQ(db::queryScalar("SELECT count(*) FROM pragma_table_info('wallets') WHERE name = 'cash'"), 1);
}

// One transaction of the version 9 image, found by id, with the total and commission expected
// after migrating.
struct SaleCase {
  const char* id;
  double total;
  double commission;
};

// DbTest is already a gtest fixture, so only the parameter interface is added. TestWithParam would
// bring in a second testing::Test base.
class SaleCommissionMigration : public DbTest, public testing::WithParamInterface<SaleCase> {};

// Each case migrates its own fresh version 9 image and looks at one row, so a failure names the
// kind of transaction that went wrong.
TEST_P(SaleCommissionMigration, FixesOnlySalesThatAddedTheCommission) {
  open(imageFromSql(kVersion9));
  auto rows = db::queryRows("SELECT total, commission FROM transactions WHERE id = ?", {GetParam().id});
  ASSERT_EQ(rows.size(), 1u);
  // For "added", 10 × 5 + 1 = 51 was stored and 10 × 5 − 1 = 49 is expected. "nearly" holds
  // 51.004, which is 0.004 away from 51 and is corrected to 49 too. "subtracted" already holds 49,
  // and taking the commission off again would give a wrong 48.
  EXPECT_DOUBLE_EQ(rows[0]["total"].get<double>(), GetParam().total);
  EXPECT_DOUBLE_EQ(rows[0]["commission"].get<double>(), GetParam().commission);
}

// The row ids double as the names of the generated tests, so they must be unique and made of
// characters gtest accepts in a test name.
INSTANTIATE_TEST_SUITE_P(Version9, SaleCommissionMigration,
                         testing::Values(SaleCase{"added", 49, 1},       // exactly qty × price + commission
                                         SaleCase{"nearly", 49, 1},      // within half a cent of it
                                         SaleCase{"subtracted", 49, 1},  // already net of the commission
                                         SaleCase{"free", 50, 0},        // no commission
                                         SaleCase{"buy", 121, 1},        // buys keep the commission added
                                         SaleCase{"dividend", 8.5, 0}),  // withholding moves to its own column
                         [](const auto& info) { return std::string(info.param.id); });

TEST_F(DbTest, Version9MovesWithholdingAndLogsTheCounts) {
  LogCapture log;
  open(imageFromSql(kVersion9));
  auto txs = db::readTransactions();
  // Hands back a copy of the transaction, so the checks do not depend on references into txs.
  auto find = [&](const std::string& id) {
    for (auto& t : txs)
      if (t.id == id) return t;
    return Transaction{};
  };
  // The 1.5 that version 9 kept in the dividend's commission is now its withholding. The
  // parameterised case above checks that the commission became 0 and that the total stayed at 8.5.
  EXPECT_EQ(find("dividend").withholding, std::optional<double>(1.5));
  // The interest row had a commission of 0, which becomes no withholding at all rather than a
  // withholding of 0.
  EXPECT_EQ(find("interest").withholding, std::nullopt);
  // The two corrected sales are "added" and "nearly". "subtracted" was already net, and "free" has
  // no commission to take off.
  EXPECT_TRUE(log.contains("[db] 2 venta(s) con el importe corregido: la comisión ya no se suma"));
  EXPECT_TRUE(log.contains("[db] 1 renta(s) con la retención en su propia columna"));
}

// Start-up first renames the old tables and columns and then treats the database as version 0, so
// all twelve migrations run. The checks after the versions follow old data to the place where it
// must end up.
TEST_F(DbTest, UnversionedOldNamesAreRenamedAndRunEveryMigration) {
  LogCapture log;
  auto store = open(imageFromSql(kUnversionedOldNames));
  ASSERT_TRUE(db::isOpen());
  EXPECT_TRUE(log.contains("[db] migrado esquema portfolios → wallets"));
  std::vector<std::string> expected;
  for (int i = 1; i <= 12; ++i) expected.push_back("[db] migración " + std::to_string(i));
  // The full list from 1 to 12 in order: a skipped, repeated or swapped migration fails here.
  EXPECT_EQ(migrationLines(log), expected);
  ASSERT_EQ(store->backups().size(), 1u);
  // With no schema_version table the database counts as version 0, which is what the backup's name
  // shows.
  EXPECT_EQ(store->backups()[0].first, "bak-v0-2024-05-01T10-20-30");
  EXPECT_EQ(store->saveCount(), 2);  // the rename saves on its own, then the migrated image
  // The old image creates no indexes, so both of these come from the migrations.
  EXPECT_EQ(indexCount(), 2);
  EXPECT_EQ(storedVersion(), 12);
  // The old table must be gone, not left beside a copy, or later code could find two sources of
  // wallets.
  EXPECT_FALSE(tableNames().count("portfolios"));

  auto wallets = db::readWallets();
  ASSERT_EQ(wallets.size(), 2u);
  // The old wallets had no user column, so they are given to the legacy user and still belong to
  // someone.
  EXPECT_EQ(wallets[0].userId, kLegacyUserName);
  auto overrides = db::readOverrides();
  ASSERT_EQ(overrides.size(), 1u);
  // The value that was in portfolio_id is read back as the wallet id, and the alias beside it must
  // survive the change of table name.
  EXPECT_EQ(overrides[0].walletId, "p1");
  EXPECT_EQ(overrides[0].alias, std::optional<std::string>("Santander"));
  EXPECT_EQ(db::readTickerNames().at("SAN"), "Banco Santander");
  auto watch = db::readWatchlist();
  ASSERT_EQ(watch.size(), 1u);
  // The old watchlist had no start date, so it is taken from the date part of added_at:
  // 2020-06-15T08:00:00.000Z gives 2020-06-15.
  EXPECT_EQ(watch[0].since, std::optional<std::string>("2020-06-15"));

  std::map<std::string, Transaction> byId;
  for (auto& t : db::readTransactions()) byId[t.id] = t;
  // Old amounts are rounded to cents: 10.4559 becomes 10.46, and the commission 0.456 becomes
  // 0.46.
  EXPECT_DOUBLE_EQ(byId["t1"].total, 10.46);
  EXPECT_DOUBLE_EQ(byId["t1"].commission, 0.46);
  // The old dividend kept its amount in qty, with price and total at 0. The 12.5 moves to total,
  // and qty becomes 0.
  EXPECT_DOUBLE_EQ(byId["div"].total, 12.5);
  EXPECT_DOUBLE_EQ(byId["div"].qty, 0);
  // The sale and the buy noted as the two sides of one transfer become its linked legs.
  EXPECT_EQ(byId["s1"].type, "Traspaso salida");
  EXPECT_EQ(byId["b1"].type, "Traspaso entrada");
  // The shared link is built from the sale's id, "tr_" plus "s1", and put on both legs. The note
  // on b1 ends in a space, so pairing has to tolerate trailing blanks.
  EXPECT_EQ(byId["s1"].transferId, std::optional<std::string>("tr_s1"));
  EXPECT_EQ(byId["b1"].transferId, std::optional<std::string>("tr_s1"));
  // A buy in another wallet is no match: the sale stays a sale.
  EXPECT_EQ(byId["s2"].type, "Venta");
  EXPECT_EQ(byId["b2"].type, "Compra");
  // s2 and b2 agree in day, amount and notes but sit in p1 and p2, so neither is converted and no
  // link is written.
  EXPECT_EQ(byId["s2"].transferId, std::nullopt);
}

TEST_F(DbTest, UnversionedWithNewNamesStopsAtMigration3AndSavesNothing) {
  // Current table names, but no schema_version table.
  std::string bytes = buildDatabase([] {
    db::writeWallets({testing_db::wallet("w1", "Broker", "2024-01-01")});
    // Dropping the version table from a current database makes start-up take it for version 0,
    // although its tables already have the new names.
    db::runStatement("DROP TABLE schema_version");
  });
  // The store is built here and passed to initDb directly, because the test needs the returned
  // Status of a start-up that fails.
  auto store = std::make_shared<MemoryByteStore>(bytes);
  LogCapture log;
  Status st = db::initDb(store);
  ASSERT_FALSE(st.ok());
  // Only the start of the message is pinned, since the text after the colon is the underlying
  // cause.
  EXPECT_TRUE(st.message().starts_with(
      "[db] la migración 3 (nombres que expliquen la relación entre tablas) falló y se revirtió: "))
      << st.message();
  // Migrations 1 and 2 had finished and were logged, yet the next checks show that their effects
  // never reached the store.
  EXPECT_EQ(migrationLines(log), (std::vector<std::string>{"[db] migración 1", "[db] migración 2"}));
  EXPECT_EQ(store->saveCount(), 0);
  // The stored bytes are exactly those start-up was given, so a failed migration leaves the user's
  // database as it was.
  EXPECT_EQ(store->bytes(), std::optional<std::string>(bytes));
  // After a failure no live database remains: reads throw instead of seeing a half-migrated state.
  EXPECT_FALSE(db::isOpen());
  EXPECT_THROW(db::readWallets(), db::DbError);
}

TEST_F(DbTest, FailedBackupStopsStartUpBeforeAnyMigration) {
  // An old version is needed here, because a current database asks for no backup and would never
  // meet the failure.
  auto store = std::make_shared<MemoryByteStore>(imageFromSql(kVersion9));
  store->failBackups("disco lleno");
  LogCapture log;
  Status st = db::initDb(store);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message(), "[db] no se pudo copiar la base antes de migrar, así que no se migra: disco lleno");
  // The backup comes first, so when it fails no migration has run and there is nothing to undo.
  EXPECT_TRUE(migrationLines(log).empty());
  EXPECT_EQ(store->saveCount(), 0);
}

TEST_F(DbTest, UnreadableStoredBytesFailStartUp) {
  // 4096 bytes that do not begin with the SQLite header, so they cannot be opened as a database.
  auto store = std::make_shared<MemoryByteStore>(std::string(4096, 'x'));
  Status st = db::initDb(store);
  ASSERT_FALSE(st.ok());
  EXPECT_FALSE(db::isOpen());
  // Unreadable bytes are not treated as an empty store. Creating a new database here would
  // overwrite whatever was stored.
  EXPECT_EQ(store->saveCount(), 0);
}

TEST_F(DbTest, OperationsBeforeStartUpThrowNotInitialised) {
  // Deliberately no open() first. The names are used in the failure messages, since the operations
  // themselves are anonymous lambdas.
  std::vector<std::pair<const char*, std::function<void()>>> ops = {
      {"readWallets", [] { db::readWallets(); }},    {"writeTransactions", [] { db::writeTransactions({}); }},
      {"readPrices", [] { db::readPrices("SAN"); }}, {"persist", [] { db::persist(); }},
      {"serialize", [] { db::serialize(); }},        {"contentFingerprint", [] { db::contentFingerprint(); }},
  };
  for (auto& [name, op] : ops) {
    // EXPECT_THROW would check only the type, and the message has to match as well.
    try {
      op();
      ADD_FAILURE() << name << " did not throw";
    } catch (const db::DbError& e) {
      EXPECT_STREQ(e.what(), db::kNotInitialised) << name;
    }
  }
  // This one reports through its result instead of throwing. The bytes "x" are no database either,
  // so getting this message shows that the start-up check comes before the bytes are judged.
  auto foreign = db::openForeignDatabase("x");
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.message(), db::kNotInitialised);
}

}  // namespace
}  // namespace corvena
