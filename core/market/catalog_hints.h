// What the catalogue writes into the database: the type, sector and logo domain of a ticker the
// user has just entered, the catalogue sectors of every wallet after an import, and the
// effective asset type of a ticker. Every function REQUIRES the core lock and an open database.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/common/records.h"
#include "core/db/db.h"
#include "core/market/catalog.h"

namespace corvena::market {

// The user's type when set, else the deduced one; nothing when neither.
std::optional<std::string> effectiveType(const db::TickerTypeDetail& detail);
std::optional<std::string> effectiveType(const std::string& ticker);

struct CatalogHints {
  std::optional<std::string> type;    // the user type set from the row
  std::optional<std::string> sector;  // the wallet setting set from the row
  std::optional<std::string> logo;    // the wallet's logo identifier set from the row
};

// With the catalogue row of the ticker (or of `pickedSymbol`, the row just chosen for it): sets
// the user type when the ticker has no type at all, and the wallet's sector ("E" rows) and logo
// identifier when the wallet has none for the ticker, in one save. No row: nothing is written.
CatalogHints applyCatalog(const Catalog& catalog, const std::string& walletId, const std::string& ticker,
                          const std::optional<std::string>& pickedSymbol = std::nullopt);

// For every wallet of the user and every distinct ticker of its transactions: the catalogue's
// sector of an "E" row for the upper-cased ticker, when the wallet has no sector for it. Answers
// the number of settings written (in one save).
int applyCatalogSectors(const Catalog& catalog, const std::string& userId);

}  // namespace corvena::market
