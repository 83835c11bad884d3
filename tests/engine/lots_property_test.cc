// Generated complete histories (one currency; buys, sales, splits, same-holder transfers and
// fund switches between two wallets): the lot replay must account for every unit and every
// cent, whatever the method.
#include <gtest/gtest.h>

#include <random>

#include "core/common/dates.h"
#include "core/engine/lots.h"
#include "tests/engine/lot_fixture.h"

namespace corvena::engine {
namespace {

using namespace testing_lots;

// last holds one closing price per ticker, used to value the units still open at the end.
struct History {
  std::vector<Transaction> txs;
  std::map<std::string, double> last;
};

// A seed repeats its history with the same standard library; the output of
// uniform_real_distribution is not fixed by the standard, so another library may build a different
// one.
History generate(unsigned seed) {
  std::mt19937 rng(seed);
  auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* wallets[] = {"A", "B"};
  const char* tickers[] = {"F1", "F2", "S1"};
  std::map<std::pair<std::string, std::string>, double> held;
  History h;
  for (const char* t : tickers) h.last[t] = std::floor(uni(5, 120) * 100) / 100;
  int64_t day = *dayNumber("2012-01-01");
  int events = 20 + pick(80);
  for (int i = 0; i < events; ++i) {
    day += 1 + pick(90);  // one event a day, so that every sale is covered in any same-day order
    std::string date = dateFromDayNumber(day);
    std::string w = wallets[pick(2)], t = tickers[pick(3)];
    double price = std::floor(uni(5, 120) * 100) / 100;
    // This reference stays valid when the transfer branch adds another position, because inserting
    // into a std::map does not move its elements.
    double& units = held[{w, t}];
    int kind = pick(10);
    // An empty position forces a buy, so the other branches find units to work on.
    if (kind <= 3 || units <= 1e-6) {
      double qty = std::floor(uni(1, 50));
      h.txs.push_back(trade(w.c_str(), date.c_str(), "Compra", t.c_str(), qty, price, pick(3) == 0 ? 1.5 : 0));
      units += qty;
    } else if (kind <= 6) {
      // About one sale in four closes the position, where leftovers of rounding would show.
      double qty = pick(4) == 0 ? units : units * uni(0.1, 0.9);
      h.txs.push_back(trade(w.c_str(), date.c_str(), "Venta", t.c_str(), qty, price, pick(3) == 0 ? 2 : 0));
      units -= qty;
    } else if (kind == 7) {
      double f = pick(3) == 0 ? 0.5 : 2 + pick(2);
      h.txs.push_back(trade(w.c_str(), date.c_str(), "Split", t.c_str(), f, 0));
      units *= f;
    } else {
      std::string to = wallets[pick(2)], into = pick(2) == 0 ? t : tickers[pick(3)];
      // A transfer onto itself moves nothing, so this round adds no event.
      if (to == w && into == t) continue;
      double out = pick(3) == 0 ? units : units * uni(0.2, 0.9);
      // A move within one ticker keeps its units. A switch gets a new count, and the added 0.001
      // keeps it above zero for the division below.
      double in = into == t ? out : std::floor(out * uni(0.5, 2.0) * 1000) / 1000 + 0.001;
      std::string id = "x" + std::to_string(i);
      h.txs.push_back(leg(w.c_str(), date.c_str(), "Traspaso salida", t.c_str(), out, price, id.c_str()));
      // Both legs are worth the same, so the transfer creates no cash: 10 units at 30 switched
      // into 20 arrive at 15 each.
      h.txs.push_back(leg(to.c_str(), date.c_str(), "Traspaso entrada", into.c_str(), in, out * price / in, id.c_str(),
                          pick(3) == 0 ? 2 : 0));
      units -= out;
      held[{to, into}] += in;
    }
  }
  return h;
}

// A method decides when a gain is realised and which lot keeps the cost, not how much money there
// is. Buy 10 at 10, sell 5 at 30, last price 20: realised 100 plus open gain 100 − 50 makes 150,
// and cash 150 − 100 plus value 100 makes 150 too.
TEST(LotEngineProperty, EveryCentAndUnitIsAccountedFor) {
  Book book;
  // S1 is the one ticker that is not a fund, so switches through it test the taxed path and those
  // between F1 and F2 the deferred one.
  book.types = {{"S1", "stock"}};
  for (unsigned seed = 1; seed <= 150; ++seed) {
    History h = generate(seed);
    TxRefs refs = refsOf(h.txs);
    for (const char* regime : {"ES", "IT", "PT", "US", "FR", "UK"}) {
      SCOPED_TRACE(std::to_string(seed) + " " + regime);
      for (const auto& group : assetGroups(refs)) {
        LotGroupResult r = lotEngine(group, book.rules(regime));
        for (const auto& w : r.warnings) {  // complete histories: nothing is missing
          EXPECT_EQ(w.find("histórico incompleto"), std::string::npos) << w;
          EXPECT_EQ(w.find("falta la pata"), std::string::npos) << w;
        }
        double realised = 0, openCost = 0, value = 0;
        int entries = 0;
        for (const WalletLots& w : r.byWallet) {
          for (const auto& [year, y] : w.realizedByYear) realised += y.total, ++entries;
          for (const Lot& l : w.lots) openCost += l.qty * l.unitCost, value += l.qty * h.last[w.ticker];
        }
        double cash = 0;  // proceeds net of commissions − purchases − transfer fees
        for (const Transaction* t : group) {
          if (t->type == "Venta") cash += t->qty * t->price - t->commission;
          if (t->type == "Compra") cash -= t->qty * t->price + t->commission;
          if (t->type == "Traspaso entrada") cash -= t->commission;
        }
        // Each wallet, ticker and year entry is allowed one cent of rounding.
        EXPECT_NEAR(realised + (value - openCost), cash + value, 0.01 * entries + 1e-6);

        // Open units per wallet and ticker = the average-cost replay's quantity.
        std::map<std::string, std::vector<const Transaction*>> perWallet;
        for (const Transaction* t : group) perWallet[t->walletId].push_back(t);
        for (auto& [wallet, txs] : perWallet) {
          Holdings held = holdingReplay(txs, {});
          for (const Holding& hold : held.list()) {
            // Stays 0 when the engine has no row, so the average-cost replay must then hold
            // practically no units either.
            double open = 0;
            if (const WalletLots* w = rowOf(r, wallet.c_str(), hold.ticker.c_str()))
              for (const Lot& l : w->lots) open += l.qty;
            EXPECT_NEAR(open, hold.state.qty, 1e-6) << wallet << " " << hold.ticker;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace corvena::engine
