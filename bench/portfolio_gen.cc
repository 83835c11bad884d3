/*
 * Turns a shape and its seed into an invented portfolio and offers it as plain structs, an open
 * in-memory database, a serialized image or a started local API. One random sequence feeds the
 * whole generation, so adding, removing or moving a draw changes all the data after it. The image
 * is made by writing the portfolio to a database, serializing it and closing it again, and
 * ImageCore starts the API on a copy of that image. Portfolios and images are cached by shape name
 * alone, so two different shapes must not share a name.
 */
#include "bench/portfolio_gen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "core/api/local_api.h"
#include "core/common/clock.h"
#include "core/common/core_lock.h"
#include "core/common/dates.h"
#include "core/common/log.h"
#include "core/common/money.h"
#include "core/db/db.h"
#include "core/net/http.h"

namespace corvena::bench {
namespace {

// splitmix64: the same numbers on every platform and standard library.
class Rng {
 public:
  // Any seed will do, zero included, since the state moves on by an odd constant before each
  // number.
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint64_t next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Keeps the top 53 bits, as many as a double holds exactly, so the largest result is 1 - 2^-53
  // and callers can rely on never getting 1.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)
  // The bound is a divisor, so it must be above zero.
  int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }

 private:
  uint64_t s_;
};

std::string pad(int value, int width) {
  std::string s = std::to_string(value);
  // The sizes are compared as int first, because the subtraction is unsigned and would wrap for a
  // long number. pad(7, 3) gives 007, while pad(1000, 3) stays 1000.
  return std::string(width > static_cast<int>(s.size()) ? width - s.size() : 0, '0') + s;
}

// Monthly closes per ticker by month index, from a random walk with drift.
struct PriceModel {
  std::vector<std::vector<double>> monthly;  // [ticker][month]
  double at(int ticker, int month) const {
    // Months outside the series take its first or last price. The series needs at least one month,
    // or the clamp's bounds would cross.
    return monthly[ticker][std::clamp<int>(month, 0, monthly[ticker].size() - 1)];
  }
};

// The cost is that of the whole holding, buying commissions included, not of one unit.
struct Holding {
  double qty = 0;
  double cost = 0;
};

}  // namespace

