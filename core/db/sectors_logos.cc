// Sector weights with their download log, and the downloaded logo cache. Ticker arguments are
// upper-cased here.
#include "core/common/clock.h"
#include "core/common/dates.h"
#include "core/db/live.h"

namespace corvena::db {
namespace {

using live::upper;
using sql::Stmt;

// A time that cannot be parsed becomes 0, the Unix epoch, so it reads as very old instead of
// raising an error.
int64_t msOf(const std::string& iso) { return msFromIso(iso).value_or(0); }

}  // namespace

std::vector<SectorWeight> readSectorWeights(const std::string& ticker) {
  Stmt st(live::handle(), "SELECT sector, weight FROM sector_weights WHERE ticker = ? ORDER BY weight DESC");
  st.bind(1, upper(ticker));
  std::vector<SectorWeight> out;
  while (st.step()) out.push_back(SectorWeight{st.text(0), st.real(1)});
  return out;
}

// The query sorts by weight within each ticker and push_back keeps that order, so weights 20 and
// 70 come out as 70, 20. Tickers without weights have no entry.
std::map<std::string, std::vector<SectorWeight>> readAllSectorWeights() {
  Stmt st(live::handle(), "SELECT ticker, sector, weight FROM sector_weights ORDER BY ticker, weight DESC");
  std::map<std::string, std::vector<SectorWeight>> out;
  while (st.step()) out[st.text(0)].push_back(SectorWeight{st.text(1), st.real(2)});
  return out;
}

// Replaces the ticker's weights and records the time. With empty `rows` the log row is still
// written, so hasSectorMeta answers true while readSectorWeights returns nothing: "asked, none
// found" stays distinct from "never asked".
void writeSectorWeights(const std::string& ticker, const std::vector<SectorWeight>& rows) {
  sqlite3* db = live::handle();
  const std::string t = upper(ticker);
  live::atomically([&] {
    Stmt(db, "DELETE FROM sector_weights WHERE ticker = ?").bind(1, t).run();
    Stmt ins(db, "INSERT INTO sector_weights (ticker, sector, weight) VALUES (?, ?, ?)");
    for (const SectorWeight& r : rows) {
      ins.bind(1, t).bind(2, r.sector).bind(3, r.weight).run();
      ins.reset();
    }
    // Logged in the same atomic block as the weights, so the time and the rows it describes change
    // together.
    Stmt(db, "INSERT OR REPLACE INTO sector_fetch_log (ticker, fetched_at) VALUES (?, ?)")
        .bind(1, t)
        .bind(2, nowIso())
        .run();
  });
  live::wroteAndPersist();
}

std::map<std::string, int64_t> sectorFetchedAt() {
  Stmt st(live::handle(), "SELECT ticker, fetched_at FROM sector_fetch_log");
  std::map<std::string, int64_t> out;
  while (st.step()) out[st.text(0)] = msOf(st.text(1));
  return out;
}

bool hasSectorMeta(const std::string& ticker) {
  Stmt st(live::handle(), "SELECT 1 FROM sector_fetch_log WHERE ticker = ?");
  st.bind(1, upper(ticker));
  return st.step();
}

// No value means no row for the ticker. A row stored without image data still returns a LogoData,
// with its data absent.
std::optional<LogoData> readLogo(const std::string& ticker) {
  Stmt st(live::handle(), "SELECT content_type, data FROM asset_logos WHERE ticker = ?");
  st.bind(1, upper(ticker));
  if (!st.step()) return std::nullopt;
  return LogoData{st.optText(0), st.optText(1)};
}

// Several tickers may share a path. The query has no order, so which of their rows answers is
// unspecified.
std::optional<LogoData> findLogoByPath(const std::string& path) {
  Stmt st(live::handle(), "SELECT content_type, data FROM asset_logos WHERE path = ? AND data IS NOT NULL LIMIT 1");
  st.bind(1, path);
  if (!st.step()) return std::nullopt;
  return LogoData{st.optText(0), st.optText(1)};
}

// Rows with data but a content type that is NULL or not an image are left out, as if never
// downloaded. Rows without data stay in.
std::map<std::string, LogoStatus> logoStatus() {
  Stmt st(live::handle(),
          "SELECT ticker, data IS NOT NULL, fetched_at, path FROM asset_logos "
          "WHERE data IS NULL OR substr(content_type, 1, 6) = 'image/'");
  std::map<std::string, LogoStatus> out;
  while (st.step()) out[st.text(0)] = LogoStatus{st.int64(1) == 1, msOf(st.text(2)), st.optText(3)};
  return out;
}

void writeLogos(const std::vector<LogoRow>& logos) {
  if (logos.empty()) return;
  sqlite3* db = live::handle();
  // Taken once, so the whole batch carries the same time.
  const std::string fetchedAt = nowIso();
  live::atomically([&] {
    Stmt ins(
        db, "INSERT OR REPLACE INTO asset_logos (ticker, content_type, data, fetched_at, path) VALUES (?, ?, ?, ?, ?)");
    for (const LogoRow& l : logos) {
      ins.bind(1, upper(l.ticker)).bind(2, l.contentType);
      if (l.data) {
        ins.bindBlob(3, *l.data);
      } else {
        // Bindings survive a reset, so without this a logo with no data would be stored with the
        // previous logo's bytes.
        ins.bindNull(3);
      }
      ins.bind(4, fetchedAt).bind(5, l.path).run();
      ins.reset();
    }
  });
  live::wroteAndPersist();
}

// Removes the row itself, so the ticker also disappears from logoStatus, unlike one stored with no
// data.
void deleteLogo(const std::string& ticker) {
  Stmt(live::handle(), "DELETE FROM asset_logos WHERE ticker = ?").bind(1, upper(ticker)).run();
  live::wrote();  // reaches storage with the next save
}

}  // namespace corvena::db
