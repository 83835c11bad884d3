// The "Explorador": a pivot table over the user's positions, open purchases, closed positions
// and followed assets. The leaves are built from the wallet figures, the period-return bases and
// the followed assets; a configuration (row and column levels, filters, measures, layout) is
// normalised, the leaves are filtered and grouped, and every group is measured: recent, total,
// annualised, market and inflation-adjusted returns, amounts, prices, weights and the returns
// over 1, 2, 3, 5 or a chosen number of years.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.h"
#include "core/common/records.h"
#include "core/engine/period_bases.h"
#include "core/engine/positions.h"
#include "core/engine/recent_returns.h"

namespace corvena::engine {

// ---- Leaves ----------------------------------------------------------------------------------
enum class LeafKind { Position, Purchase, Closed, Followed };

struct ExplorerLeaf {
  LeafKind kind = LeafKind::Position;
  std::string ticker, name, displayName, color, letter, assetType;
  std::string walletId, walletName, ownerKey, ownerLabel;  // empty for followed assets
  double qty = 0, avg = 0, last = 0;
  double buyHoldPct = 0, buyHoldCagr = 0;
  std::vector<CashFlow> flows;                   // final value included
  std::vector<std::optional<double>> pastPrice;  // element k: k years back
  std::vector<double> pastQty;
  std::optional<RecentReturns> recent;
  std::string txId, txLabel, txType;  // open purchases
  bool followed() const { return kind == LeafKind::Followed; }
  bool open() const { return kind != LeafKind::Closed && qty > kClosedQty; }
};

// What the leaves read of one wallet (every pointer outlives the leaves' construction).
struct ExplorerWallet {
  const Wallet* wallet = nullptr;
  double factor = 1;
  const SortedTxs* txs = nullptr;  // on or before the reference date, in replay order
  const std::vector<PositionRecord>* positions = nullptr;
  const std::map<std::string, RecentReturns>* recent = nullptr;  // ticker → recent returns; may be null
  const std::map<std::string, YearBack>* bases = nullptr;        // ticker → walk; may be null
  const std::vector<AssetSetting>* settings = nullptr;           // badge letters; may be null
  std::string ownerLabel;                                        // holders joined by " · ", "Tú" for the usual one
};
// One wallet's leaves appended to `out`: its open positions with their position flows (− buys
// and incoming transfers, + sales, outgoing transfers, dividends, interest and capital returns, +
// the value held at the reference date), bases, recent returns and open purchases, then its closed
// tickers as closed leaves (qty 0). Without `withPurchases` the open purchases are left out (only
// a table by "transaccion" reads them).
void addWalletLeaves(std::vector<ExplorerLeaf>& out, const ExplorerWallet& wallet, const std::string& refDate,
                     bool withPurchases = true);
// The followed assets appended to `out` (qty 1, bought at their base price on the day first
// followed); they come after every wallet's leaves.
void addFollowedLeaves(std::vector<ExplorerLeaf>& out, const std::vector<FollowedAsset>& followed,
                       const std::string& refDate);
// The open purchases of one position: buys, reinvestments and incoming transfers consumed oldest
// first by sales and outgoing transfers, scaled by splits. `position` gives last, prices back
// and identity; `txs` are the wallet's sorted transactions.
std::vector<ExplorerLeaf> openPurchaseLeaves(const ExplorerLeaf& position, const SortedTxs& txs, double factor,
                                             const std::string& refDate);

// ---- Configuration ---------------------------------------------------------------------------
inline constexpr const char* kLevels[] = {"cartera", "titular", "posicion", "transaccion", "tipo", "situacion"};
// The levels allowed as columns, in the order columns always take.
inline constexpr const char* kColumnLevels[] = {"situacion", "tipo", "cartera", "posicion"};

struct PivotConfig {
  std::vector<std::string> rows{"cartera"};
  std::vector<std::string> cols;
  std::vector<std::string> filterLevels;
  std::map<std::string, std::vector<std::string>> filterValues;
  std::vector<std::string> values{"value", "gainPct"};
  int customYears = 10;
  std::string layout = "anidado";  // or "tabla"
};
// Unknown and repeated level and measure ids dropped; columns only of the allowed levels, in their
// order and not already rows; "transaccion" never a filter; years kept within 1–30; any layout
// but "tabla" is "anidado". Anything unreadable falls back to the default.
PivotConfig pivotConfigOf(const Json& stored);
Json toJson(const PivotConfig& c);
// Every measure id (with the inflation measures only when asked).
std::vector<std::string> measureIds(bool withInflation);

// A value of a level as the field panel lists it.
struct LevelValue {
  std::string key, label;
};
// A view chosen from the saved list: filter values naming wallets or tickers that no longer exist
// are dropped, and a filter level left without values gets all of them.
PivotConfig applyView(PivotConfig config, const std::map<std::string, std::vector<LevelValue>>& allValues);

// ---- The table -------------------------------------------------------------------------------
struct PivotContext {
  std::string refDate;
  std::vector<InflationRate> rates;  // the user's country; empty: no inflation measures
};

struct PivotCell {
  std::vector<std::optional<double>> values;  // one per measure
};
struct PivotRow {
  int depth = 0;                    // nested layout: 0 for the first level
  std::vector<std::string> levels;  // the row's levels (flat layout: all)
  std::vector<std::string> keys;
  std::vector<std::string> labels;
  bool total = false;            // "Total general" / "Total"
  std::vector<PivotCell> cells;  // one per column, the "Total" column last
};
struct PivotColumn {
  std::vector<std::string> keys, labels;  // empty for "Total"
};
struct PivotSort {
  std::string measure;
  bool descending = true;
};
struct PivotTable {
  std::vector<PivotColumn> columns;
  std::vector<PivotRow> rows;
  bool nothingSelected = false;  // a filter with no value left: no rows
};
// Whether "transaccion" is a row or column level: the table is then of open purchases in place of
// positions.
bool byPurchase(const PivotConfig& c);
PivotTable pivot(const std::vector<ExplorerLeaf>& leaves, const PivotConfig& config, const PivotContext& ctx,
                 const std::optional<PivotSort>& sort = std::nullopt);
Json toJson(const PivotTable& t, const PivotConfig& config);

// The grouping key and label of a leaf at a level.
std::string levelKey(const ExplorerLeaf& leaf, std::string_view level);
// Every value of each filterable level over the leaves, in order of first appearance, with labels
// (wallets and holders without the followed assets).
std::map<std::string, std::vector<LevelValue>> levelValues(const std::vector<ExplorerLeaf>& leaves);

// One measure of a group of leaves (each leaf once); none where it cannot be computed (or is empty
// for the group).
std::optional<double> measure(const std::vector<const ExplorerLeaf*>& group, std::string_view id,
                              const PivotConfig& config, const PivotContext& ctx, double weightTotal);

}  // namespace corvena::engine