GeneratedPortfolio generatePortfolio(const PortfolioShape& shape) {
  Rng rng(shape.seed);
  GeneratedPortfolio out;
  const int64_t endDay = *dayNumber(kGeneratedEndDate);
  const std::string startDate = addMonths(kGeneratedEndDate, -12 * shape.years);
  const int64_t startDay = *dayNumber(startDate);
  // Both end months count: ten years need 121 prices, at indexes 0 to 120.
  const int months = 12 * shape.years + 1;
  // Counts calendar months and ignores the day, so going from 30 June to 1 July is already one
  // month.
  auto monthOf = [&](int64_t day) {
    Ymd a = *parseDate(startDate), b = civilFromDays(day);
    return (b.y - a.y) * 12 + (b.m - a.m);
  };

  const char* currencies[] = {"EUR", "USD", "GBP"};
  const char* icons[] = {"acciones", "cripto", "valor", "rentafija", "indices"};
  for (int w = 0; w < shape.wallets; ++w) {
    Wallet wallet;
    wallet.id = "gw" + pad(w + 1, 3);
    wallet.name = "Cartera " + std::to_string(w + 1);
    wallet.currency = currencies[w % 3];
    wallet.iconType = icons[w % 5];
    // Each wallet is created before the first possible transaction: the first one day before the
    // start, the third three days before.
    wallet.createdAt = addDays(startDate, -1 - w);
    wallet.userId = kGeneratedUser;
    wallet.cash = w % 4 == 0;
    if (w % 5 == 4) wallet.owner = "Pareja";
    out.wallets.push_back(wallet);
  }

  std::vector<std::string> tickers;
  PriceModel model;
  for (int t = 0; t < shape.tickers; ++t) {
    std::string ticker = "GT" + pad(t + 1, 3);
    tickers.push_back(ticker);
    out.names[ticker] = "Generated Asset " + std::to_string(t + 1);
    std::vector<double> series;
    double price = 5 + rng.uniform() * 195;
    for (int m = 0; m < months; ++m) {
      series.push_back(std::round(price * 100) / 100);
      // Each month multiplies the price by 0.945 to 1.065, so 100 becomes 94.5 to 106.5. The walk
      // continues from the unrounded price, and the floor below keeps it away from zero, which
      // later divides a budget.
      price *= 1.005 + (rng.uniform() - 0.5) * 0.12;
      price = std::max(price, 0.5);
    }
    model.monthly.push_back(std::move(series));
    // Monthly rows on the first of each month, then daily rows for the last three months
    // (daily rows over the whole span for a daily shape).
    std::vector<PriceRow>& rows = out.prices[ticker];
    const std::string dailyFrom = shape.dailyCloses ? startDate : addMonths(kGeneratedEndDate, -3);
    for (int m = 0; m < months; ++m) {
      std::string date = addMonths(startDate.substr(0, 8) + "01", m);
      // ISO dates sort as text, so a plain comparison works. Stopping here keeps monthly and daily
      // rows from sharing a date.
      if (date >= dailyFrom) break;
      rows.push_back({date, model.monthly[t][m], std::nullopt});
    }
    for (int64_t d = *dayNumber(dailyFrom); d <= endDay; ++d) {
      std::string date = dateFromDayNumber(d);
      int wd = weekday(date);
      // Skipped before the draw below, so these days use up no random number.
      if (!shape.dailyCloses && (wd == 0 || wd == 6)) continue;
      // The close stays within 2% of its month's price: 98 to 102 for a month at 100.
      double close = std::round(model.at(t, monthOf(d)) * (0.98 + rng.uniform() * 0.04) * 100) / 100;
      rows.push_back({date, close, close});
    }
  }

  // Each wallet trades its own slice of the tickers (with some overlap).
  const int perWallet = std::max(4, shape.tickers * 3 / std::max(1, shape.wallets) / 2);
  // Slices start half a slice apart and wrap round at the end. With 30 tickers and 5 wallets a
  // slice is 9 long, so wallet 0 draws from 0 to 8 and wallet 1 from 4 to 12.
  auto walletTicker = [&](int w) { return (w * perWallet / 2 + rng.below(perWallet)) % shape.tickers; };

  std::vector<int64_t> days(static_cast<size_t>(shape.transactions));
  for (auto& d : days) d = startDay + static_cast<int64_t>(rng.uniform() * static_cast<double>(endDay - startDay + 1));
  // The loop below keeps running holdings, so it must go forward in time; otherwise a sale could
  // be dated before its purchase.
  std::sort(days.begin(), days.end());

  std::vector<std::map<int, Holding>> holdings(static_cast<size_t>(shape.wallets));
  std::vector<double> cash(static_cast<size_t>(shape.wallets), 0);
  int seq = 0;
  int transferSeq = 0;
  // The returned reference points into the growing vector and is valid only until the next call,
  // so extra fields must be set at once.
  auto add = [&](int w, int64_t day, const std::string& type, const std::string& ticker, double qty, double price,
                 double commission, double total) -> Transaction& {
    Transaction t;
    t.id = "gt" + pad(++seq, 6);
    t.walletId = out.wallets[w].id;
    t.date = dateFromDayNumber(day);
    t.type = type;
    t.ticker = ticker;
    t.qty = qty;
    t.price = price;
    t.commission = commission;
    t.total = roundCents(total);
    out.transactions.push_back(t);
    return out.transactions.back();
  };

  // Each pass adds one transaction and uses one date, except a transfer, which adds two and uses
  // two. The total therefore equals the shape's count.
  for (size_t i = 0; i < days.size(); ++i) {
    const int64_t day = days[i];
    const int w = rng.below(shape.wallets);
    const bool hasCash = out.wallets[w].cash;
    auto& held = holdings[w];
    // This one number picks the kind of transaction against rising limits. In a wallet without
    // cash that owns something, 45% are buys, 17% sales and 18% dividends.
    const double roll = rng.uniform();
    const int month = monthOf(day);

    if (hasCash && (cash[w] < 4000 || roll < 0.06)) {  // keeps the balance above the next buy
      double amount = std::round(1000 + rng.uniform() * 9000);
      add(w, day, "Ingreso", kCashTicker, 0, 0, 0, amount);
      cash[w] += amount;
      continue;
    }
    if (hasCash && roll < 0.08 && cash[w] > 3000) {
      double amount = std::round(cash[w] * 0.2);
      add(w, day, "Reintegro", kCashTicker, 0, 0, 0, amount);
      cash[w] -= amount;
      continue;
    }
    // Holdings sold out remain in the map with quantity zero and must be left out, as the steps
    // below divide by the quantity.
    std::vector<int> owned;
    for (auto& [t, h] : held)
      if (h.qty > 0) owned.push_back(t);

    if (owned.empty() || roll < 0.45) {  // buy
      int t = walletTicker(w);
      double price = model.at(t, month);
      // Whole units from a budget of 300 to 3,300: at a price of 50, a budget of 1,000 buys 20. A
      // price above the budget still buys one.
      double qty = std::max(1.0, std::floor((300 + rng.uniform() * 3000) / price));
      double commission = roundCents(1 + rng.uniform() * 9);
      add(w, day, "Compra", tickers[t], qty, price, commission, qty * price + commission);
      held[t].qty += qty;
      held[t].cost += qty * price + commission;
      // Kept for every wallet, but read only for those with a cash account.
      cash[w] -= qty * price + commission;
      continue;
    }
    int t = owned[static_cast<size_t>(rng.below(static_cast<int>(owned.size())))];
    Holding& h = held[t];
    double price = model.at(t, month);
    if (roll < 0.62) {  // sell part or all
      // A roll under 0.50 sells everything, the others 20% to 70% in whole units and at least one.
      double qty = roll < 0.50 ? h.qty : std::max(1.0, std::floor(h.qty * (0.2 + rng.uniform() * 0.5)));
      qty = std::min(qty, h.qty);
      double commission = roundCents(1 + rng.uniform() * 9);
      add(w, day, "Venta", tickers[t], qty, price, commission, qty * price - commission);
      // The cost must shrink before the quantity does, as the share sold is measured against the
      // old quantity. Selling 40 of 100 units that cost 1,000 leaves 600.
      h.cost -= h.cost * qty / h.qty;
      h.qty -= qty;
      cash[w] += qty * price - commission;
    } else if (roll < 0.80) {  // dividend, net of withholding
      double gross = roundCents(h.qty * price * (0.005 + rng.uniform() * 0.015));
      double withheld = roundCents(gross * 0.19);
      Transaction& d = add(w, day, "Dividendo", tickers[t], 0, 0, 0, gross - withheld);
      d.withholding = withheld;
      cash[w] += gross - withheld;
    } else if (roll < 0.84) {  // reinvested dividend
      double qty = std::max(1.0, std::floor(h.qty * 0.02));
      add(w, day, "Reinversión", tickers[t], qty, price, 0, qty * price);
      h.qty += qty;
    } else if (roll < 0.87) {  // interest
      Transaction& d = add(w, day, "Interés", tickers[t], 0, 0, 0, roundCents(5 + rng.uniform() * 50));
      // The total here is already net, so the tax is worked back from it: a net 81 means 19
      // withheld from 100.
      d.withholding = roundCents(d.total * 0.19 / 0.81);
    } else if (roll < 0.89) {  // capital returned
      double amount = roundCents(h.qty * price * 0.02);
      add(w, day, "Devolución capital", tickers[t], 0, 0, 0, amount);
      h.cost = std::max(0.0, h.cost - amount);
    } else if (roll < 0.895) {  // split
      // The quantity field carries the ratio. The holding doubles at an unchanged cost, so 10
      // units at 10 become 20 at 5.
      add(w, day, "Split", tickers[t], 2, 0, 0, 0);
      h.qty *= 2;
    } else if (shape.wallets > 1 && i + 1 < days.size()) {  // transfer: its two legs use two dates' slots
      // Moves on by 1 to wallets - 1 places, so a wallet never transfers to itself. With 4
      // wallets, wallet 3 and a draw of 0 give wallet 0.
      int to = (w + 1 + rng.below(shape.wallets - 1)) % shape.wallets;
      double qty = h.qty;
      double unitCost = h.cost / h.qty;
      const std::string transferId = "gx" + pad(++transferSeq, 6);
      Transaction& leg = add(w, day, "Traspaso salida", tickers[t], qty, unitCost, 0, qty * unitCost);
      // Must be set before the second leg is added, which may move the vector's elements.
      leg.transferId = transferId;
      Transaction& in = add(to, day, "Traspaso entrada", tickers[t], qty, unitCost, 0, qty * unitCost);
      in.transferId = transferId;
      holdings[to][t].qty += qty;
      holdings[to][t].cost += h.cost;
      // Cleared only after the receiving wallet has taken over the quantity and cost.
      h = Holding{};
      ++i;
    } else {
      // Reached with a single wallet or on the last date, where a transfer has no room for its
      // second leg: the whole holding is sold instead.
      double commission = roundCents(1 + rng.uniform() * 9);
      double qty = h.qty;
      add(w, day, "Venta", tickers[t], qty, price, commission, qty * price - commission);
      h = Holding{};
    }
  }

  // A few settings: colours for some holdings, manual prices and transferable funds.
  for (int w = 0; w < shape.wallets; ++w) {
    int n = 0;
    for (auto& [t, h] : holdings[w]) {
      // Takes the first holding and every third after it, including those since sold out, which
      // are still in the map.
      if (n++ % 3) continue;
      AssetSetting s;
      s.walletId = out.wallets[w].id;
      s.ticker = tickers[t];
      s.color = "#" + pad(100000 + t, 6);
      if (t % 17 == 0) s.manualPrice = true;
      if (t % 11 == 0) s.transferable = true;
      out.overrides.push_back(s);
    }
  }
  return out;
}

