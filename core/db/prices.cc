// Price history, asset names and asset types, and renaming a ticker across the tables that
// join on it. Tickers are used exactly as given here (never upper-cased).
#include <map>

#include "core/db/live.h"

namespace corvena::db {
namespace {

using sql::Stmt;

// Deletes the ticker's rows and inserts `rows` in their order. REQUIRES: inside a savepoint.
void replacePriceRows(sqlite3* db, const std::string& ticker, const std::vector<PriceRow>& rows) {
  // The old rows go first because (ticker, date) is the primary key, so inserting over them would
  // conflict. A date that appears twice in `rows` conflicts for the same reason.
  Stmt(db, "DELETE FROM price_history WHERE ticker = ?").bind(1, ticker).run();
  Stmt ins(db, "INSERT INTO price_history (ticker, date, close, adj_close) VALUES (?, ?, ?, ?)");
  for (const PriceRow& r : rows) {
    ins.bind(1, ticker).bind(2, r.date).bind(3, r.close).bind(4, r.adjClose).run();
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the next
    // row depends on this.
    ins.reset();
  }
}

// Names and both kinds of type share one row per ticker. The upsert touches a single column, so
// setting a type leaves the name alone, and a ticker seen for the first time gets NULL in the
// others.
void upsertName(const std::string& column, const std::string& ticker, const std::optional<std::string>& value) {
  // `column` is one of the fixed names below, never outside input.
  Stmt st(live::handle(), "INSERT INTO asset_names (ticker, " + column +
                              ") VALUES (?, ?) ON CONFLICT(ticker) DO UPDATE SET " + column + " = excluded." + column);
  st.bind(1, ticker).bind(2, value).run();
  live::wroteAndPersist();
}

}  // namespace

std::vector<PriceRow> readPrices(const std::string& ticker) {
  Stmt st(live::handle(), "SELECT date, close, adj_close FROM price_history WHERE ticker = ? ORDER BY date ASC");
  st.bind(1, ticker);
  std::vector<PriceRow> out;
  while (st.step()) out.push_back(PriceRow{st.text(0), st.real(1), st.optReal(2)});
  return out;
}

// Streams the rows oldest first without building a list. The view given to `row` points into
// SQLite's own buffer and is good only during that call, so a callback that keeps the date must
// copy it.
void scanPrices(const std::string& ticker, const std::function<void(std::string_view date, double close)>& row) {
  Stmt st(live::handle(), "SELECT date, close FROM price_history WHERE ticker = ? ORDER BY date ASC");
  st.bind(1, ticker);
  sqlite3_stmt* raw = st.raw();
  while (st.step()) {
    // The same text and number as text(0) and real(1), read in place.
    const auto* date = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    // Asked for after the text, so the count is that of the UTF-8 form just returned.
    const int bytes = sqlite3_column_bytes(raw, 0);
    row(std::string_view(date ? date : "", date ? static_cast<size_t>(bytes) : 0), sqlite3_column_double(raw, 1));
  }
}

// Replaces the whole history: an empty `rows` leaves the ticker with no prices.
void writePrices(const std::string& ticker, const std::vector<PriceRow>& rows) {
  sqlite3* db = live::handle();
  live::atomically([&] { replacePriceRows(db, ticker, rows); });
  live::wroteAndPersist();
}

// Stored days 1 and 2 at 10 and 11, merged with days 2 and 3 at 12 and 13, give 10, 12, 13: the
// incoming row wins on a shared date and the other stored days stay.
void mergePrices(const std::string& ticker, const std::vector<PriceRow>& rows) {
  std::map<std::string, PriceRow> byDate;
  // operator[] copies the date as key before the assignment moves the row out.
  for (PriceRow& r : readPrices(ticker)) byDate[r.date] = std::move(r);
  for (const PriceRow& r : rows) byDate[r.date] = r;
  std::vector<PriceRow> merged;
  merged.reserve(byDate.size());
  for (auto& [date, r] : byDate) merged.push_back(std::move(r));
  writePrices(ticker, merged);
}

// Everything stored from the first incoming date onwards is dropped, even days that `rows` lacks:
// stored days 1 to 5 with incoming 4 and 6 become 1, 2, 3, 4, 6. `rows` must start with its
// earliest date, or a later entry could collide with a kept one.
void replaceRecent(const std::string& ticker, const std::vector<PriceRow>& rows) {
  if (rows.empty()) return;
  std::vector<PriceRow> kept;
  for (PriceRow& r : readPrices(ticker)) {
    // Dates compare as text, which matches time order only when they are fixed width with the year
    // first.
    if (r.date < rows.front().date) kept.push_back(std::move(r));
  }
  kept.insert(kept.end(), rows.begin(), rows.end());
  writePrices(ticker, kept);
}

void deletePriceRow(const std::string& ticker, const std::string& date) {
  Stmt(live::handle(), "DELETE FROM price_history WHERE ticker = ? AND date = ?").bind(1, ticker).bind(2, date).run();
  live::wroteAndPersist();
}

std::vector<std::string> listPriceTickers() {
  Stmt st(live::handle(), "SELECT DISTINCT ticker FROM price_history ORDER BY ticker ASC");
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.text(0));
  return out;
}

