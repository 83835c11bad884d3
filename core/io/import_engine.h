// The import engine behind the upload route: from the request and the user's stored records to
// a plan — the answer and everything that would be written (new wallets, new transactions,
// stored transfer legs changed, price rows). Pure: the caller reads the store before and writes
// the plan after, in one replacement, only when the plan says so.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "core/common/records.h"
#include "core/io/import_records.h"

namespace corvena::io {

struct UploadRequest {
  std::optional<std::string> csv;  // nothing when the body has no text `csv`
  std::optional<std::string> walletId;
  std::optional<std::string> ticker;
  std::optional<std::string> notes;
  bool preview = false;
  std::string userId;
  std::string today;  // YYYY-MM-DD
};

// What the engine needs from the store.
struct StoredState {
  std::vector<Wallet> wallets;   // the user's
  std::vector<Transaction> txs;  // the user's
  // The stored price rows of a ticker.
  std::function<std::vector<PriceRow>(const std::string& ticker)> prices;
};

struct ImportPlan {
  int status = 200;
  Json answer;
  std::vector<Wallet> newWallets;
  std::vector<Transaction> newTxs;
  std::vector<Transaction> changedTxs;                     // stored transactions rewritten (same ids)
  std::map<std::string, std::vector<PriceRow>> newPrices;  // rows to add, by ticker
  bool writes() const { return !newWallets.empty() || !newTxs.empty() || !changedTxs.empty() || !newPrices.empty(); }
};

// Detects the format, reads, removes what is stored, pairs and checks transfers. A preview
// (or a refused request) plans no writes.
ImportPlan planUpload(const UploadRequest& request, const StoredState& state);

// Applies a plan to the whole transaction list: changed rows replaced by id, new rows added.
std::vector<Transaction> withPlan(std::vector<Transaction> all, const ImportPlan& plan);

}  // namespace corvena::io
