// The position, closed-position, aggregate, closed-sales and recent-activity lists.
#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <unordered_map>

#include "core/common/clock.h"
#include "core/common/dates.h"
#include "core/common/records_json.h"
#include "core/engine/date_keys.h"
#include "core/engine/position_members.h"
#include "core/engine/positions.h"
#include "core/engine/replay_table.h"

namespace corvena::engine {

namespace {

// A zero base, such as a position with no cost, gives 0 instead of a division by zero.
double pct(double part, double whole) { return whole != 0 ? part / whole * 100 : 0; }

using SettingIndex = std::unordered_map<std::string, const AssetSetting*>;
// The index points into settings, which must outlive it. If a ticker is listed twice for the
// wallet, the first entry wins.
SettingIndex settingsOf(const std::vector<AssetSetting>& settings, const std::string& walletId) {
  SettingIndex index;
  for (const auto& s : settings) {
    if (s.walletId == walletId) index.try_emplace(s.ticker, &s);
  }
  return index;
}
// Returns null when the wallet has no setting for the ticker; callers test for that before reading
// a field.
const AssetSetting* lookup(const SettingIndex& index, const std::string& ticker) {
  auto it = index.find(ticker);
  return it == index.end() ? nullptr : it->second;
}
std::optional<std::string> lookupText(const TickerMap& map, const std::string& ticker) {
  auto it = map.find(ticker);
  return it == map.end() ? std::nullopt : std::optional<std::string>(it->second);
}

}  // namespace

// Everything the view holds, most of it filled on first use. refs and table are built by the
// constructor; groups, replays, prices and transfer flows follow when a caller asks for them.
struct PortfolioView::Impl {
  // Pointers to the caller's transactions, so those must stay in place for as long as the view is
  // used.
  TxRefs refs;
  std::optional<ReplayTable> table;
  // Kept as given, apart from d: price lookups receive the optional itself, while the replay needs
  // a definite date.
  std::optional<std::string> asOf;
  std::string d;
  TickerOrder ownOrder;
  // Points at the caller's order if one was passed, otherwise at ownOrder.
  const TickerOrder* order = nullptr;
  std::optional<TransferAwareFlows> transfer;
  struct Group {
    std::vector<uint32_t> rows;  // table order until ordered, then replay order
    TxRefs txs;
    bool ordered = false;
  };
  bool grouped = false;
  std::vector<Group> byWallet;                                       // by wallet place
  // Returned by reference for an unknown wallet, so callers get empty lists and need no null
  // check. It must stay empty.
  Group none;                                                        // a wallet without transactions
  // A map keeps references to its values valid while others are added, so a replay handed out
  // earlier survives later calls.
  std::map<std::pair<std::string, uint64_t>, WalletReplay> replays;  // by walletId and the factor's bits
  std::vector<TickerPrices> prices;                                  // by ticker place

