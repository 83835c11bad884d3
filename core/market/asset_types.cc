/*
 * Deduces an asset type in two steps: the instrument class gives a base type, then patterns over
 * the name refine it for ETFs and mutual funds only. The patterns are function-local statics,
 * built on first use and shared by later calls.
 */
#include "core/market/asset_types.h"

#include "core/common/pattern.h"
#include "core/market/feed_util.h"

namespace corvena::market {
namespace {

struct Rule {
  const char* type;
  Pattern pattern;
};

const Rule* rules() {
  // The first match wins, so "gold bonds" is a commodity, not a bond.
  static const Rule kRules[] = {
      {"crypto", Pattern(R"(\b(bitcoin|ethereum|solana|crypto|cripto))")},
      {"commodity",
       Pattern(R"(\b(gold|silver|oro|plata|platinum|palladium|precious metals?|commodit|materias primas)\b)")},
      {"deposit", Pattern(R"(\b(money market|monetari[oa]s?|liquidity fund)\b)")},
      {"bond",
       Pattern(
           R"(\b(bonds?|bonos|renta fija|fixed income|treasur(y|ies)|gilts?|obligaciones|deuda|aggregate|high yield)\b)")},
  };
  return kRules;
}
// Must equal the number of entries in kRules, since rules() returns a bare pointer without a
// length.
constexpr int kRuleCount = 4;

const Pattern& equityWords() {
  static const Pattern p(R"(\b(miners?|mining|producers?|equit(y|ies)|stocks?|acciones|companies|industry)\b)");
  return p;
}

const Pattern& indexWords() {
  static const Pattern p(
      R"((^|[\s\-(])(index(?!ation)|índice|indice|indexad[oa]s?|tracker|msci|s&p ?500|ftse|e?stoxx|nasdaq[ -]?100|ibex[ -]?35|equiponderado|russell ?[123]000|nikkei|topix))");
  return p;
}

}  // namespace

const std::vector<std::string>& assetTypeIds() {
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> out;
    for (const auto& t : assetTypeInfos()) out.push_back(t.id);
    return out;
  }();
  return ids;
}

std::optional<std::string> classifyInstrument(const std::string& instrumentClass, const std::string& name,
                                              const std::string& extra) {
  std::string cls = detail::upper(instrumentClass);
  std::string base;
  if (cls == "EQUITY")
    base = "stock";
  else if (cls == "ETF")
    base = "etf";
  else if (cls == "MUTUALFUND")
    base = "active_fund";
  else if (cls == "CRYPTOCURRENCY")
    base = "crypto";
  else if (cls == "CURRENCY")
    base = "cash";
  else if (cls == "FUTURE")
    base = "commodity";
  else
    return std::nullopt;
  if (base != "etf" && base != "active_fund") return base;

  std::string probe = name + " " + extra;
  for (int i = 0; i < kRuleCount; ++i) {
    const Rule& rule = rules()[i];
    if (!rule.pattern.test(probe)) continue;
    std::string type = rule.type;
    // A fund of "gold miners" holds shares, not metal. The break also skips the remaining rules,
    // leaving the base type or, for a mutual fund, the index test below.
    if ((type == "crypto" || type == "commodity") && equityWords().test(name)) break;
    return type;
  }
  // An ETF that tracks an index stays "etf"; only mutual funds are split this way.
  if (base == "active_fund" && indexWords().test(name)) return "index_fund";
  return base;
}

}  // namespace corvena::market
