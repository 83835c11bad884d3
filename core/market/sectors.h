// Sector breakdowns: the eleven sector keys with labels and icons, downloading a ticker's
// weights from the price source (shared by the full refresh and the missing-sectors step), the
// candidates of the missing-sectors step and the sector matrix of the analysis screen. Every
// function that reads or writes the database REQUIRES the core lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "core/common/records.h"
#include "core/market/feed.h"

namespace corvena::market {

struct SectorInfo {
  const char* key;
  const char* label;
  const char* icon;
};
// In the order of the vocabulary; the selector sorts them by label.
const std::vector<SectorInfo>& sectorInfos();

struct SectorDownload {
  // Tickers whose fetch log is younger than this are not asked (nothing: ask every ticker).
  std::optional<int64_t> skipFetchedWithinMs;
  // Store an empty answer too (which stamps the fetch log); otherwise only non-empty answers.
  bool storeEmpty = false;
  // Downloads are stored this many at a time, each group in one save made with no wait inside
  // (SIZE_MAX: all of them once every download is done).
  size_t storeEvery = 1;
};
// Asks the feed for each ticker's weights in turn (with the core lock released for each wait)
// and stores them as the rule says; a failure stores nothing. Answers the number of tickers
// stored with at least one weight.
int downloadSectors(PriceFeed& feed, const std::vector<std::string>& tickers, const SectorDownload& rule);

// The missing-sectors candidates: the user's priced, not manual tickers (upper-cased, in order of
// first appearance) without stored weights whose effective type is a fund type or whose code
// begins with "0P".
std::vector<std::string> missingSectorTickers(const std::string& userId);

// One column of the sector matrix: a position and its share of the scope's market value.
struct MatrixPosition {
  std::string walletId;
  std::string ticker;
  double value = 0;
};
// {columns: [{walletId, ticker, share}], rows: [{sector, label, icon, weights: [percent or null per
// column]}]}: a downloaded breakdown contributes each of its sectors at weight × 100, else the
// wallet's hand-set sector at 100; positions with neither are left out. Rows in order of first
// appearance; shares are percentages of the total value of all given positions.
Json sectorMatrix(const std::vector<MatrixPosition>& positions,
                  const std::map<std::string, std::vector<SectorWeight>>& weights,
                  const std::vector<AssetSetting>& settings);

}  // namespace corvena::market
