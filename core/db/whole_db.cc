// Whole-database operations for synchronisation and backup: the snapshot without local-only
// tables, record counts, the content fingerprint, id inventories, and replacing or merging
// the live content from a foreign database. Foreign databases are always closed at the end.
#include <cstdint>
#include <map>

#include "core/common/ids.h"
#include "core/common/money.h"
#include "core/db/live.h"

namespace corvena::db {
namespace {

using sql::Stmt;

// Never carried by a snapshot nor copied from a foreign database.
const std::set<std::string> kLocalOnlyTables = {"users", "reports", "asset_logos"};
// Setting keys never overwritten from a foreign database.
const std::set<std::string> kLocalOnlyKeys = {"brandfetch"};
// The hash runs through the tables in this order, so adding, removing or moving an entry changes
// the fingerprint of unchanged data. Price history is not listed, so new prices leave the
// fingerprint as it was.
constexpr const char* kFingerprinted[] = {"wallets",   "transactions",      "asset_settings",
                                          "watchlist", "benchmark_indices", "user_settings"};

// The pointer is borrowed from the ForeignDb and must not be used after that object is gone.
sqlite3* raw(const ForeignDb& f) { return static_cast<sqlite3*>(f.handle()); }

// Opens foreign bytes and checks they hold this application's current schema.
Result<ForeignDb> openChecked(const std::string& bytes) {
  // The not-initialised error passes through unchanged so that callers can still recognise it;
  // other failures to open are wrapped and coded "invalid".
  auto foreign = openForeignDatabase(bytes);
  if (!foreign) {
    if (foreign.message() == kNotInitialised) return foreign.error();
    return Err("la base recibida no se puede leer: " + foreign.message(), "invalid");
  }
  // Zero stands for no usable version: the row is absent, or the query failed because the table is
  // missing. Both then end in the "invalid" answer below.
  int version = 0;
  try {
    Stmt st(raw(*foreign), "SELECT version FROM schema_version WHERE id = 1");
    if (st.step()) version = static_cast<int>(st.int64(0));
  } catch (const DbError&) {
    version = 0;
  }
  if (version <= 0) return Err("la base recibida no es una base de esta aplicación", "invalid");
  // Only an exact match is accepted, since nothing here migrates a foreign database. If the
  // current version were 5, a 6 would give "newer" and a 4 "older".
  if (version > kSchemaVersion) return Err("la base recibida es de una versión más nueva de la aplicación", "newer");
  if (version < kSchemaVersion) return Err("la base recibida es de una versión anterior de la aplicación", "older");
  return foreign;
}

// Whether column `c` holds a number within the bound of stored figures; NULL passes only when
// the column may be empty. Text or a blob where a figure belongs never passes.
bool figureAt(const Stmt& st, int c, bool nullable) {
  // The storage class is checked before reading because SQLite columns may hold any type, and
  // asking for text as a double converts it, so "abc" would read as 0 and pass.
  switch (sqlite3_column_type(st.raw(), c)) {
    case SQLITE_NULL:
      return nullable;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      return withinAmountLimit(st.real(c));
    default:
      return false;
  }
}

// The figures a foreign database would bring in — every transaction's quantity, price,
// commission, total, withholding and quantity × price, every price row and followed price —
// keep the bound every writer keeps (core/common/money.h). Either all of them do, or the
// copy is refused before anything is written: a row left out would be a transaction, or one
// leg of a transfer, silently missing here and then missing from the next upload too.
Status checkForeignFigures(sqlite3* from) {
  // Counts every offending row across the three tables but describes only the first, which the
  // rowid order keeps the same from run to run.
  int64_t bad = 0;
  std::string example;
  try {
    Stmt tx(from, "SELECT qty, price, commission, total, withholding, ticker, date FROM transactions ORDER BY rowid");
    while (tx.step()) {
      // The order matters: the product is reached only after quantity and price have each passed
      // as numbers. It needs its own test because two figures within the limit can multiply to one
      // beyond it. Only the withholding may be NULL.
      bool ok = figureAt(tx, 0, false) && figureAt(tx, 1, false) && figureAt(tx, 2, false) && figureAt(tx, 3, false) &&
                figureAt(tx, 4, true) && withinAmountLimit(tx.real(0) * tx.real(1));
      if (ok) continue;
      if (bad++ == 0) example = tx.text(5) + " del " + tx.text(6);
    }
    Stmt prices(from, "SELECT close, adj_close, ticker, date FROM price_history ORDER BY rowid");
    while (prices.step()) {
      // The adjusted close may be empty, the close may not.
      if (figureAt(prices, 0, false) && figureAt(prices, 1, true)) continue;
      if (bad++ == 0) example = "precio de " + prices.text(2) + " del " + prices.text(3);
    }
    Stmt watch(from, "SELECT base_price, ticker FROM watchlist ORDER BY rowid");
    while (watch.step()) {
      if (figureAt(watch, 0, true)) continue;
      if (bad++ == 0) example = "seguimiento de " + watch.text(1);
    }
  } catch (const DbError& e) {
    // A missing table or column surfaces here, so a malformed database is refused as unreadable
    // rather than reported as having bad figures.
    return Err("la base recibida no se puede leer: " + std::string(e.what()), "invalid");
  }
  if (bad == 0) return Status::Ok();
  return Err("la base recibida trae " + std::to_string(bad) +
                 (bad == 1 ? " cifra que no es un número o está" : " cifras que no son números o están") +
                 " fuera de rango (" + example + ")",
             kForeignFiguresError);
}

std::vector<std::string> userTables(sqlite3* db) {
  // SQLite reserves the sqlite_ prefix for its internal tables, such as sqlite_sequence, which
  // must not be cleared or copied like ordinary ones.
  Stmt st(db, "SELECT name FROM sqlite_schema WHERE type = 'table' AND substr(name, 1, 7) != 'sqlite_' ORDER BY rowid");
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.text(0));
  return out;
}

// Columns of `table` present in both databases, in the live table's order (none when either
// database lacks the table).
std::vector<std::string> commonColumns(sqlite3* foreign, sqlite3* live, const std::string& table) {
  // With foreign columns a, b, x and live columns b, a, c the result is b, a. Columns known to one
  // side only are dropped, so a live column missing from the foreign table takes its default on
  // insert.
  std::vector<std::string> theirs = sql::tableColumns(foreign, table);
  std::set<std::string> theirSet(theirs.begin(), theirs.end());
  std::vector<std::string> out;
  for (const std::string& c : sql::tableColumns(live, table)) {
    if (theirSet.count(c)) out.push_back(c);
  }
  return out;
}

// Identifiers cannot be bound as parameters, so names that go into SQL text are quoted instead.
// This matters for table names, which can come from the foreign database.
std::string joinQuoted(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + sql::quoteIdent(names[i]);
  return out;
}

// Copies every foreign row of `table` into the live table: the common columns, plus `forced`
// columns the adjust function binds itself. `adjust` sees each row after the common columns
// are bound, may rebind any column (by its 1-based position in `at`) and returns false to skip it.
struct Columns {
  std::vector<std::string> names;
  // Returns 0 for an absent column, which is not a valid SQLite parameter number, so optional
  // columns must be tested before use. Source columns count from zero, hence the "- 1" wherever a
  // position found here is used to read a row.
  int at(const std::string& name) const {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return static_cast<int>(i) + 1;
    }
    return 0;
  }
};
using Adjust = std::function<bool(const Stmt& src, Stmt& ins, const Columns& cols)>;

