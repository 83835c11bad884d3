// Positions, cash and returns replayed from a wallet's stored transactions: the holding
// replay at running average cost (with its sales collector), the cash ledger, the flow lists
// and flow summary, the money-weighted return ("TIR"), the position, closed-position,
// aggregate, closed-sales and recent-activity lists, the wallet currency factor, asset
// colours and badge letters, and the normalised month series. Everything is a pure function
// of the records passed in plus the price source (core/engine/price_source.h); nothing here
// keeps state. Cost-basis lots for tax are a separate replay and are not done here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/common/json.h"
#include "core/common/records.h"
#include "core/engine/kinds.h"
#include "core/engine/price_source.h"

namespace corvena::engine {

// Transactions by reference; the records must outlive the list.
using TxRefs = std::vector<const Transaction*>;
TxRefs refsOf(const std::vector<Transaction>& txs);
// The transactions dated on or before `date` (all when `date` is empty), stably sorted by
// date so that one day's transactions keep the order they were given in.
TxRefs replayOrder(std::span<const Transaction* const> txs, std::string_view date = {});
TxRefs replayOrder(const std::vector<Transaction>& txs, std::string_view date = {});

// Quantities at or below this count as a closed position.
inline constexpr double kClosedQty = 1e-10;

// ---- Holding replay -------------------------------------------------------------------------
struct HoldingState {
  double qty = 0;
  double avgCost = 0;                   // per unit, factor applied
  std::optional<double> firstBuyPrice;  // price × factor of the first buy, split-adjusted
  std::optional<std::string> firstBuyDate;
};

struct Holding {
  std::string ticker;
  HoldingState state;
};

// Holdings in the order the replay first met each ticker.
class Holdings {
 public:
  const std::vector<Holding>& list() const { return list_; }
  const HoldingState* find(const std::string& ticker) const;
  // The ticker's place in list(), or none.
  std::optional<size_t> placeOf(const std::string& ticker) const;
  HoldingState& get(const std::string& ticker);  // creates an empty state when missing

 private:
  // Every replayed transaction looks its ticker up, so the index is a small open-addressing
  // table of places in list_ (place + 1; 0 is a free slot), its size a power of two kept at
  // least twice the number of tickers.
  size_t slotOf(std::string_view ticker) const;  // the ticker's slot, or the free slot it would take
  std::vector<Holding> list_;
  std::vector<uint32_t> slots_;
};

// Receives every "Venta" with its cost: min(qty sold, qty held) × average cost.
using SalesCollector = std::function<void(const Transaction& sale, double cost)>;

// The replay one transaction at a time, for callers that need the holdings at several dates
// of one history: feed transactions in replay order and read holdings() between them.
class HoldingReplay {
 public:
  explicit HoldingReplay(double factor = 1, SalesCollector collector = {});
  void apply(const Transaction& tx);  // cash kinds are skipped
  const Holdings& holdings() const { return holdings_; }

