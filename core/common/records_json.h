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
// An optional as JSON: its value (a number as num writes it), or null when absent.
Json optNum(const std::optional<double>& value);
Json optText(const std::optional<std::string>& value);

// The two forms of one list of an object's members, so that a record's fields are listed once
// (`template <class Out> void members(Out& out, const Record& r)`) for its value tree and its
// text: TreeMembers adds them to a JsonObject, TextMembers writes them, with the bytes of
// dumpAnswer of the tree. The ...OrNull forms write null for an absent value.
struct TreeMembers {
  JsonObject& object;
  void text(const char* key, const std::string& v) { object.add(key, v); }
  void textOrNull(const char* key, const std::optional<std::string>& v) { object.add(key, optText(v)); }
  void number(const char* key, double v) { object.add(key, num(v)); }
  void numberOrNull(const char* key, const std::optional<double>& v) { object.add(key, optNum(v)); }
  void numbers(const char* key, const std::vector<double>& v);
};

struct TextMembers {
  JsonWriter& writer;
  void text(const char* key, const std::string& v) { writer.member(key, v); }
  void textOrNull(const char* key, const std::optional<std::string>& v);
  void number(const char* key, double v) { writer.key(key).num(v); }
  void numberOrNull(const char* key, const std::optional<double>& v);
  void numbers(const char* key, const std::vector<double>& v);
};

}  // namespace corvena