void copyRows(sqlite3* foreign, sqlite3* live, const std::string& table, const std::vector<std::string>& common,
              const char* verb, const std::vector<std::string>& forced = {}, const Adjust& adjust = nullptr) {
  // Starting from the common columns keeps the first placeholders aligned with the source columns.
  // Common id, name with forced id, user_id gives id, name, user_id: three placeholders, of which
  // the third has no source value.
  Columns cols{common};
  for (const std::string& f : forced) {
    if (!cols.at(f)) cols.names.push_back(f);
  }
  std::string marks;
  for (size_t i = 0; i < cols.names.size(); ++i) marks += i ? ", ?" : "?";
  Stmt src(foreign, "SELECT " + joinQuoted(common) + " FROM " + sql::quoteIdent(table) + " ORDER BY rowid");
  Stmt ins(live, std::string(verb) + " INTO " + sql::quoteIdent(table) + " (" + joinQuoted(cols.names) + ") VALUES (" +
                     marks + ")");
  while (src.step()) {
    for (size_t i = 0; i < common.size(); ++i) ins.bindValue(static_cast<int>(i) + 1, src.value(static_cast<int>(i)));
    // The adjust function runs after the plain copy so that its bindings win over the foreign
    // values.
    if (!adjust || adjust(src, ins, cols)) ins.run();
    // Also needed for a skipped row. Resetting a SQLite statement does not by itself clear its
    // bindings, so an adjust function has to bind each forced column for every row it accepts,
    // with an explicit NULL where there is no value.
    ins.reset();
  }
}