 private:
  double factor_;
  SalesCollector collector_;
  Holdings holdings_;
};

// The holdings at the end of `date` (empty = every transaction).
Holdings holdingReplay(std::span<const Transaction* const> txs, std::string_view date, double factor = 1,
                       const SalesCollector& collector = {});
Holdings holdingReplay(const std::vector<Transaction>& txs, std::string_view date, double factor = 1,
                       const SalesCollector& collector = {});

// ---- Cash and flows -------------------------------------------------------------------------
// Negative = money put in; positive = money taken out, or the value held at the end.
struct CashFlow {
  std::string date;
  double amount = 0;
};
bool operator==(const CashFlow& a, const CashFlow& b);

struct CashLedger {
  struct Point {
    std::string date;
    double balance = 0;
  };
  std::vector<Point> points;    // balance at the end of each date with transactions
  std::vector<CashFlow> flows;  // deposits, withdrawals and covered shortfalls
  // The last balance dated on or before `date`; 0 before the first.
  double balanceAt(std::string_view date) const;
};
// The cash account of one wallet (every transaction given; filter by date beforehand).
CashLedger cashLedger(std::span<const Transaction* const> walletTxs, double factor);

// What a transfer leg moved is worth, given the cost it carries (before the wallet's factor).
using MovedValue = std::function<double(const Transaction& leg, double carried)>;
// The contributions and returns of a wallet with cash, in replay order: the cash ledger's flows
// and, for every transfer leg whose other leg is not in the set, the cost it carries (+ total
// for "Traspaso salida", − (total − commission) for "Traspaso entrada", whose commission the
// cash pays), or what `value` makes of that cost when given. A position moved between a wallet
// with cash and one without thus moves no wealth. `ledger`, when given, is cashLedger(ordered,
// factor) already built.
std::vector<CashFlow> cashModeFlows(std::span<const Transaction* const> ordered, double factor,
                                    const MovedValue& value = {}, const CashLedger* ledger = nullptr);
// The transfer legs of a set whose other leg is not in it (and legs without a transferId), in
// the given order.
TxRefs unpairedTransferLegs(std::span<const Transaction* const> txs);

// The contributions and returns of a set of transactions up to `date`. In cash mode they are
// cashModeFlows; otherwise every transaction except "Split", "Reinversión", the
// transfer legs whose transferId occurs on two or more legs of the set, and "Ingreso" and
// "Reintegro" (without a cash account the wallet holds no money they could move). The final value is
// appended at `date` when it is > 0. Ordered by date.
std::vector<CashFlow> flowList(std::span<const Transaction* const> txs, double finalValue, std::string_view date,
                               double factor, bool cashMode);

struct FlowSummary {
  double invested = 0;
  double income = 0;
  double realized = 0;
  double gainTotal = 0;
  double gainTotalPct = 0;
  double transferredIn = 0;
  std::vector<CashFlow> flows;  // without a final value
};
// `ledger`, when given, is cashLedger of the transactions on or before `date` at `factor`.
FlowSummary flowSummary(std::span<const Transaction* const> txs, double value, double cost, std::string_view date,
                        double factor, bool cashMode, double cashBalance, bool skipTransfers,
                        const CashLedger* ledger = nullptr);

// The flows of positions whose history crosses transfers, so that cost carried in by a
// transfer keeps the dates on which it was paid. Built once over all wallets' transactions up
// to `asOf` (cash-flow kinds left out); flows() answers any (wallet, ticker) of them. The
// removed parts of one cost piece are given as one flow at that piece's date (the same money
// on the same date, so every sum and the money-weighted return are unchanged).
class ReplayTable;
struct WalletReplay;
class TransferAwareFlows {
 public:
  TransferAwareFlows(std::span<const Transaction* const> allTxs, std::string_view asOf);
  // Over a table of every wallet's transactions, which must outlive the flows.
  TransferAwareFlows(const ReplayTable& table, std::string_view asOf);
  ~TransferAwareFlows();
  TransferAwareFlows(TransferAwareFlows&&) noexcept;
  TransferAwareFlows& operator=(TransferAwareFlows&&) noexcept;
  // Closed flows, then every open piece negated; zero amounts dropped; × factor.
  std::vector<CashFlow> flows(const std::string& walletId, const std::string& ticker, double factor) const;
  // The same by the places of the wallet and the ticker in the table.
  std::vector<CashFlow> flows(uint32_t wallet, uint32_t ticker, double factor) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
std::vector<CashFlow> transferAwareFlowList(const std::vector<Transaction>& allTxs, const std::string& walletId,
                                            const std::string& ticker, std::string_view asOf, double factor);

// Percent per year, or null: fewer than two flows or flows of one sign give null; under one
// year the simple ratio; otherwise the rate that zeroes the net present value (bisection),
// clamped to [−99.99, 9999].
std::optional<double> moneyWeightedReturn(std::span<const CashFlow> flows);

// ---- Currency, colours, series ------------------------------------------------------------
// 1 ÷ usd for "USD", 1 ÷ gbp for "GBP", 1 otherwise and whenever `rates` is null.
double walletFactor(std::string_view currency, const SpotRates* rates);

inline constexpr const char* kAssetPalette[20] = {
    "#F7931A", "#627EEA", "#0078D4", "#107C10", "#8247E5", "#E91E63", "#FF9800", "#00BCD4", "#795548", "#9E9E9E",
    "#4CAF50", "#2196F3", "#C42B1C", "#26A17B", "#9C27B0", "#3F51B5", "#009688", "#CDDC39", "#FF5722", "#607D8B"};

// The sorted distinct tickers of the transactions that are not cash-flow kinds.
using TickerOrder = std::vector<std::string>;
TickerOrder tickerOrder(std::span<const Transaction* const> txs);
TickerOrder tickerOrder(const std::vector<Transaction>& txs);
// The setting's colour when set, else the palette entry by the ticker's place in `order`.
std::string assetColor(const std::string& ticker, const AssetSetting* setting, const TickerOrder& order);
// The setting's letter when set, else the ticker's first character.
std::string assetLetter(const std::string& ticker, const AssetSetting* setting);
// The setting of one wallet and ticker, or null.
const AssetSetting* findSetting(const std::vector<AssetSetting>& settings, const std::string& walletId,
                                const std::string& ticker);

// The last close of each calendar month up to `asOf` (all rows without it), the last 14
// months, min-max normalised to [0, 1] (all 0.5 when flat); empty under two months.
std::vector<double> normalisedMonthSeries(const PriceSeries& series, const std::optional<std::string>& asOf);

// ---- Shared view of one computation ----------------------------------------------------------
// Every transaction of the user, the reference date (`asOf` or today) and the colour order,
// shared by the lists of many wallets within one request: each wallet's transactions are
// sorted once and the transfer-aware flows are built at most once. REQUIRES: the transactions
// outlive the view.
class PortfolioView {
 public:
  PortfolioView(const std::vector<Transaction>& txs, const std::optional<std::string>& asOf,
                const TickerOrder* order = nullptr);
  ~PortfolioView();
  PortfolioView(const PortfolioView&) = delete;
  PortfolioView& operator=(const PortfolioView&) = delete;

