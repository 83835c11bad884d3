// An in-memory price source for the engine tests: rows, names and types set by the test,
// with a count of every read so that memo behaviour can be checked.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/common/core_lock.h"
#include "core/common/records.h"
#include "core/engine/price_book.h"
#include "core/engine/price_source.h"

namespace corvena::engine::testing_support {

struct FakePrices {
  CoreLock lock;  // the engine's memos live under the core lock
  std::map<std::string, PriceRows> rows;
  TickerMap names;
  TickerMap types;
  int rowReads = 0;
  int nameReads = 0;
  int typeReads = 0;

  // Installs this object as the engine's price source; it must outlive the installation.
  void install() {
    setPriceSource({[this](const std::string& ticker) {
                      ++rowReads;
                      auto it = rows.find(ticker);
                      return it == rows.end() ? PriceRows{} : it->second;
                    },
                    [this] {
                      ++nameReads;
                      return names;
                    },
                    [this] {
                      ++typeReads;
                      return types;
                    }});
  }
};

inline Transaction tx(std::string wallet, std::string date, std::string type, std::string ticker, double qty,
                      double price, double commission, double total) {
  Transaction t;
  t.id = wallet + "-" + date + "-" + type + "-" + ticker;
  t.walletId = std::move(wallet);
  t.date = std::move(date);
  t.type = std::move(type);
  t.ticker = std::move(ticker);
  t.qty = qty;
  t.price = price;
  t.commission = commission;
  t.total = total;
  return t;
}

inline Transaction leg(std::string wallet, std::string date, std::string type, std::string ticker, double qty,
                       double commission, double total, std::string transferId) {
  Transaction t = tx(std::move(wallet), std::move(date), std::move(type), std::move(ticker), qty, 0, commission, total);
  t.transferId = std::move(transferId);
  return t;
}

// A price book over a table of rows the caller keeps alive.
inline PriceBook bookOf(const std::map<std::string, std::vector<PriceRow>>& prices) {
  return PriceBook([&prices](const std::string& ticker) {
    auto it = prices.find(ticker);
    return std::make_shared<const std::vector<PriceRow>>(it == prices.end() ? std::vector<PriceRow>{} : it->second);
  });
}

}  // namespace corvena::engine::testing_support
