/*
 * Fills gaps in the stored asset data from catalogue rows, for one ticker in applyCatalog or for a
 * user's whole transaction list in applyCatalogSectors. Both look up the row, compare it with what
 * is stored, change an in-memory copy of the settings and write the list back whole inside one
 * db::batchWrites. A type, sector or logo that is already filled is left alone.
 */
#include "core/market/catalog_hints.h"

#include <set>

#include "core/market/feed_util.h"

namespace corvena::market {
namespace {

// The wallet's setting for the ticker (compared as stored), created when missing.
AssetSetting& settingFor(std::vector<AssetSetting>& all, const std::string& walletId, const std::string& ticker) {
  for (auto& s : all) {
    if (s.walletId == walletId && s.ticker == ticker) return s;
  }
  AssetSetting fresh;
  fresh.walletId = walletId;
  fresh.ticker = ticker;
  // Growing the vector can move its storage, so pointers and references taken from it earlier,
  // those of findSetting included, must not be used after this call.
  all.push_back(fresh);
  return all.back();
}

const AssetSetting* findSetting(const std::vector<AssetSetting>& all, const std::string& walletId,
                                const std::string& ticker) {
  for (const auto& s : all) {
    if (s.walletId == walletId && s.ticker == ticker) return &s;
  }
  return nullptr;
}

// Empty text counts as missing, so a blank stored value does not block a later source.
bool filled(const std::optional<std::string>& v) { return v && !v->empty(); }

}  // namespace

std::optional<std::string> effectiveType(const db::TickerTypeDetail& detail) {
  if (filled(detail.type)) return detail.type;
  if (filled(detail.typeAuto)) return detail.typeAuto;
  return std::nullopt;
}

std::optional<std::string> effectiveType(const std::string& ticker) {
  auto all = db::readTickerTypeDetail();
  auto it = all.find(ticker);
  return it == all.end() ? std::nullopt : effectiveType(it->second);
}

CatalogHints applyCatalog(const Catalog& catalog, const std::string& walletId, const std::string& ticker,
                          const std::optional<std::string>& pickedSymbol) {
  CatalogHints out;
  // A picked symbol that has no row falls back to the row of the ticker itself.
  const CatalogRow* row = pickedSymbol ? catalog.find(*pickedSymbol) : nullptr;
  if (!row) row = catalog.find(ticker);
  if (!row) return out;
  db::batchWrites([&] {
    auto types = db::readTickerTypeDetail();
    auto known = types.find(ticker);
    if (known == types.end() || !effectiveType(known->second)) {
      out.type = classifyCatalogRow(row->letter, row->name, row->category);
      db::setTickerType(ticker, out.type);
    }
    std::vector<AssetSetting> settings = db::readOverrides();
    const AssetSetting* current = findSetting(settings, walletId, ticker);
    // Both decisions are taken before settingFor runs, because that call may reallocate `settings`
    // and leave `current` dangling.
    bool wantSector = row->letter == "E" && !row->category.empty() && !(current && filled(current->sector));
    bool wantLogo = !row->logoDomain.empty() && !(current && filled(current->logo));
    // Leaves the lambda only: a type set above stays written and is still reported in `out`.
    if (!wantSector && !wantLogo) return;
    AssetSetting& s = settingFor(settings, walletId, ticker);
    if (wantSector) out.sector = s.sector = row->category;
    if (wantLogo) out.logo = s.logo = row->logoDomain;
    db::writeOverrides(settings);
  });
  return out;
}

int applyCatalogSectors(const Catalog& catalog, const std::string& userId) {
  if (catalog.empty()) return 0;
  int written = 0;
  db::batchWrites([&] {
    db::UserScope scope = db::userScope(userId);
    std::vector<AssetSetting> settings = scope.overrides;
    std::set<std::pair<std::string, std::string>> seen;
    for (const Transaction& t : scope.txs) {
      // The wallet and ticker pair is handled once: ten purchases of one ticker spread over two
      // wallets cost two lookups.
      if (t.ticker.empty() || !seen.insert({t.walletId, t.ticker}).second) continue;
      const CatalogRow* row = catalog.find(t.ticker);
      if (!row || row->letter != "E" || row->category.empty()) continue;
      const AssetSetting* current = findSetting(settings, t.walletId, t.ticker);
      if (current && filled(current->sector)) continue;
      settingFor(settings, t.walletId, t.ticker).sector = row->category;
      ++written;
    }
    if (written == 0) return;
    // The user's own settings were changed; every other wallet's rows are written back as read.
    std::vector<AssetSetting> all = db::readOverrides();
    // Rebuilt as the rows of wallets outside the scope followed by the user's updated list;
    // without the filter the user's rows would be stored twice.
    std::vector<AssetSetting> merged;
    for (const auto& s : all) {
      if (!scope.ids.count(s.walletId)) merged.push_back(s);
    }
    merged.insert(merged.end(), settings.begin(), settings.end());
    db::writeOverrides(merged);
  });
  return written;
}

}  // namespace corvena::market
