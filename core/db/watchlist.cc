// Followed investments, benchmark indices, inflation rates, user settings and reports.
// Watchlist and benchmark tickers are upper-cased here.
#include "core/common/clock.h"
#include "core/db/live.h"

namespace corvena::db {
namespace {

using live::upper;
using sql::Stmt;

}  // namespace

// Rows are read by position, so the SELECT list and the fields of WatchlistItem must keep the same
// order. Newest additions come first.
std::vector<WatchlistItem> readWatchlist() {
  Stmt st(live::handle(),
          "SELECT ticker, added_at, notes, label, since, base_price, currency, letter, color, logo FROM watchlist "
          "ORDER BY added_at DESC");
  std::vector<WatchlistItem> out;
  while (st.step()) {
    out.push_back(WatchlistItem{st.text(0), st.text(1), st.optText(2), st.optText(3), st.optText(4), st.optReal(5),
                                st.optText(6), st.optText(7), st.optText(8), st.optText(9)});
  }
  return out;
}

void addWatchlistItem(const NewWatchlistItem& item) {
  // Re-adding replaces the row, so the badge letter, colour and logo start over.
  Stmt st(live::handle(),
          "INSERT OR REPLACE INTO watchlist (ticker, added_at, notes, label, since, base_price, currency) "
          "VALUES (?, ?, ?, ?, ?, ?, ?)");
  // The added_at of a replaced row is rewritten too, so re-adding a ticker moves it to the top of
  // readWatchlist.
  st.bind(1, upper(item.ticker)).bind(2, nowIso()).bind(3, item.notes).bind(4, item.label);
  st.bind(5, item.since).bind(6, item.basePrice).bind(7, item.currency).run();
  live::wroteAndPersist();
}

// Builds an UPDATE from the fields the patch carries: an absent field leaves its column alone, and
// an empty badge text clears its column to NULL. The since and base_price values are passed on
// without that empty-to-NULL step.
void updateWatchlistItem(const std::string& ticker, const WatchlistPatch& patch) {
  std::vector<std::string> sets;
  std::vector<Json> params;
  auto textOrNull = [](const std::string& v) { return v.empty() ? Json(nullptr) : Json(v); };
  auto badge = [&](const char* column, const std::optional<std::string>& v) {
    if (!v) return;
    sets.push_back(std::string(column) + " = ?");
    params.push_back(textOrNull(*v));
  };
  badge("label", patch.label);
  badge("letter", patch.letter);
  badge("color", patch.color);
  badge("logo", patch.logo);
  if (patch.since) {
    sets.push_back("since = ?");
    params.push_back(*patch.since);
  }
  if (patch.basePrice) {
    sets.push_back("base_price = ?");
    params.push_back(*patch.basePrice);
  }
  // With nothing to set, the SQL would read "SET WHERE" and fail to parse, so an empty patch ends
  // here without a write.
  if (sets.empty()) return;
  std::string sql = "UPDATE watchlist SET ";
  // Column names come from the literals above and values go through placeholders. A patch with
  // label and since gives "label = ?, since = ?".
  for (size_t i = 0; i < sets.size(); ++i) sql += (i ? ", " : "") + sets[i];
  sql += " WHERE ticker = ?";
  // The ticker goes last because its placeholder is last; sets and params must grow in step or
  // values land in the wrong columns.
  params.push_back(upper(ticker));
  Stmt st(live::handle(), sql);
  for (size_t i = 0; i < params.size(); ++i) st.bindJson(static_cast<int>(i) + 1, params[i]);
  st.run();
  live::wroteAndPersist();
}

void removeWatchlistItem(const std::string& ticker) {
  // An unknown ticker matches no row, and the call still goes on to persist.
  Stmt(live::handle(), "DELETE FROM watchlist WHERE ticker = ?").bind(1, upper(ticker)).run();
  live::wroteAndPersist();
}

// Oldest first, the reverse of the watchlist. Re-adding an index renews its added_at and so moves
// it to the end.
std::vector<BenchmarkIndex> readBenchmarkIndices() {
  Stmt st(live::handle(), "SELECT ticker, label, added_at FROM benchmark_indices ORDER BY added_at ASC");
  std::vector<BenchmarkIndex> out;
  while (st.step()) out.push_back(BenchmarkIndex{st.text(0), st.optText(1), st.text(2)});
  return out;
}

void addBenchmarkIndex(const std::string& ticker, const std::optional<std::string>& label) {
  Stmt st(live::handle(), "INSERT OR REPLACE INTO benchmark_indices (ticker, label, added_at) VALUES (?, ?, ?)");
  st.bind(1, upper(ticker)).bind(2, label).bind(3, nowIso()).run();
  live::wroteAndPersist();
}

void removeBenchmarkIndex(const std::string& ticker) {
  Stmt(live::handle(), "DELETE FROM benchmark_indices WHERE ticker = ?").bind(1, upper(ticker)).run();
  live::wroteAndPersist();
}

// The country is compared exactly as passed, with no upper-casing as for tickers.
std::vector<InflationRate> readInflationRates(const std::string& country) {
  Stmt st(live::handle(), "SELECT country, year, rate FROM inflation_rates WHERE country = ? ORDER BY year ASC");
  st.bind(1, country);
  std::vector<InflationRate> out;
  while (st.step()) out.push_back(InflationRate{st.text(0), static_cast<int>(st.int64(1)), st.real(2)});
  return out;
}

// Rates already stored for a country and year outside the list stay as they are; a matching pair
// takes the new rate, and a pair repeated in the list ends with its last one.
void mergeInflationRates(const std::vector<InflationRate>& rates) {
  sqlite3* db = live::handle();
  live::atomically([&] {
    Stmt ins(db, "INSERT OR REPLACE INTO inflation_rates (country, year, rate) VALUES (?, ?, ?)");
    for (const InflationRate& r : rates) {
      ins.bind(1, r.country).bind(2, static_cast<int64_t>(r.year)).bind(3, r.rate).run();
      // SQLite rejects new bindings on a statement that has been stepped and not reset, so the
      // next row depends on this.
      ins.reset();
    }
  });
  // Persists once for the whole list, after the block has finished, not once per row.
  live::wroteAndPersist();
}

// A missing row gives nullopt, which callers can tell apart from a setting stored as an empty
// string.
std::optional<std::string> readUserSetting(const std::string& userId, const std::string& key) {
  Stmt st(live::handle(), "SELECT value FROM user_settings WHERE user_id = ? AND key = ?");
  st.bind(1, userId).bind(2, key);
  if (!st.step()) return std::nullopt;
  return st.text(0);
}

void writeUserSetting(const std::string& userId, const std::string& key, const std::string& value) {
  Stmt st(live::handle(), "INSERT OR REPLACE INTO user_settings (user_id, key, value) VALUES (?, ?, ?)");
  st.bind(1, userId).bind(2, key).bind(3, value).run();
  live::wroteAndPersist();
}

std::vector<Report> readReports(const std::string& userId) {
  Stmt st(live::handle(),
          "SELECT id, user_id, kind, message, context, created_at FROM reports WHERE user_id = ? "
          "ORDER BY created_at DESC");
  st.bind(1, userId);
  std::vector<Report> out;
  while (st.step()) out.push_back(Report{st.text(0), st.text(1), st.text(2), st.text(3), st.optText(4), st.text(5)});
  return out;
}

// The id and creation time come from the caller. This is a plain INSERT, so unlike the other
// inserts here it does not ask SQLite to replace a row that conflicts.
void createReport(const Report& report) {
  Stmt st(live::handle(),
          "INSERT INTO reports (id, user_id, kind, message, context, created_at) VALUES (?, ?, ?, ?, ?, ?)");
  st.bind(1, report.id).bind(2, report.userId).bind(3, report.kind).bind(4, report.message);
  st.bind(5, report.context).bind(6, report.createdAt).run();
  live::wroteAndPersist();
}

void deleteReport(const std::string& id, const std::string& userId) {
  // Both the id and the owner must match, so a report id paired with another user deletes nothing
  // and raises no error.
  Stmt(live::handle(), "DELETE FROM reports WHERE id = ? AND user_id = ?").bind(1, id).bind(2, userId).run();
  live::wroteAndPersist();
}

}  // namespace corvena::db