  // Works in two stages: the first call splits the rows of all wallets, and each wallet is put in
  // replay order only when it is first asked for.
  Group& group(const std::string& walletId) {
    if (!grouped) {
      std::vector<std::vector<uint32_t>> rows = table->rowsByWallet();
      byWallet.resize(rows.size());
      for (size_t w = 0; w < rows.size(); ++w) byWallet[w].rows = std::move(rows[w]);
      grouped = true;
    }
    const uint32_t place = table->walletPlace(walletId);
    if (place == kNoPlace) return none;
    Group& g = byWallet[place];
    if (!g.ordered) {
      // Replaces the table-order rows with those in replay order up to the reference date. The
      // ordered flag keeps this from running again.
      g.rows = table->replayRows(g.rows, d);
      g.txs.reserve(g.rows.size());
      // Filled from the ordered rows, so txs and rows match index by index.
      for (uint32_t i : g.rows) g.txs.push_back(table->row(i).tx);
      g.ordered = true;
    }
    return g;
  }
};

PortfolioView::PortfolioView(const std::vector<Transaction>& txs, const std::optional<std::string>& asOf,
                             const TickerOrder* order)
    : impl_(std::make_unique<Impl>()) {
  // The table is built from the refs, so this has to come first.
  impl_->refs = refsOf(txs);
  impl_->table.emplace(impl_->refs);
  impl_->asOf = asOf;
  // The current day is read once. All figures from one view then share a date, even if midnight
  // passes in between.
  impl_->d = asOf ? *asOf : today();
  if (order) {
    impl_->order = order;
  } else {
    // tickerOrder over the table's places: the distinct tickers of the kinds that are no cash flow.
    const ReplayTable& table = *impl_->table;
    // One mark per ticker place removes duplicates without comparing texts; only the distinct
    // tickers are sorted afterwards.
    std::vector<char> seen(table.tickerCount(), 0);
    for (const ReplayRow& r : table.rows()) {
      if (!isCashFlowKind(r.kind)) seen[r.ticker] = 1;
    }
    for (uint32_t place = 0; place < seen.size(); ++place) {
      if (seen[place]) impl_->ownOrder.push_back(table.tickerAt(place));
    }
    std::sort(impl_->ownOrder.begin(), impl_->ownOrder.end());
    // ownOrder sits in the heap-held Impl, so this pointer stays good for the life of the view.
    impl_->order = &impl_->ownOrder;
  }
}

// Defined here because the unique_ptr needs the complete Impl to destroy it.
PortfolioView::~PortfolioView() = default;
const std::optional<std::string>& PortfolioView::asOf() const { return impl_->asOf; }
const std::string& PortfolioView::refDate() const { return impl_->d; }
const TickerOrder& PortfolioView::order() const { return *impl_->order; }
const TxRefs& PortfolioView::all() const { return impl_->refs; }
const ReplayTable& PortfolioView::table() const { return *impl_->table; }
// The first call for a wallet does the ordering; the reference stays valid because the groups are
// sized once.
const TxRefs& PortfolioView::walletTxs(const std::string& walletId) { return impl_->group(walletId).txs; }
const std::vector<uint32_t>& PortfolioView::walletRows(const std::string& walletId) {
  return impl_->group(walletId).rows;
}

// One replay per wallet and factor, built on first use. The free function of the same name is
// called with its namespace, since the member would hide it.
const WalletReplay& PortfolioView::walletReplay(const std::string& walletId, double factor) {
  // The factor's bit pattern makes an exact, well-ordered key; a factor that differs in the last
  // digit gets its own replay.
  const std::pair<std::string, uint64_t> key{walletId, std::bit_cast<uint64_t>(factor)};
  auto it = impl_->replays.find(key);
  if (it == impl_->replays.end())
    it = impl_->replays.emplace(key, engine::walletReplay(table(), walletRows(walletId), factor)).first;
  return it->second;
}

const PortfolioView::TickerPrices& PortfolioView::tickerPrices(uint32_t tickerPlace) {
  // Sized once for all tickers, so references given out earlier are not invalidated by later
  // calls.
  if (impl_->prices.empty()) impl_->prices.resize(table().tickerCount());
  TickerPrices& p = impl_->prices[tickerPlace];
  auto rows = priceRows(table().tickerAt(tickerPlace));
  // Recomputes only when priceRows returns another series object than last time. Holding on to the
  // old one keeps its address from being reused, so comparing pointers is enough.
  if (p.rows != rows) {
    p.close = closeFor(*rows, impl_->asOf);
    p.series = normalisedMonthSeries(*rows, impl_->asOf);
    p.rows = std::move(rows);
  }
  return p;
}

// Built once for all wallets, because a transfer can lead from one wallet into another.
const TransferAwareFlows& PortfolioView::transferFlows() {
  if (!impl_->transfer) impl_->transfer.emplace(*impl_->table, impl_->d);
  return *impl_->transfer;
}

namespace {

// flowSummary of one position's rows (in replay order, none after the reference date), its
// transfers not skipped and no cash: the same sums in the same order.
FlowSummary positionFlowSummary(const ReplayTable& table, std::span<const uint32_t> own, double value, double cost,
                                double factor) {
  // A transfer with both legs in the set moves nothing in or out of it.
  std::vector<uint32_t> legs;
  // A first pass collects the transfer of each leg. Sorted, two equal entries next to each other
  // mean that both legs are among these rows.
  for (uint32_t i : own) {
    const ReplayRow& r = table.row(i);
    if (r.transfer != kNoPlace && isTransferKind(r.kind)) legs.push_back(r.transfer);
  }
  std::sort(legs.begin(), legs.end());
  // For the sorted places 4, 4, 7, transfer 4 is paired and drops out, while 7 has its other leg
  // elsewhere and counts as money moving in or out.
  auto paired = [&](uint32_t transfer) {
    auto [from, to] = std::equal_range(legs.begin(), legs.end(), transfer);
    return to - from >= 2;
  };
  FlowSummary s;
  s.flows.reserve(own.size() + 1);
  for (uint32_t i : own) {
    const ReplayRow& r = table.row(i);
    // Splits and reinvestments change the units held but bring no outside money.
    if (r.kind == Kind::kSplit || r.kind == Kind::kReinversion) continue;
    if (isCashKind(r.kind)) continue;
    if (isTransferKind(r.kind) && r.transfer != kNoPlace && paired(r.transfer)) continue;
    // Buys and arriving transfers are money put in and become negative flows; the remaining kinds
    // count as money received.
    bool paid = r.kind == Kind::kCompra || r.kind == Kind::kTraspasoEntrada;
    s.flows.push_back({r.tx->date, (paid ? -r.total : r.total) * factor});
  }
  double sum = 0;
  for (const auto& f : s.flows) {
    sum += f.amount;
    // Invested adds up only the money put in, as a positive figure; sales do not reduce it.
    if (f.amount < 0) s.invested -= f.amount;
  }
  // Income is summed in its own pass over the rows, since a flow no longer tells which kind it
  // came from.
  for (uint32_t i : own) {
    const ReplayRow& r = table.row(i);
    if (isIncomeKind(r.kind)) s.income += r.total * factor;
  }
  s.gainTotal = value + 0.0 + sum;  // + the cash balance, none: as flowSummary adds it
  // The realized part is the remainder. With 150 paid in, 60 received, value 120 and cost 100, the
  // total gain is 30, of which 20 is still open, so 10 was realized.
  s.realized = s.gainTotal - (value - cost) - s.income;
  s.gainTotalPct = s.invested != 0 ? s.gainTotal / s.invested * 100 : 0;
  return s;
}

}  // namespace

std::vector<PositionRecord> positionList(PortfolioView& view, const std::string& walletId,
                                         const std::vector<AssetSetting>& settings, double factor, bool withCagr,
                                         bool withFlows) {
  const ReplayTable& table = view.table();
  // Holdings come from the cached replay, already at this factor; only market prices still need
  // converting below.
  const WalletReplay& replay = view.walletReplay(walletId, factor);
  SettingIndex index = settingsOf(settings, walletId);
  auto names = tickerNames();
  auto types = tickerTypes();
  const uint32_t wallet = table.walletPlace(walletId);

  std::vector<PositionRecord> out;
  for (size_t place = 0; place < replay.held.size(); ++place) {
    const HoldingState& h = replay.held[place];
    // Skips closed positions; written as a negation, the test also drops a quantity that is NaN.
    if (!(h.qty > kClosedQty)) continue;
    // held and heldTickers run in parallel, so the same index serves both.
    const uint32_t tickerPlace = replay.heldTickers[place];
    const std::string& ticker = table.tickerAt(tickerPlace);
    const PortfolioView::TickerPrices& prices = view.tickerPrices(tickerPlace);
    const AssetSetting* setting = lookup(index, ticker);
    PositionRecord p;
    p.ticker = ticker;
    p.name = lookupText(*names, ticker);
    p.alias = setting ? setting->alias : std::nullopt;
    p.assetType = lookupText(*types, ticker);
    p.qty = h.qty;
    p.avg = h.avgCost;
    // Without a closing price the average cost stands in, which makes value equal cost and the
    // gain 0. That cost takes no factor because the replay has applied it.
    p.last = prices.close ? *prices.close * factor : h.avgCost;
    p.cost = p.qty * p.avg;
    p.value = p.qty * p.last;
    p.gain = p.value - p.cost;
    p.gainPct = pct(p.gain, p.cost);

    if (withFlows) {
      const std::span<const uint32_t> own = replay.rowsOf(tickerPlace);
      // Must follow the value and cost above, which the summary needs for the total and realized
      // gains.
      FlowSummary s = positionFlowSummary(table, own, p.value, p.cost, factor);
      p.invested = s.invested;
      p.income = s.income;
      p.realized = s.realized;
      p.gainTotal = s.gainTotal;
      p.gainTotalPct = s.gainTotalPct;
      const bool transfers =
          std::any_of(own.begin(), own.end(), [&](uint32_t i) { return isTransferKind(table.row(i).kind); });
      // With a transfer among its rows, the position takes its flows from the transfer-aware set,
      // which follows the money across wallets. Otherwise its own flows are moved out of the
      // summary, whose sums have been copied by now.
      p.flows = transfers ? view.transferFlows().flows(wallet, tickerPlace, factor) : std::move(s.flows);
    }
    // Needs the flows as well: without them there is nothing to compute a return from.
    if (withCagr && withFlows) {
      std::vector<CashFlow> irr = p.flows;
      // The value still held closes the series as if it were received on the reference date.
      if (p.value > 0) irr.push_back({view.refDate(), p.value});
      p.cagr = moneyWeightedReturn(irr);
    }

    p.firstBuyDate = h.firstBuyDate;
    // A missing or zero first price leaves the default, since the change is measured against it.
    if (h.firstBuyPrice && *h.firstBuyPrice != 0) p.buyHoldPct = (p.last - *h.firstBuyPrice) / *h.firstBuyPrice * 100;
    double years = h.firstBuyDate ? yearsBetween(*h.firstBuyDate, view.refDate()) : 0;
    // Less than a year is not annualised, which would blow up short moves. A missing first
    // purchase date gives 0 years and lands here too.
    if (years < 1) {
      p.buyHoldCagr = p.buyHoldPct;
    } else if (p.buyHoldPct > -100) {
      // A rise of 44 over 2 years gives 1.44 to the power of 1/2, which is 1.2, so 20 a year. The
      // condition above keeps the base of the power positive.
      p.buyHoldCagr = (std::pow(1 + p.buyHoldPct / 100, 1 / years) - 1) * 100;
    }
    p.color = assetColor(ticker, setting, view.order());
    p.series = prices.series;
    out.push_back(std::move(p));
  }
  // Shares need the total over all open positions, hence a second pass once the list is complete.
  double total = 0;
  for (const auto& p : out) total += p.value;
  for (auto& p : out) p.sharePct = pct(p.value, total);
  return out;
}

Json toJson(const PositionRecord& p) {
  JsonObject j(22);
  TreeMembers members{j};
  positionMembers(members, p);
  return j.take();
}

std::vector<PositionRecord> positionList(const std::string& walletId, const std::vector<Transaction>& txs,
                                         const std::vector<AssetSetting>& settings,
                                         const std::optional<std::string>& asOf, double factor,
                                         const TickerOrder* order) {
  // Builds a view for this one call; callers that need several lists can pass their own and share
  // its caches.
  PortfolioView view(txs, asOf, order);
  return positionList(view, walletId, settings, factor);
}

std::vector<ClosedPosition> closedPositionList(const std::string& walletId, const std::vector<Transaction>& txs,
                                               const std::optional<std::string>& asOf, double factor) {
  PortfolioView view(txs, asOf);
  return closedPositionList(view, walletId, factor);
}

// Replays the wallet to learn which tickers are no longer held, then sums up the transactions of
// each of those.
std::vector<ClosedPosition> closedPositionList(PortfolioView& view, const std::string& walletId, double factor) {
  const std::string& d = view.refDate();
  const TxRefs& ordered = view.walletTxs(walletId);
  HoldingReplay replay(factor);
  std::vector<std::string> tickers;
  std::unordered_map<std::string, TxRefs> byTicker;
  for (const Transaction* t : ordered) {
    replay.apply(*t);
    // Cash-flow kinds do not add a ticker to the list, so one with nothing but such rows is not
    // reported as closed.
    if (isCashFlowKind(t->type)) continue;
    auto [it, inserted] = byTicker.try_emplace(t->ticker);
    if (inserted) tickers.push_back(t->ticker);
  }
  // A second pass, because a cash-flow row can come before the first trade of its ticker and would
  // be missed while the tickers are still being collected.
  for (const Transaction* t : ordered) {
    auto it = byTicker.find(t->ticker);
    if (it != byTicker.end()) it->second.push_back(t);
  }

  std::vector<ClosedPosition> out;
  for (const auto& ticker : tickers) {
    const HoldingState* h = replay.holdings().find(ticker);
    // A ticker the replay has no holding for counts as closed, just like one whose quantity has
    // run down.
    if (h && h->qty > kClosedQty) continue;
    // A position that left by transfer left at market value, not at its carried cost.
    std::vector<Transaction> valued;
    // A copy on purpose: some pointers are redirected to revalued transactions below, and byTicker
    // should keep the originals.
    TxRefs own = byTicker[ticker];
    std::shared_ptr<const PriceSeries> rows;
    size_t legs = 0;
    // Counts the outgoing legs so that valued is reserved in full. own will hold pointers into it,
    // and a reallocation would leave them dangling.
    for (const Transaction* t : own) legs += kindOf(t->type) == Kind::kTraspasoSalida;
    valued.reserve(legs);
    for (auto& t : own) {
      if (kindOf(t->type) != Kind::kTraspasoSalida) continue;
      // Prices are fetched only once an outgoing transfer turns up; most of the loop needs none.
      if (!rows) rows = priceRows(ticker);
      // Without a price for that date the transaction keeps its recorded total.
      if (auto px = priceAt(*rows, t->date)) {
        valued.push_back(*t);
        // 10 units at a price of 12 leave at 120. The factor is not applied here, as the flow
        // summary receives it.
        valued.back().total = t->qty * *px;
        t = &valued.back();
      }
    }
    // Value and cost are 0 because nothing is held any more, so the total gain comes from the
    // flows alone.
    FlowSummary s = flowSummary(own, 0, 0, d, factor, false, 0, true);
    out.push_back({ticker, s.invested, s.gainTotal, s.gainTotalPct, moneyWeightedReturn(s.flows)});
  }
  return out;
}

Json toJson(const std::vector<ClosedPosition>& closed) {
  Json j = Json::object();
  for (const auto& c : closed) {
    // Keyed by ticker, so a repeated one would overwrite the earlier entry; closedPositionList
    // gives each ticker once.
    j[c.ticker] = Json{{"invested", num(c.invested)},
                       {"gainTotal", num(c.gainTotal)},
                       {"gainTotalPct", num(c.gainTotalPct)},
                       {"cagr", optNum(c.cagr)}};
  }
  return j;
}

Json toJson(const AggregatePosition& p) {
  JsonObject j(18);
  TreeMembers members{j};
  aggregatePositionMembers(members, p);
  return j.take();
}

std::vector<AggregatePosition> positionAggregateList(const std::vector<Wallet>& wallets,
                                                     const std::vector<Transaction>& txs,
                                                     const std::vector<AssetSetting>& settings,
                                                     const std::optional<std::string>& asOf, const SpotRates* rates,
                                                     const TickerOrder* order) {
  PortfolioView view(txs, asOf, order);
  return positionAggregateList(view, wallets, settings, rates);
}

std::vector<AggregatePosition> positionAggregateList(PortfolioView& view, const std::vector<Wallet>& wallets,
                                                     const std::vector<AssetSetting>& settings,
                                                     const SpotRates* rates) {
  std::vector<std::vector<PositionRecord>> built;
  built.reserve(wallets.size());
  for (const auto& wallet : wallets)
    built.push_back(positionList(view, wallet.id, settings, walletFactor(wallet.currency, rates)));
  std::vector<WalletPositions> lists;
  lists.reserve(wallets.size());
  // Taken only after built is complete, since the entries point into it.
  for (size_t i = 0; i < wallets.size(); ++i) lists.emplace_back(&wallets[i], &built[i]);
  return positionAggregateList(lists, settings, view.refDate());
}

// Merges the wallets' positions by ticker. Amounts are added as they stand, so the lists must
// already share a currency.
std::vector<AggregatePosition> positionAggregateList(const std::vector<WalletPositions>& lists,
                                                     const std::vector<AssetSetting>& settings,
                                                     const std::string& refDate, bool withCagr) {
  struct Acc {
    AggregatePosition rec;
    std::vector<CashFlow> irr;
  };
  std::vector<Acc> accs;
  // Maps a ticker to its place in accs and not to an address, because accs moves its elements as
  // it grows.
  std::unordered_map<std::string, size_t> index;
  for (const auto& [wallet, list] : lists) {
    SettingIndex walletSettings = settingsOf(settings, wallet->id);
    for (const auto& p : *list) {
      // The size before insertion is the place the new entry is about to take.
      auto [it, inserted] = index.try_emplace(p.ticker, accs.size());
      if (inserted) {
        Acc acc;
        acc.rec.ticker = p.ticker;
        // Name, type and colour come from the first wallet that holds the ticker.
        acc.rec.name = p.name;
        acc.rec.assetType = p.assetType;
        acc.rec.color = p.color;
        accs.push_back(std::move(acc));
      }
      Acc& acc = accs[it->second];
      AggregatePosition& r = acc.rec;
      r.value += p.value;
      r.qty += p.qty;
      r.cost += p.cost;
      if (const AssetSetting* s = lookup(walletSettings, p.ticker)) {
        // Each text is filled separately by the first wallet that has it, so the alias may come
        // from one wallet and the sector from another.
        if (!r.alias && s->alias) r.alias = s->alias;
        if (!r.sector && s->sector) r.sector = s->sector;
        if (!r.letter && s->letter) r.letter = s->letter;
      }
      // The position's summary used this wallet's flows of the ticker with no final value.
      r.invested += p.invested;
      // Takes the wallet's closing value back out: a gain of 30 with a value of 120 adds -90. The
      // combined value goes back in once, after all wallets are merged.
      r.gainTotal += p.gainTotal - p.value;
      r.income += p.income;
      // The flows are pooled because a return over several wallets cannot be averaged from the
      // separate returns.
      acc.irr.insert(acc.irr.end(), p.flows.begin(), p.flows.end());
    }
  }
  std::vector<AggregatePosition> out;
  out.reserve(accs.size());
  for (auto& acc : accs) {
    AggregatePosition& r = acc.rec;
    r.gain = r.value - r.cost;
    r.gainPct = pct(r.gain, r.cost);
    // Has to come before the realized part and the percentage, which both use the finished total.
    r.gainTotal += r.value;
    r.realized = r.gainTotal - r.gain - r.income;
    r.gainTotalPct = pct(r.gainTotal, r.invested);
    if (withCagr) {
      // One closing flow for the combined value; the wallets' own flows carry none.
      if (r.value > 0) acc.irr.push_back({refDate, r.value});
      r.cagr = moneyWeightedReturn(acc.irr);
    }
    out.push_back(std::move(r));
  }
  // Largest value first; equal values stay in the order in which the tickers were first met.
  std::stable_sort(out.begin(), out.end(),
                   [](const AggregatePosition& a, const AggregatePosition& b) { return a.value > b.value; });
  return out;
}

Json toJson(const ClosedSale& s) {
  JsonObject j(10);
  TreeMembers members{j};
  closedSaleMembers(members, s);
  return j.take();
}

std::vector<ClosedSale> closedSalesList(const std::vector<Wallet>& wallets, const std::vector<Transaction>& txs,
                                        const std::vector<AssetSetting>& settings,
                                        const std::optional<std::string>& asOf, const SpotRates* rates,
                                        const TickerOrder* order) {
  PortfolioView view(txs, asOf, order);
  return closedSalesList(view, wallets, settings, rates);
}

std::vector<ClosedSale> closedSalesList(PortfolioView& view, const std::vector<Wallet>& wallets,
                                        const std::vector<AssetSetting>& settings, const SpotRates* rates) {
  std::vector<ClosedSale> out;
  for (const auto& wallet : wallets) {
    double factor = walletFactor(wallet.currency, rates);
    SettingIndex index = settingsOf(settings, wallet.id);
    const ReplayTable& table = view.table();
    // Reads the sales recorded by the cached replay, so asking for positions and sales at the same
    // factor replays the wallet once.
    for (const WalletReplay::Sale& sale : view.walletReplay(wallet.id, factor).sales) {
      const Transaction& t = *table.row(sale.row).tx;
      const AssetSetting* s = lookup(index, t.ticker);
      // The sale's cost comes from a replay run at this factor, while the transaction's total is
      // raw and is converted here.
      out.push_back({t.date, t.ticker, s ? s->alias : std::nullopt, wallet.name, wallet.color, wallet.iconType,
                     assetColor(t.ticker, s, view.order()), assetLetter(t.ticker, s), sale.cost, t.total * factor});
    }
  }
  // Sorted by place, then moved once: a sale record is too large to move at every step of the sort.
  std::vector<size_t> order(out.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The arguments are swapped to put the newest first. Sales of the same day keep their wallet and
  // replay order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return textLess(out[b].date, out[a].date); });
  std::vector<ClosedSale> sorted;
  sorted.reserve(out.size());
  // order holds each place once, so no record is moved from twice.
  for (size_t i : order) sorted.push_back(std::move(out[i]));
  return sorted;
}

Json toJson(const ActivityItem& a) {
  JsonObject j(14);
  j.add("date", a.date);
  j.add("type", a.type);
  j.add("ticker", a.ticker);
  j.add("alias", optText(a.alias));
  j.add("qty", num(a.qty));
  j.add("price", num(a.price));
  j.add("last", num(a.last));
  j.add("total", num(a.total));
  j.add("wallet", a.wallet);
  j.add("walletColor", a.walletColor);
  j.add("walletCurrency", a.walletCurrency);
  j.add("walletIcon", optText(a.walletIcon));
  j.add("assetColor", a.assetColor);
  j.add("assetLetter", a.assetLetter);
  return j.take();
}

// Works on the plain transaction list without a replay, and returns all transactions up to the
// date, not a fixed number of them.
std::vector<ActivityItem> recentActivityList(const std::vector<Wallet>& wallets, const std::vector<Transaction>& txs,
                                             const std::vector<AssetSetting>& settings,
                                             const std::optional<std::string>& asOf) {
  TxRefs refs = refsOf(txs);
  // Taken from all transactions, before the date filter, so an asset's colour does not depend on
  // the chosen date.
  TickerOrder order = tickerOrder(refs);
  TxRefs chosen;
  chosen.reserve(refs.size());
  for (const Transaction* t : refs) {
    // The date itself is included; with no date given, later-dated transactions are kept too.
    if (!asOf || t->date <= *asOf) chosen.push_back(t);
  }
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const Transaction* a, const Transaction* b) { return a->date > b->date; });
  std::unordered_map<std::string, const Wallet*> walletById;
  for (const auto& w : wallets) walletById.try_emplace(w.id, &w);
  std::unordered_map<std::string, SettingIndex> settingsByWallet;
  // Indexed for all wallets up front, so the loop below needs no scan of the settings per
  // transaction. The first of two equal entries wins.
  for (const auto& s : settings) settingsByWallet[s.walletId].try_emplace(s.ticker, &s);
  // An empty value records that a ticker has no close, so it is looked up once and not for each of
  // its transactions.
  std::unordered_map<std::string, std::optional<double>> lastClose;