// Tells whether the live database holds anything that a failed backup would put at stake; prices
// and settings do not count.
int64_t liveRecords(sqlite3* db) {
  Stmt st(db, "SELECT (SELECT count(*) FROM wallets) + (SELECT count(*) FROM transactions)");
  return st.step() ? st.int64(0) : 0;
}

// FNV-1a over the UTF-16 code units of `text` (UTF-8).
void fnvUtf16(uint32_t& hash, const std::string& text) {
  // A unit is mixed in whole, not as two bytes, so text outside ASCII hashes differently from a
  // byte-wise FNV-1a. The multiplication wraps at 32 bits, which unsigned arithmetic defines.
  auto mix = [&hash](uint32_t unit) {
    hash ^= unit;
    hash *= 16777619u;
  };
  for (size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    uint32_t cp = b;
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    // Strips the length bits from the lead byte. For the bytes C3 A9, 0xC3 & 0x1F is 3, and the
    // loop makes it (3 << 6) | 0x29 = 0xE9. The bound in the loop keeps a cut-off sequence from
    // reading past the end.
    if (extra) cp = b & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < text.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += 1 + extra;
    if (cp >= 0x10000) {
      // Code points beyond 16 bits become a surrogate pair: U+1F600 less 0x10000 is 0xF600, which
      // gives 0xD83D and then 0xDE00.
      cp -= 0x10000;
      mix(0xD800 + (cp >> 10));
      mix(0xDC00 + (cp & 0x3FF));
    } else {
      mix(cp);
    }
  }
}

}  // namespace

Snapshot syncSnapshot() {
  // Works on a second database opened from the serialised bytes, so the deletions below never
  // touch the live tables.
  auto foreign = openForeignDatabase(serialize());
  if (!foreign) throw DbError(foreign.message());
  // Only the rows go; the empty tables remain, so the snapshot keeps the full schema.
  for (const std::string& t : kLocalOnlyTables) foreign->exec("DELETE FROM " + sql::quoteIdent(t));
  // Deleting rows leaves their pages in the file, possibly with old content. VACUUM rebuilds it so
  // that the serialised bytes no longer carry them.
  foreign->exec("VACUUM");
  return Snapshot{foreign->serialize(), kSchemaVersion};
}

RecordCounts recordCounts() {
  Stmt st(live::handle(), "SELECT (SELECT count(*) FROM wallets), (SELECT count(*) FROM transactions)");
  // A SELECT made only of scalar subqueries yields exactly one row, so the step needs no test.
  st.step();
  return RecordCounts{st.int64(0), st.int64(1)};
}