std::set<std::string> manualPriceTickers() {
  Stmt st(live::handle(), "SELECT DISTINCT upper(ticker) FROM asset_settings WHERE manual_price = 1");
  std::set<std::string> out;
  while (st.step()) out.insert(st.text(0));
  return out;
}

std::map<std::string, std::string> readTickerNames() {
  Stmt st(live::handle(), "SELECT ticker, name FROM asset_names WHERE name IS NOT NULL AND name != ''");
  std::map<std::string, std::string> out;
  while (st.step()) out[st.text(0)] = st.text(1);
  return out;
}

void setTickerName(const std::string& ticker, const std::string& name) { upsertName("name", ticker, name); }

// The `type` column wins over `type_auto`: a ticker with both "A" and "B" reports "A", and reports
// "B" once `type` is NULL.
std::map<std::string, std::string> readTickerTypes() {
  std::map<std::string, std::string> out;
  for (const auto& [ticker, detail] : readTickerTypeDetail()) {
    if (detail.type) {
      out[ticker] = *detail.type;
    } else if (detail.typeAuto) {
      out[ticker] = *detail.typeAuto;
    }
  }
  return out;
}

std::map<std::string, TickerTypeDetail> readTickerTypeDetail() {
  Stmt st(live::handle(),
          "SELECT ticker, type, type_auto FROM asset_names WHERE type IS NOT NULL OR type_auto IS NOT NULL");
  std::map<std::string, TickerTypeDetail> out;
  while (st.step()) out[st.text(0)] = TickerTypeDetail{st.optText(1), st.optText(2)};
  return out;
}

// No value stores NULL, which lets `type_auto` show through again in readTickerTypes.
void setTickerType(const std::string& ticker, const std::optional<std::string>& type) {
  upsertName("type", ticker, type);
}

void setTickerTypeAuto(const std::string& ticker, const std::string& type) { upsertName("type_auto", ticker, type); }

void renameTickerEverywhere(const std::string& oldTicker, const std::string& newTicker) {
  // With equal tickers the deletes below would match the ticker's own rows and erase its settings,
  // prices and names.
  if (newTicker.empty() || newTicker == oldTicker) return;
  sqlite3* db = live::handle();
  // Placeholders are numbered in text order, so each statement passed here must name the new
  // ticker first and the old one second.
  auto run = [&](const char* sql) { Stmt(db, sql).bind(1, newTicker).bind(2, oldTicker).run(); };
  auto hasRows = [&](const char* sql) { return Stmt(db, sql).bind(1, newTicker).step(); };
  live::atomically([&] {
    run("UPDATE transactions SET ticker = ? WHERE ticker = ?");
    // In a wallet that already has a row for the new ticker, that row wins.
    Stmt(db,
         "DELETE FROM asset_settings WHERE ticker = ?2 AND wallet_id IN "
         "(SELECT wallet_id FROM asset_settings WHERE ticker = ?1)")
        .bind(1, newTicker)
        .bind(2, oldTicker)
        .run();
    // Cannot break the (wallet_id, ticker) key after the delete above. If wallet A has both
    // tickers and wallet B only the old one, A's old row is gone already and B's is renamed here.
    run("UPDATE asset_settings SET ticker = ? WHERE ticker = ?");
    // Histories are not merged: a single price under the new ticker is enough to discard the whole
    // old series.
    if (hasRows("SELECT 1 FROM price_history WHERE ticker = ? LIMIT 1")) {
      Stmt(db, "DELETE FROM price_history WHERE ticker = ?").bind(1, oldTicker).run();
    } else {
      run("UPDATE price_history SET ticker = ? WHERE ticker = ?");
    }
    // The choice is again by whole row, so the old name and types are lost even where the new
    // ticker's row has NULL.
    if (hasRows("SELECT 1 FROM asset_names WHERE ticker = ? LIMIT 1")) {
      Stmt(db, "DELETE FROM asset_names WHERE ticker = ?").bind(1, oldTicker).run();
    } else {
      run("UPDATE asset_names SET ticker = ? WHERE ticker = ?");
    }
  });
  live::wroteAndPersist();
}

}  // namespace corvena::db