  std::vector<ActivityItem> out;
  out.reserve(chosen.size());
  for (const Transaction* t : chosen) {
    const Wallet* w = nullptr;
    if (auto it = walletById.find(t->walletId); it != walletById.end()) w = it->second;
    const AssetSetting* s = nullptr;
    if (auto it = settingsByWallet.find(t->walletId); it != settingsByWallet.end()) s = lookup(it->second, t->ticker);
    auto [closeIt, inserted] = lastClose.try_emplace(t->ticker);
    if (inserted) closeIt->second = closeFor(*priceRows(t->ticker), asOf);
    ActivityItem a;
    a.date = t->date;
    a.type = t->type;
    a.ticker = t->ticker;
    a.alias = s ? s->alias : std::nullopt;
    a.qty = t->qty;
    a.price = t->price;
    // Falls back to the price of the transaction itself, which then shows no change.
    a.last = closeIt->second ? *closeIt->second : t->price;
    a.total = t->total;
    // A transaction whose wallet is not in the list is still shown, under the wallet's id with a
    // neutral colour, EUR and no icon.
    a.wallet = w ? w->name : t->walletId;
    a.walletColor = w ? w->color : "#888";
    a.walletCurrency = w ? w->currency : "EUR";
    if (w) a.walletIcon = w->iconType;
    a.assetColor = assetColor(t->ticker, s, order);
    a.assetLetter = assetLetter(t->ticker, s);
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace corvena::engine