std::string contentFingerprint() {
  sqlite3* db = live::handle();
  uint32_t hash = 2166136261u;
  for (const char* table : kFingerprinted) {
    // Rows are hashed as JSON arrays in rowid order with columns in table order, so the same rows
    // inserted in another order give another fingerprint. An empty table still contributes "[]".
    Stmt st(db, std::string("SELECT * FROM ") + table + " ORDER BY rowid");
    Json rows = Json::array();
    const int n = st.columns();
    while (st.step()) {
      Json row = Json::array();
      for (int c = 0; c < n; ++c) row.push_back(st.json(c));
      rows.push_back(std::move(row));
    }
    // The hash carries on from table to table. Invalid UTF-8 is replaced in the dump because the
    // default handler would throw.
    fnvUtf16(hash, rows.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  return toBase36(hash);
}

// Without bytes the live database is read, otherwise the given one. The schema version is not
// checked, as only the two id columns are needed.
Result<IdInventory> idInventory(const std::optional<std::string>& bytes) {
  auto read = [](sqlite3* db) {
    IdInventory inv;
    for (auto [table, out] : {std::pair{"wallets", &inv.wallets}, std::pair{"transactions", &inv.transactions}}) {
      Stmt st(db, std::string("SELECT id FROM ") + table);
      while (st.step()) out->push_back(st.text(0));
    }
    return inv;
  };
  if (!bytes) {
    sqlite3* db = live::handle();
    try {
      return read(db);
    } catch (const DbError& e) {
      return Err(e.what(), "invalid");
    }
  }
  auto foreign = openForeignDatabase(*bytes);
  if (!foreign) return Err(foreign.message(), "invalid");
  try {
    return read(raw(*foreign));
  } catch (const DbError& e) {
    return Err(e.what(), "invalid");
  }
}

// Counts ids found on one side only, leaving out known ids on both sides. With local a, b, foreign
// b, c and known c, the local count is 1 and the cloud count 0.
InventoryDiff inventoryDifference(const IdInventory& local, const IdInventory& foreign,
                                  const std::set<std::string>& knownIds) {
  auto onlyIn = [&](const std::vector<std::string>& side, const std::vector<std::string>& other) {
    std::set<std::string> otherSet(other.begin(), other.end());
    int64_t n = 0;
    // Going through a set counts a repeated id once.
    for (const std::string& id : std::set<std::string>(side.begin(), side.end())) {
      if (!otherSet.count(id) && !knownIds.count(id)) ++n;
    }
    return n;
  };
  InventoryDiff d;
  d.local = {onlyIn(local.wallets, foreign.wallets), onlyIn(local.transactions, foreign.transactions)};
  d.cloud = {onlyIn(foreign.wallets, local.wallets), onlyIn(foreign.transactions, local.transactions)};
  return d;
}

// Everything that can refuse the data comes first, then the backup, then the replacement, so a
// rejected database leaves the live content unchanged.
Status replaceFromForeign(const std::string& bytes, const std::string& userId, const std::string& backupSuffix) {
  sqlite3* db = live::handle();
  auto foreign = openChecked(bytes);
  if (!foreign) return foreign.error();
  sqlite3* from = raw(*foreign);
  if (Status figures = checkForeignFigures(from); !figures) return figures;

  auto copy = backupDatabase(backupSuffix);
  // An error and an empty result both mean that no copy was made. That stops the replacement only
  // when there are wallets or transactions to lose, so a fresh database can still be filled.
  if ((!copy || !copy->has_value()) && liveRecords(db) > 0) return Err("No se pudo hacer la copia de seguridad");

  try {
    live::atomically([&] {
      for (const std::string& table : userTables(from)) {
        // The schema version already matches after openChecked, and settings need the per-key
        // handling further down.
        if (kLocalOnlyTables.count(table) || table == "schema_version" || table == "user_settings") continue;
        std::vector<std::string> common = commonColumns(from, db, table);
        // A foreign table unknown here has no common columns and is skipped before the DELETE. A
        // live table absent from the foreign database never enters the loop and keeps its rows.
        if (common.empty()) continue;
        sql::exec(db, "DELETE FROM " + sql::quoteIdent(table));
        copyRows(from, db, table, common, "INSERT");
      }
      // The copied wallets still carry the foreign owner, so they are all handed to the given
      // user.
      Stmt(db, "UPDATE wallets SET user_id = ?").bind(1, userId).run();

      std::string marks;
      for (size_t i = 0; i < kLocalOnlyKeys.size(); ++i) marks += i ? ", ?" : "?";
      // Clears every setting except the local-only keys, which makes room for the foreign ones.
      Stmt drop(db, "DELETE FROM user_settings WHERE key NOT IN (" + marks + ")");
      int k = 0;
      for (const std::string& key : kLocalOnlyKeys) drop.bind(++k, key);
      drop.run();
      Stmt keep(db, "INSERT OR IGNORE INTO user_settings (user_id, key, value) VALUES (?, ?, ?)");
      Stmt take(db, "INSERT OR REPLACE INTO user_settings (user_id, key, value) VALUES (?, ?, ?)");
      Stmt src(from, "SELECT key, value FROM user_settings ORDER BY rowid");
      while (src.step()) {
        // A foreign local-only key is taken only where the user has no such setting yet; other
        // keys replace. The foreign owner is ignored, so if several foreign users share an
        // ordinary key, the last by rowid stays.
        Stmt& ins = kLocalOnlyKeys.count(src.text(0)) ? keep : take;
        ins.bind(1, userId).bindValue(2, src.value(0)).bindValue(3, src.value(1)).run();
        ins.reset();
      }
    });
  } catch (const DbError& e) {
    return Err(e.what());
  }
  live::wroteAndPersist();
  return Status::Ok();
}

// Adds the foreign wallets next to the live ones under new ids, along with their transactions and
// asset settings. Nothing is matched against existing wallets, so merging the same database twice
// adds its wallets twice.
Result<int> mergeForeignAsCopies(const std::string& bytes, const std::string& userId, const std::string& label) {
  sqlite3* db = live::handle();
  auto foreign = openChecked(bytes);
  if (!foreign) return foreign.error();
  sqlite3* from = raw(*foreign);
  if (Status figures = checkForeignFigures(from); !figures) return figures.error();
  (void)backupDatabase("antes-de-sincronizar");  // a merge only adds rows; its copy is a courtesy

  // Maps foreign wallet ids to new ones. The wallet copy fills it, so wallets must go before
  // transactions and asset settings, which look their wallet up here.
  std::map<std::string, std::string> walletIds;
  std::map<std::string, std::string> transferIds;
  // Gives null when the wallet column is absent, NULL or names a wallet that was not copied; the
  // callers then skip the row instead of leaving it without a wallet.
  auto mappedWallet = [&](const Stmt& src, const Columns& read) -> const std::string* {
    int c = read.at("wallet_id");
    if (!c || src.isNull(c - 1)) return nullptr;
    auto it = walletIds.find(src.text(c - 1));
    return it == walletIds.end() ? nullptr : &it->second;
  };
  try {
    live::atomically([&] {
      std::vector<std::string> common = commonColumns(from, db, "wallets");
      // Holds only the columns really read from the source. The cols passed to the adjust function
      // may also list forced ones, whose positions do not exist in the source row.
      Columns read{common};
      copyRows(from, db, "wallets", common, "INSERT", {"id", "name", "user_id"},
               [&](const Stmt& src, Stmt& ins, const Columns& cols) {
                 const std::string fresh = newUuid();
                 if (int c = read.at("id")) walletIds[src.text(c - 1)] = fresh;
                 int nameCol = read.at("name");
                 ins.bind(cols.at("id"), fresh);
                 // With the label "copia", a wallet named "Ahorro" becomes "Ahorro (copia)".
                 ins.bind(cols.at("name"), (nameCol ? src.text(nameCol - 1) : std::string()) + " (" + label + ")");
                 ins.bind(cols.at("user_id"), userId);
                 return true;
               });

      common = commonColumns(from, db, "transactions");
      // The adjust functions and mappedWallet look positions up in this object, so it must be
      // renewed for each table's column list.
      read = Columns{common};
      copyRows(from, db, "transactions", common, "INSERT", {"id", "wallet_id", "transfer_id"},
               [&](const Stmt& src, Stmt& ins, const Columns& cols) {
                 const std::string* wallet = mappedWallet(src, read);
                 if (!wallet) return false;
                 ins.bind(cols.at("id"), newUuid());
                 ins.bind(cols.at("wallet_id"), *wallet);
                 int t = read.at("transfer_id");
                 if (!t || src.isNull(t - 1)) {
                   ins.bindNull(cols.at("transfer_id"));
                 } else {
                   // Both legs of a transfer carry the same foreign transfer id. The first one
                   // seen creates the new id and the second reuses it, so the pair stays linked
                   // without clashing with live transfers.
                   auto [it, added] = transferIds.try_emplace(src.text(t - 1));
                   if (added) it->second = newUuid();
                   ins.bind(cols.at("transfer_id"), it->second);
                 }
                 return true;
               });

      common = commonColumns(from, db, "asset_settings");
      read = Columns{common};
      copyRows(from, db, "asset_settings", common, "INSERT", {"wallet_id"},
               [&](const Stmt& src, Stmt& ins, const Columns& cols) {
                 const std::string* wallet = mappedWallet(src, read);
                 if (!wallet) return false;
                 ins.bind(cols.at("wallet_id"), *wallet);
                 return true;
               });

      static const std::set<std::string> kHandled = {"schema_version", "user_settings", "wallets", "transactions",
                                                     "asset_settings"};
      for (const std::string& table : userTables(from)) {
        if (kLocalOnlyTables.count(table) || kHandled.count(table)) continue;
        common = commonColumns(from, db, table);
        // For the remaining shared tables, such as prices, a live row wins over a conflicting
        // foreign one.
        if (!common.empty()) copyRows(from, db, table, common, "INSERT OR IGNORE");
      }
    });
  } catch (const DbError& e) {
    return Err(e.what());
  }
  live::wroteAndPersist();
  // The number of wallets copied, counted by their foreign ids.
  return static_cast<int>(walletIds.size());
}

}  // namespace corvena::db
