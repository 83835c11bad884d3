// JSON forms of the stored records, as handed to callers: camelCase fields in the documented
// order, an absent optional is an absent field.
#pragma once

#include "core/common/json.h"
#include "core/common/records.h"

namespace corvena {

Json toJson(const Wallet& w);
Json toJson(const Transaction& t);
// With `price`, `commission` and `total` multiplied by `factor` (a wallet's currency factor).
Json toJson(const Transaction& t, double factor);
// The same as text: the bytes of dumpAnswer(toJson(t, factor)).
void writeJson(JsonWriter& out, const Transaction& t, double factor);
Json toJson(const AssetSetting& s);
Json toJson(const PriceRow& p);
Json toJson(const User& u);
Json toJson(const WatchlistItem& w);
Json toJson(const BenchmarkIndex& b);
Json toJson(const Report& r);
Json toJson(const InflationRate& r);
Json toJson(const SectorWeight& s);

template <class T>
Json toJsonArray(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(toJson(item));
  return out;
}

// A double as JSON: integral values within ±2^53 are written without a fraction ("5", not
// "5.0"), as a JavaScript core would write them; non-finite values become null.
Json num(double value);

}  // namespace corvena