  const std::optional<std::string>& asOf() const;
  const std::string& refDate() const;  // asOf or today
  const TickerOrder& order() const;
  const TxRefs& all() const;
  // One wallet's transactions dated on or before refDate(), in replay order.
  const TxRefs& walletTxs(const std::string& walletId);
  // The same as rows of table().
  const std::vector<uint32_t>& walletRows(const std::string& walletId);
  // The transactions read once for every replay of the view.
  const ReplayTable& table() const;
  // The holding replay of walletRows(walletId) at `factor`, made once for all lists.
  const WalletReplay& walletReplay(const std::string& walletId, double factor);
  // What the position lists read of one ticker's price rows at asOf(), kept per ticker place
  // for as long as the price source gives the same rows.
  struct TickerPrices {
    std::shared_ptr<const PriceSeries> rows;
    std::optional<double> close;  // closeFor(rows, asOf())
    std::vector<double> series;   // normalisedMonthSeries(rows, asOf())
  };
  const TickerPrices& tickerPrices(uint32_t tickerPlace);
  const TransferAwareFlows& transferFlows();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ---- Position lists -------------------------------------------------------------------------
struct PositionRecord {
  std::string ticker;
  std::optional<std::string> name;
  std::optional<std::string> alias;
  std::optional<std::string> assetType;
  double qty = 0;
  double avg = 0;
  double last = 0;
  double cost = 0;
  double value = 0;
  double gain = 0;
  double gainPct = 0;
  double invested = 0;
  double income = 0;
  double realized = 0;
  double gainTotal = 0;
  double gainTotalPct = 0;
  std::optional<double> cagr;
  double buyHoldPct = 0;
  double buyHoldCagr = 0;
  double sharePct = 0;
  std::string color;
  std::vector<double> series;
  // Not part of the JSON form: the flows behind `cagr` without the final (refDate, value) flow,
  // and the first buy's date.
  std::vector<CashFlow> flows;
  std::optional<std::string> firstBuyDate;
};
Json toJson(const PositionRecord& p);

// The open positions of one wallet, in the order the replay first met each ticker. `txs` may
// hold every wallet's transactions (the transfer-aware flows need them); `order` defaults to
// the ticker order of `txs`.
std::vector<PositionRecord> positionList(const std::string& walletId, const std::vector<Transaction>& txs,
                                         const std::vector<AssetSetting>& settings,
                                         const std::optional<std::string>& asOf, double factor,
                                         const TickerOrder* order = nullptr);
// Without `withCagr` each record's `cagr` stays empty (its flows are still filled in). Without
// `withFlows` neither are its flows nor the figures of its flow summary (invested, income,
// realised and total gain) nor, then, its `cagr`: for callers that read only the holding, prices
// and colour.
std::vector<PositionRecord> positionList(PortfolioView& view, const std::string& walletId,
                                         const std::vector<AssetSetting>& settings, double factor, bool withCagr = true,
                                         bool withFlows = true);

struct ClosedPosition {
  std::string ticker;
  double invested = 0;
  double gainTotal = 0;
  double gainTotalPct = 0;
  std::optional<double> cagr;
};
// The wallet's tickers whose replayed quantity is closed, in the order first met.
std::vector<ClosedPosition> closedPositionList(const std::string& walletId, const std::vector<Transaction>& txs,
                                               const std::optional<std::string>& asOf, double factor);
std::vector<ClosedPosition> closedPositionList(PortfolioView& view, const std::string& walletId, double factor);
// As an object keyed by ticker.
Json toJson(const std::vector<ClosedPosition>& closed);

struct AggregatePosition {
  std::string ticker;
  std::optional<std::string> name;
  std::optional<std::string> assetType;
  std::optional<std::string> alias;
  std::string color;
  double value = 0;
  double qty = 0;
  double cost = 0;
  double gain = 0;
  double gainPct = 0;
  std::optional<double> cagr;
  double invested = 0;
  double income = 0;
  double realized = 0;
  double gainTotal = 0;
  double gainTotalPct = 0;
  std::optional<std::string> sector;
  std::optional<std::string> letter;
};
Json toJson(const AggregatePosition& p);
// One record per ticker over the given wallets (each at its own factor), largest value first.
std::vector<AggregatePosition> positionAggregateList(const std::vector<Wallet>& wallets,
                                                     const std::vector<Transaction>& txs,
                                                     const std::vector<AssetSetting>& settings,
                                                     const std::optional<std::string>& asOf, const SpotRates* rates,
                                                     const TickerOrder* order = nullptr);
std::vector<AggregatePosition> positionAggregateList(PortfolioView& view, const std::vector<Wallet>& wallets,
                                                     const std::vector<AssetSetting>& settings, const SpotRates* rates);
// The same over position lists already built: each wallet with its own list (at its factor).
// Without `withCagr` each record's `cagr` stays empty.
using WalletPositions = std::pair<const Wallet*, const std::vector<PositionRecord>*>;
std::vector<AggregatePosition> positionAggregateList(const std::vector<WalletPositions>& lists,
                                                     const std::vector<AssetSetting>& settings,
                                                     const std::string& refDate, bool withCagr = true);

struct ClosedSale {
  std::string date;
  std::string ticker;
  std::optional<std::string> alias;
  std::string wallet;
  std::string walletColor;
  std::string walletIcon;
  std::string assetColor;
  std::string assetLetter;
  double cost = 0;
  double proceeds = 0;
};
Json toJson(const ClosedSale& s);
// One record per "Venta" of the given wallets, newest first.
std::vector<ClosedSale> closedSalesList(const std::vector<Wallet>& wallets, const std::vector<Transaction>& txs,
                                        const std::vector<AssetSetting>& settings,
                                        const std::optional<std::string>& asOf, const SpotRates* rates,
                                        const TickerOrder* order = nullptr);
std::vector<ClosedSale> closedSalesList(PortfolioView& view, const std::vector<Wallet>& wallets,
                                        const std::vector<AssetSetting>& settings, const SpotRates* rates);

struct ActivityItem {
  std::string date;
  std::string type;
  std::string ticker;
  std::optional<std::string> alias;
  double qty = 0;
  double price = 0;
  double last = 0;
  double total = 0;
  std::string wallet;
  std::string walletColor;
  std::string walletCurrency;
  std::optional<std::string> walletIcon;
  std::string assetColor;
  std::string assetLetter;
};
Json toJson(const ActivityItem& a);
// Every transaction up to `asOf`, newest first, with display fields; no currency factor.
std::vector<ActivityItem> recentActivityList(const std::vector<Wallet>& wallets, const std::vector<Transaction>& txs,
                                             const std::vector<AssetSetting>& settings,
                                             const std::optional<std::string>& asOf);

}  // namespace corvena::engine