void writePortfolio(const GeneratedPortfolio& portfolio) {
  // One batch for the whole portfolio, so the store is not saved after each table or ticker.
  db::batchWrites([&] {
    db::writeWallets(portfolio.wallets);
    db::writeTransactions(portfolio.transactions);
    db::writeOverrides(portfolio.overrides);
    for (const auto& [ticker, rows] : portfolio.prices) db::writePrices(ticker, rows);
    for (const auto& [ticker, name] : portfolio.names) db::setTickerName(ticker, name);
  });
}

// Leaves the database open on return. The caller holds the CoreLock around this call and closes
// the database when done.
std::shared_ptr<MemoryByteStore> openGeneratedDatabase(const PortfolioShape& shape) {
  auto store = std::make_shared<MemoryByteStore>();
  if (Status st = db::initDb(store); !st) throw std::runtime_error(st.message());
  writePortfolio(generatePortfolio(shape));
  return store;
}

// The first call for a shape opens and closes the global database, so the caller must not have its
// own open. Later calls return the kept image without touching it.
const std::string& generatedImage(const PortfolioShape& shape) {
  static std::map<std::string, std::string> images;
  auto it = images.find(shape.name);
  if (it != images.end()) return it->second;
  CoreLock lock;
  openGeneratedDatabase(shape);
  // The wallets name this user as their owner, so the image needs a row for it.
  if (!db::readUser(kGeneratedUser)) {
    db::createUser(User{kGeneratedUser, "!", "", "2000-01-01T00:00:00.000Z", std::nullopt, std::nullopt});
  }
  std::string bytes = db::serialize();
  db::closeDb();
  return images.emplace(shape.name, std::move(bytes)).first->second;
}

