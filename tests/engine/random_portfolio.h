// Random wallets for differential tests: transactions of every kind over a few years (same-day
// runs, transfer pairs, oversized sales, splits, capital returns, cash movements) and month-ish
// price rows with gaps, from one seed.
#pragma once

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/common/dates.h"
#include "core/common/money.h"
#include "core/common/records.h"

namespace corvena::testing_support {

struct RandomPortfolio {
  std::vector<Transaction> txs;
  std::map<std::string, std::vector<PriceRow>> prices;
  bool cash = false;
  double factor = 1;
  std::string refDate;
};

inline RandomPortfolio randomPortfolio(unsigned seed) {
  std::mt19937 rng(seed);
  auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  RandomPortfolio p;
  p.cash = pick(2) == 0;
  p.factor = pick(3) == 0 ? 1 / 1.08 : 1;
  const std::vector<std::string> tickers = {"AAA", "BBB", "CCC", "DDD", "EEE"};
  const int64_t start = *dayNumber("2019-01-01") + pick(400);
  const int64_t span = 200 + pick(1500);
  p.refDate = dateFromDayNumber(start + span + pick(40));

  for (size_t t = 0; t < tickers.size(); ++t) {
    if (t == 4) continue;  // EEE never has prices
    double close = uni(5, 200);
    for (int64_t day = start - pick(60); day <= start + span + 60; day += 20 + pick(25)) {
      if (pick(8) == 0) continue;
      close = std::max(0.5, close * uni(0.85, 1.18));
      p.prices[tickers[t]].push_back(PriceRow{dateFromDayNumber(day), close, std::nullopt});
    }
  }

  const char* kinds[] = {
      "Compra", "Compra",   "Compra",  "Venta",     "Reinversión", "Dividendo", "Interés", "Devolución capital",
      "Split",  "Traspaso", "Ingreso", "Reintegro", "Salida"};
  int n = 5 + pick(60);
  int64_t day = start;
  int seq = 0;
  auto add = [&](Transaction tx) {
    tx.id = "t" + std::to_string(seq++);
    tx.walletId = "w";
    p.txs.push_back(std::move(tx));
  };
  for (int i = 0; i < n; ++i) {
    if (pick(3) != 0) day += pick(60);  // a third of them share the previous date
    if (day > start + span) break;
    std::string date = dateFromDayNumber(day);
    std::string kind = kinds[pick(13)];
    const std::string& ticker = tickers[static_cast<size_t>(pick(5))];
    double qty = std::floor(uni(1, 40));
    double price = std::floor(uni(5, 200) * 100) / 100;
    double commission = pick(3) == 0 ? 1.5 : 0;
    Transaction tx;
    tx.date = date;
    tx.ticker = ticker;
    if (kind == "Traspaso") {  // a switch inside the wallet: two linked legs
      std::string to = tickers[static_cast<size_t>(pick(5))];
      if (to == ticker) continue;
      std::string id = "x" + std::to_string(i);
      Transaction out = tx;
      out.type = "Traspaso salida", out.qty = qty, out.price = price, out.total = roundCents(qty * price);
      out.transferId = id;
      Transaction in = out;
      in.type = "Traspaso entrada", in.ticker = to, in.qty = qty * 2, in.commission = commission;
      in.total = roundCents(out.total + commission);
      add(out);
      add(in);
      continue;
    }
    if (kind == "Salida") {  // a leg whose other side is in another wallet
      tx.type = "Traspaso salida", tx.qty = qty, tx.price = price, tx.total = roundCents(qty * price);
      tx.transferId = "solo" + std::to_string(i);
    } else if (kind == "Ingreso" || kind == "Reintegro") {
      tx.type = kind, tx.ticker = kCashTicker, tx.total = roundCents(uni(10, 3000));
    } else if (kind == "Dividendo" || kind == "Interés" || kind == "Devolución capital") {
      tx.type = kind, tx.total = roundCents(uni(1, 300));
    } else if (kind == "Split") {
      tx.type = kind, tx.qty = pick(4) == 0 ? 0 : 1 + pick(3);
    } else {
      tx.type = kind, tx.qty = qty, tx.price = price, tx.commission = commission;
      tx.total = roundCents(kind == "Venta" ? qty * price - commission : qty * price + commission);
    }
    add(tx);
  }
  if (pick(4) == 0) {  // something bought on the reference date itself
    Transaction tx;
    tx.date = p.refDate, tx.type = "Compra", tx.ticker = "AAA", tx.qty = 3, tx.price = 10, tx.total = 30;
    add(tx);
  }
  if (pick(3) == 0) {  // recorded after the reference date: never counted
    Transaction tx;
    tx.date = addDays(p.refDate, 1 + pick(20)), tx.type = "Compra", tx.ticker = "BBB", tx.qty = 1, tx.price = 99;
    tx.total = 99;
    add(tx);
  }
  // Stored order is not date order.
  std::shuffle(p.txs.begin(), p.txs.end(), rng);
  std::stable_sort(p.txs.begin(), p.txs.end(),
                   [](const Transaction& a, const Transaction& b) { return a.date > b.date; });
  return p;
}

}  // namespace corvena::testing_support
