// The plain records of an import: the formats the upload route understands, a transaction read
// from a file (with the wallet it came under), the issues of dropped or warned transactions and
// a reader's result. The readers are in formats.h, the engine in import_engine.h.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "core/common/records.h"

namespace corvena::io {

enum class Format { kCorvena, kQif, kWallet, kPrices };
// "corvena", "qif", "wallet", "prices".
const char* formatId(Format format);

// Reasons of an issue.
inline constexpr const char* kIncomplete = "incomplete";
inline constexpr const char* kUnknownType = "unknownType";
inline constexpr const char* kFigures = "figures";
inline constexpr const char* kNoHoldings = "noHoldings";
inline constexpr const char* kNoOrigin = "noOrigin";

struct ImportIssue {
  std::optional<std::string> wallet;
  std::string date;
  std::string ticker;
  std::string type;
  double qty = 0;
  std::string reason;
  // Transfer issues only.
  std::optional<std::vector<std::string>> importFirst;
  std::optional<std::string> from;
  std::optional<bool> imported;
};
Json toJson(const ImportIssue& issue);
Json issuesJson(const std::vector<ImportIssue>& issues);

// The own format's wallet as the file gives it.
struct FileWallet {
  std::string name;
  std::string currency = "EUR";
  std::optional<std::string> color;
  std::optional<std::string> iconType;
  bool cash = false;
  std::vector<Transaction> transactions;  // id and walletId empty; total already decided
};

struct OwnFile {
  std::vector<FileWallet> wallets;
  std::vector<ImportIssue> issues;
};

// A row of a Yahoo Finance portfolio CSV.
struct TradeRow {
  std::string ticker;
  std::string tradeDate;  // YYYY-MM-DD
  double purchasePrice = 0;
  double qty = 0;
  double commission = 0;
  std::string type;  // one of the eleven kinds
  double currentPrice = 0;
};

struct QifFile {
  std::vector<Transaction> transactions;  // id, walletId and notes empty
  std::vector<std::string> names;         // the security of each transaction as written
  std::vector<ImportIssue> issues;
};

struct YahooFile {
  std::vector<TradeRow> rows;
  std::vector<ImportIssue> issues;
};

}  // namespace corvena::io