std::string largestWallet(const PortfolioShape& shape) {
  std::map<std::string, int> counts;
  for (const Transaction& t : cachedPortfolio(shape).transactions) ++counts[t.walletId];
  std::string best;
  for (const auto& [id, n] : counts) {
    // Only a higher count replaces the best, so among equals the first id in order wins.
    if (best.empty() || n > counts[best]) best = id;
  }
  return best;
}

// A pid of 0 means this process. The field is given with its colon, and 2048 kB comes back as 2.
// An unreadable file or absent field gives 0.
double statusMiB(int pid, const char* field) {
  const std::string path = pid == 0 ? "/proc/self/status" : "/proc/" + std::to_string(pid) + "/status";
  double kib = 0;
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    char line[256];
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f)) {
      if (std::strncmp(line, field, n) == 0) kib = std::atof(line + n);
    }
    std::fclose(f);
  }
  return kib / 1024.0;
}

ImageCore::ImageCore(const PortfolioShape& shape) {
  setLogQuiet(true);
  CoreOptions core;
  core.clock = std::make_shared<ManualClock>(*msFromIso(std::string(kGeneratedEndDate) + "T12:00:00.000Z"));
  // No network: the spot-rate download at start fails at once instead of waiting on a host.
  core.fetch = [](const net::HttpRequest&) -> Result<net::HttpResponse> {
    return Err("sin red en el banco de pruebas");
  };
  // The environment takes a copy of these options and must stand before the image is generated, so
  // that work already runs under the pinned clock and the refusing fetch.
  env_ = std::make_unique<ScopedCoreEnv>(core);
  const std::string& image = generatedImage(shape);
  api::resetApiLocal();
  // A list that is present but empty, which is not the same as leaving it unset: there is no seed
  // to import.
  core.seedPaths.emplace();
  // The callback outlives this constructor, so it may refer to the image only because the static
  // map keeps it. Each store gets its own copy, leaving the cached bytes untouched.
  core.byteStore = [&image](const std::optional<std::string>&) { return std::make_shared<MemoryByteStore>(image); };
  if (!api::arrancarApiLocal(std::move(core)).ok()) std::abort();
}

// The body runs before the members are destroyed, so the API is shut down while its environment
// still exists.
ImageCore::~ImageCore() { api::resetApiLocal(); }

const GeneratedPortfolio& cachedPortfolio(const PortfolioShape& shape) {
  static std::map<std::string, GeneratedPortfolio> cache;
  auto it = cache.find(shape.name);
  // Generated only when the name is not found; the reference stays valid as further shapes are
  // added.
  if (it == cache.end()) it = cache.emplace(shape.name, generatePortfolio(shape)).first;
  return it->second;
}

}  // namespace corvena::bench
