// The numbered migrations that bring an older database up to the current schema. Each runs in
// its own transaction and stamps its id as the version; a failure rolls that one back and
// stops start-up, leaving the earlier ones applied.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/clock.h"
#include "core/common/log.h"
#include "core/common/records.h"
#include "core/db/live.h"

namespace corvena::db::schema {
namespace {

using sql::exec;
using sql::Stmt;

// A guarded statement: its failure (typically a column that already exists) is ignored.
void guarded(sqlite3* db, std::initializer_list<const char*> statements) {
  // Each statement is tried by itself, so a column that already exists does not keep the next ones
  // from being added.
  for (const char* s : statements) sql::tryExec(db, s);
}

int64_t count(sqlite3* db, const std::string& sql) {
  Stmt st(db, sql);
  return st.step() ? st.int64(0) : 0;
}

void m1(sqlite3* db) {
  guarded(db, {"ALTER TABLE asset_overrides ADD COLUMN sector TEXT",
               "ALTER TABLE asset_overrides ADD COLUMN transferable INTEGER",
               "ALTER TABLE asset_overrides ADD COLUMN manual_price INTEGER",
               "ALTER TABLE asset_overrides ADD COLUMN logo TEXT", "ALTER TABLE wallets ADD COLUMN user_id TEXT",
               "ALTER TABLE users ADD COLUMN display_name TEXT", "ALTER TABLE users ADD COLUMN email TEXT",
               "ALTER TABLE asset_logos ADD COLUMN path TEXT"});
  // This one is not guarded: if wallets still has no user_id column, it fails and the whole
  // migration rolls back. Wallets that already name a user keep it.
  Stmt(db, "UPDATE wallets SET user_id = ? WHERE user_id IS NULL OR user_id = ''").bind(1, kLegacyUserName).run();
}

// Rounding a second time changes nothing, and a NULL stays NULL. A total of 10.456 becomes 10.46.
void m2(sqlite3* db) { exec(db, "UPDATE transactions SET total = round(total, 2), commission = round(commission, 2)"); }

void m3(sqlite3* db) {
  exec(db, "ALTER TABLE transactions RENAME COLUMN asset TO ticker");
  exec(db, "ALTER TABLE asset_overrides RENAME TO asset_settings");
  exec(db, "ALTER TABLE ticker_meta RENAME TO asset_names");
  exec(db, "ALTER TABLE sector_meta RENAME TO sector_fetch_log");
  // The amount must move to total before the next statement clears qty; in the other order it
  // would be lost. A dividend with qty 12.5 and total 0 ends with total 12.5 and qty 0, while a
  // total that is already set is kept.
  exec(db,
       "UPDATE transactions SET total = qty WHERE type IN ('Dividendo', 'Interés', 'Devolución capital') "
       "AND (total IS NULL OR total = 0) AND qty != 0");
  exec(db, "UPDATE transactions SET qty = 0 WHERE type IN ('Dividendo', 'Interés', 'Devolución capital')");
  exec(db, "CREATE INDEX IF NOT EXISTS idx_tx_wallet ON transactions (wallet_id)");
  exec(db, "CREATE INDEX IF NOT EXISTS idx_tx_ticker ON transactions (ticker)");
  // A rename that did not happen fails here.
  exec(db, "SELECT ticker, total FROM transactions LIMIT 1");
  exec(db, "SELECT ticker FROM asset_settings LIMIT 1");
  exec(db, "SELECT ticker FROM asset_names LIMIT 1");
  exec(db, "SELECT ticker FROM sector_fetch_log LIMIT 1");
}

void m4(sqlite3* db) {
  guarded(db, {"ALTER TABLE asset_names ADD COLUMN type TEXT", "ALTER TABLE asset_names ADD COLUMN type_auto TEXT"});
}

void m5(sqlite3* db) { guarded(db, {"ALTER TABLE transactions ADD COLUMN locked_until TEXT"}); }

std::string trimmed(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  // A text that is empty or all white space gives an empty string.
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

// Old transfers were a sale noted "Traspaso → <B>" and a buy of B noted "Traspaso ← <A>" in
// the same wallet on the same date: they become the two linked legs of one transfer.
void m6(sqlite3* db) {
  // The column has to exist before the link statement below is prepared, since that statement
  // names it.
  guarded(db, {"ALTER TABLE transactions ADD COLUMN transfer_id TEXT"});
  static constexpr std::string_view kOut = "Traspaso → ";
  static constexpr std::string_view kIn = "Traspaso ← ";
  struct Leg {
    std::string id, wallet, date, ticker, rest;
  };
  // In recording order: when two sales could pair with the same buys, the earlier sale takes
  // the earlier buy.
  auto candidates = [&](const char* kind, std::string_view prefix) {
    std::vector<Leg> legs;
    Stmt st(db, std::string("SELECT id, wallet_id, date, ticker, notes FROM transactions WHERE type = '") + kind +
                    "' AND notes IS NOT NULL ORDER BY rowid");
    while (st.step()) {
      std::string notes = st.text(4);
      if (!notes.starts_with(prefix)) continue;
      // The prefix size counts bytes, as substr does, so the multi-byte arrow is cut off whole.
      // The note "Traspaso → BBB" leaves "BBB" in rest, the ticker at the other end of the
      // transfer.
      legs.push_back({st.text(0), st.text(1), st.text(2), st.text(3), trimmed(notes.substr(prefix.size()))});
    }
    return legs;
  };
  std::vector<Leg> outs = candidates("Venta", kOut);
  if (outs.empty()) return;
  std::vector<Leg> ins = candidates("Compra", kIn);
  // Prepared once and run twice for each pair; the reset after each run lets it be bound again.
  Stmt link(db, "UPDATE transactions SET type = ?, transfer_id = ? WHERE id = ?");
  for (const Leg& out : outs) {
    for (auto it = ins.begin(); it != ins.end(); ++it) {
      // The two legs must name each other: a sale of AAA noted with BBB pairs with a buy of BBB
      // noted with AAA, in the same wallet and on the same date. The comparison is exact, case
      // included. A sale that finds no partner stays an ordinary sale.
      if (it->wallet != out.wallet || it->date != out.date || it->ticker != out.rest || it->rest != out.ticker)
        continue;
      // Both legs share an id derived from the sale's own: sale "7" gives "tr_7".
      const std::string transferId = "tr_" + out.id;
      link.bind(1, "Traspaso salida").bind(2, transferId).bind(3, out.id).run();
      link.reset();
      link.bind(1, "Traspaso entrada").bind(2, transferId).bind(3, it->id).run();
      link.reset();
      // A buy serves one sale only, so it leaves the list. The erase invalidates `it`, so the loop
      // must be left at once.
      ins.erase(it);
      break;
    }
  }
}

void m7(sqlite3* db) { guarded(db, {"ALTER TABLE wallets ADD COLUMN owner TEXT"}); }

void m8(sqlite3* db) {
  guarded(db, {"ALTER TABLE watchlist ADD COLUMN label TEXT", "ALTER TABLE watchlist ADD COLUMN since TEXT",
               "ALTER TABLE watchlist ADD COLUMN base_price REAL", "ALTER TABLE watchlist ADD COLUMN currency TEXT"});
  // Takes the first ten characters of added_at, which is the day in an ISO timestamp. A since that
  // is already filled in stays.
  exec(db, "UPDATE watchlist SET since = substr(added_at, 1, 10) WHERE since IS NULL OR since = ''");
}

void m9(sqlite3* db) {
  guarded(db, {"ALTER TABLE watchlist ADD COLUMN letter TEXT", "ALTER TABLE watchlist ADD COLUMN color TEXT",
               "ALTER TABLE watchlist ADD COLUMN logo TEXT"});
}

void m10(sqlite3* db) {
  // Picks only the sales whose total equals quantity times price plus commission, within half a
  // cent to absorb floating-point error. For 10 units at 5 with commission 1, a total of 51
  // matches and becomes 49; a total already at 49 is left alone.
  const std::string where =
      " WHERE type = 'Venta' AND commission > 0 AND abs(total - round(qty * price + commission, 2)) < 0.005";
  // Counted before the update, because corrected rows normally stop matching the condition.
  int64_t n = count(db, "SELECT count(*) FROM transactions" + where);
  exec(db, "UPDATE transactions SET total = round(qty * price - commission, 2)" + where);
  if (n > 0) logLine("[db] " + std::to_string(n) + " venta(s) con el importe corregido: la comisión ya no se suma");
}

void m11(sqlite3* db) {
  guarded(db, {"ALTER TABLE wallets ADD COLUMN cash INTEGER", "ALTER TABLE transactions ADD COLUMN withholding REAL"});
  const std::string where = " WHERE type IN ('Dividendo', 'Interés') AND commission > 0";
  int64_t n = count(db, "SELECT count(*) FROM transactions" + where);
  // SQLite evaluates every right-hand side against the old row, so withholding receives the
  // commission as it was before being set to 0. A commission of 3.80 becomes a withholding of
  // 3.80.
  exec(db, "UPDATE transactions SET withholding = commission, commission = 0" + where);
  if (n > 0) logLine("[db] " + std::to_string(n) + " renta(s) con la retención en su propia columna");
}

void m12(sqlite3* db) {
  // A reports table that already exists is kept as it is, rows included.
  exec(db, R"sql(CREATE TABLE IF NOT EXISTS reports (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  message TEXT NOT NULL,
  context TEXT,
  created_at TEXT NOT NULL
))sql");
}

struct Migration {
  int id;
  const char* name;
  void (*run)(sqlite3*);
};

// migrate() walks this list from top to bottom and stamps each id as it goes, so the ids must rise
// without gaps. A new migration goes at the end, together with a higher kSchemaVersion.
constexpr Migration kMigrations[] = {
    {1, "columnas añadidas después del esquema inicial", m1},
    {2, "redondear importes a céntimos", m2},
    {3, "nombres que expliquen la relación entre tablas", m3},
    {4, "naturaleza del activo (acción, fondo indexado, cripto…)", m4},
    {5, "bloqueo de venta por lote (planes de empleado, lock-up)", m5},
    {6, "traspasos como tipo propio con las dos patas enlazadas", m6},
    {7, "titular fiscal de cada cartera", m7},
    {8, "seguimiento con nombre, fecha y precio de referencia", m8},
    {9, "personalización de los valores seguidos (letra, color y logo)", m9},
    {10, "la comisión de una venta se resta del importe cobrado, no se suma", m10},
    {11, "cuenta de efectivo por cartera y retención con columna propia", m11},
    {12, "informes de fallos y sugerencias", m12},
};
// Compares only the number of entries; it does not check the ids or their order.
static_assert(std::size(kMigrations) == kSchemaVersion, "one migration per schema version");

// The current UTC time with colons and full stops as hyphens, cut to 19 characters.
std::string backupStamp() {
  std::string stamp = nowIso();
  for (char& ch : stamp) {
    if (ch == ':' || ch == '.') ch = '-';
  }
  return stamp.substr(0, 19);
}

}  // namespace

// Reads the stored version, takes a backup, then runs each migration with a higher id. If number 5
// fails, the database stays at version 4 and the next start resumes at 5. In that case `migrated`
// may be true even though an error is returned.
Status migrate(sqlite3* db, ByteStore& store, bool& migrated) {
  migrated = false;
  const int version = readVersion(db);
  // A database stamped with a higher version than this code knows also passes here, without a
  // backup or any change.
  if (version >= kSchemaVersion) return Status::Ok();

  // The backup comes before the first migration, and its failure stops everything. An empty
  // optional means there was no file to copy; that is no error, and the migrations go ahead.
  auto copy = store.backup("bak-v" + std::to_string(version) + "-" + backupStamp());
  if (!copy) return Err("[db] no se pudo copiar la base antes de migrar, así que no se migra: " + copy.message());
  if (copy->has_value()) logLine("[db] copia de seguridad antes de migrar → " + **copy);

  for (const Migration& m : kMigrations) {
    if (m.id <= version) continue;
    try {
      exec(db, "BEGIN");
      m.run(db);
      // Stamped inside the same transaction, so the version and the changes it stands for are
      // committed or undone together.
      stampVersion(db, m.id);
      exec(db, "COMMIT");
    } catch (const std::exception& e) {
      // Tried without raising an error, since no transaction is open when BEGIN itself failed, and
      // the first failure is the one to report.
      sql::tryExec(db, "ROLLBACK");
      return Err("[db] la migración " + std::to_string(m.id) + " (" + m.name + ") falló y se revirtió: " + e.what());
    }
    migrated = true;
    logLine("[db] migración " + std::to_string(m.id) + " aplicada — " + m.name);
  }
  logLine("[db] esquema en la versión " + std::to_string(kSchemaVersion));
  return Status::Ok();
}

}  // namespace corvena::db::schema
