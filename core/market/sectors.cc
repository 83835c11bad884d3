/*
 * Downloads and stores how tickers split across sectors, and turns such splits into a table for
 * display. downloadSectors asks the feed for one ticker at a time and queues the answers, so its
 * database writes happen in batches between the network waits. missingSectorTickers finds the
 * fund-like holdings that have no stored weights yet. sectorMatrix touches neither feed nor
 * database: it works on the positions, weights and settings passed in and takes labels and icons
 * from sectorInfos.
 */
#include "core/market/sectors.h"

#include <algorithm>
#include <set>

#include "core/common/clock.h"
#include "core/common/core_lock.h"
#include "core/db/db.h"
#include "core/market/catalog_hints.h"
#include "core/market/feed_util.h"
#include "core/market/prices.h"

namespace corvena::market {

const std::vector<SectorInfo>& sectorInfos() {
  // Built once and kept for the life of the process, so the pointers sectorMatrix takes into it
  // stay valid.
  static const std::vector<SectorInfo> kSectors = {
      {"technology", "Tecnología", "monitor"},
      {"financial_services", "Servicios financieros", "bank"},
      {"healthcare", "Salud", "health"},
      {"consumer_cyclical", "Consumo cíclico", "bag"},
      {"consumer_defensive", "Consumo defensivo", "cart"},
      {"industrials", "Industria", "factory"},
      {"communication_services", "Comunicaciones", "antenna"},
      {"energy", "Energía", "bolt"},
      {"basic_materials", "Materiales básicos", "hammer"},
      {"utilities", "Suministros (utilities)", "bulb"},
      {"realestate", "Inmobiliario", "home"},
  };
  return kSectors;
}

// Answers wait in `held` until storeEvery of them are queued. A ticker's fetch stamp is therefore
// not renewed by this run until its batch has been written.
int downloadSectors(PriceFeed& feed, const std::vector<std::string>& tickers, const SectorDownload& rule) {
  int stored = 0;
  std::vector<std::pair<std::string, std::vector<SectorWeight>>> held;
  auto store = [&] {
    if (held.empty()) return;
    db::batchWrites([&] {
      for (const auto& [ticker, weights] : held) db::writeSectorWeights(ticker, weights);
    });
    held.clear();
  };
  for (const auto& ticker : tickers) {
    if (rule.skipFetchedWithinMs) {
      auto stamps = db::sectorFetchedAt();  // read afresh: the lock was released meanwhile
      auto it = stamps.find(detail::upper(ticker));
      // An age exactly equal to the limit counts as stale and is asked again.
      if (it != stamps.end() && nowMs() - it->second < *rule.skipFetchedWithinMs) continue;
    }
    auto weights = waitUnlocked([&] { return feed.sectorWeights(ticker); });
    if (!weights.ok() || (weights->empty() && !rule.storeEmpty)) continue;
    // An empty answer may still be queued for its stamp, but it does not count as stored.
    if (!weights->empty()) ++stored;
    held.emplace_back(ticker, std::move(*weights));
    if (held.size() >= rule.storeEvery) store();
  }
  // Writes the last, partly filled batch; with a storeEvery of SIZE_MAX this is the only write.
  store();
  return stored;
}

std::vector<std::string> missingSectorTickers(const std::string& userId) {
  auto types = db::readTickerTypeDetail();
  auto stored = db::readAllSectorWeights();
  std::vector<std::string> out;
  std::set<std::string> seen;
  const auto scope = db::sharedUserScope(userId);
  for (const auto& raw : pricedTickers(scope->txs, db::manualPriceTickers())) {
    std::string ticker = detail::upper(raw);
    // pricedTickers tells "abc" from "ABC", so duplicates can appear once the codes are
    // upper-cased.
    if (!seen.insert(ticker).second || stored.count(ticker)) continue;
    std::optional<std::string> type;
    // The type may be filed under the ticker as typed or in upper case; the typed form is tried
    // first.
    for (const std::string& key : {raw, ticker}) {
      if (auto it = types.find(key); !type && it != types.end()) type = effectiveType(it->second);
    }
    bool fund = type && (*type == "etf" || *type == "index_fund" || *type == "active_fund");
    if (fund || ticker.rfind("0P", 0) == 0) out.push_back(ticker);
  }
  return out;
}

Json sectorMatrix(const std::vector<MatrixPosition>& positions,
                  const std::map<std::string, std::vector<SectorWeight>>& weights,
                  const std::vector<AssetSetting>& settings) {
  // The total includes positions that get no column, so the shares can add up to less than 100:
  // values 600, 300 and 100, the last without a sector, give columns of 60 and 30.
  double total = 0;
  for (const auto& p : positions) total += p.value;
  struct Column {
    // Points into the caller's `positions`, which outlives the columns.
    const MatrixPosition* position;
    std::vector<SectorWeight> parts;
  };
  std::vector<Column> columns;
  for (const auto& p : positions) {
    auto w = weights.find(detail::upper(p.ticker));
    if (w != weights.end() && !w->second.empty()) {
      columns.push_back({&p, w->second});
      continue;
    }
    // Reached only without a downloaded breakdown. The first setting of the same wallet and ticker
    // with a non-empty sector wins.
    for (const auto& s : settings) {
      if (s.walletId == p.walletId && s.ticker == p.ticker && s.sector && !s.sector->empty()) {
        columns.push_back({&p, {{*s.sector, 1.0}}});
        break;
      }
    }
  }
  std::vector<std::string> order;
  for (const auto& c : columns) {
    for (const auto& part : c.parts) {
      if (std::find(order.begin(), order.end(), part.sector) == order.end()) order.push_back(part.sector);
    }
  }
  Json cols = Json::array();
  for (const auto& c : columns) {
    cols.push_back(Json{{"walletId", c.position->walletId},
                        {"ticker", c.position->ticker},
                        {"share", total > 0 ? Json(c.position->value / total * 100) : Json(nullptr)}});
  }
  Json rows = Json::array();
  for (const auto& sector : order) {
    const SectorInfo* info = nullptr;
    for (const auto& s : sectorInfos()) {
      if (sector == s.key) info = &s;
    }
    Json cells = Json::array();
    for (const auto& c : columns) {
      // Stays null when the position has no part in this sector, which keeps each row as long as
      // the column list.
      Json cell = nullptr;
      for (const auto& part : c.parts) {
        if (part.sector == sector) cell = part.weight * 100;
      }
      cells.push_back(cell);
    }
    // A sector key outside the table is still shown, with the key itself as its label and the
    // "home" icon.
    rows.push_back(Json{{"sector", sector},
                        {"label", info ? info->label : sector.c_str()},
                        {"icon", info ? info->icon : "home"},
                        {"weights", cells}});
  }
  return Json{{"columns", cols}, {"rows", rows}};
}

}  // namespace corvena::market
