// The upload plan of a fuzzed text over a small stored state, for every destination shape, with
// the plan's invariants checked: a preview or a refusal writes nothing, and every new
// transaction has a real date.
#pragma once

#include <cstdlib>
#include <string>

#include "core/common/dates.h"
#include "core/io/import_engine.h"

namespace corvena::fuzz {

inline void planAll(const std::string& text) {
  io::StoredState state;
  Wallet w;
  w.id = "w1";
  w.name = "Bolsa";
  state.wallets = {w};
  Transaction t;
  t.id = "t1";
  t.walletId = "w1";
  t.date = "2024-01-02";
  t.type = "Compra";
  t.ticker = "ACME";
  t.qty = 10;
  t.price = 5;
  t.total = 50;
  state.txs = {t};
  state.prices = [](const std::string&) { return std::vector<PriceRow>{{"2024-01-02", 5, std::nullopt}}; };
  for (int shape = 0; shape < 4; ++shape) {
    io::UploadRequest req;
    req.csv = text;
    req.preview = shape == 3;
    if (shape != 0) req.walletId = "w1";
    req.ticker = "FUZZ";
    req.userId = "local";
    req.today = "2024-06-15";
    io::ImportPlan plan = io::planUpload(req, state);
    if ((req.preview || plan.status != 200) && plan.writes()) std::abort();
    for (const Transaction& n : plan.newTxs) {
      if (!isIsoDate(n.date)) std::abort();
    }
  }
}

}  // namespace corvena::fuzz
