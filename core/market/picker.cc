/*
 * Works out what an asset picker shows for typed text, without making a request itself. planPicker
 * matches the text against the local entries, adds catalog rows, then derives the ISIN notice, the
 * look-alike flag and whether to search online; newOnlineHits drops online answers that the plan
 * already lists. The plan keeps indices into `entries` and pointers to the caller's catalog rows,
 * so both must stay alive and in place while the plan is used.
 */
#include "core/market/picker.h"

#include <algorithm>
#include <set>

#include "core/common/utf8.h"
#include "core/market/asset_types.h"
#include "core/market/feed_util.h"

namespace corvena::market {
namespace {

// Accepts upper-case ASCII only, so the text has to be upper-cased first.
bool isLetter(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string withoutSpace(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (!isSpace(c)) out.push_back(c);
  }
  return out;
}

// Two letters and a digit, then letters and digits only, with no white space inside: the shape
// an ISIN being typed has, whatever its length.
bool isinLike(const std::string& trimmed, const std::string& compactUpper) {
  if (compactUpper.size() < 3 || compactUpper.size() != trimmed.size()) return false;
  if (!isLetter(compactUpper[0]) || !isLetter(compactUpper[1]) || !isDigit(compactUpper[2])) return false;
  return std::all_of(compactUpper.begin(), compactUpper.end(), [](char c) { return isLetter(c) || isDigit(c); });
}

std::string classLabel(const std::string& cls) {
  static const Json labels = assetTypeTable()["classLabels"];
  auto it = labels.find(detail::upper(cls));
  // A class without a label is answered exactly as it came.
  return it == labels.end() ? cls : it->get<std::string>();
}

}  // namespace

std::string typeLabelOf(const std::string& typeId) {
  for (const auto& info : assetTypeInfos()) {
    if (typeId == info.id) return info.label;
  }
  return typeId;
}

PickerPlan planPicker(const std::string& text, const std::vector<PickerEntry>& entries,
                      const std::vector<const CatalogRow*>& catalogHits, bool sourceSearches) {
  PickerPlan plan;
  plan.text = detail::trim(text);
  if (plan.text.empty()) return plan;
  plan.kind = typedTextKind(plan.text);
  // Both sides of each search pass through compactText, so they are compared in the same form.
  const std::string probe = compactText(plan.text);

  std::set<std::string> listed;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    bool hit = compactText(e.code).find(probe) != std::string::npos ||
               compactText(e.label).find(probe) != std::string::npos ||
               compactText(e.sub).find(probe) != std::string::npos ||
               compactText(e.typeLabel).find(probe) != std::string::npos;
    if (!hit) continue;
    plan.matches.push_back(i);
    listed.insert(detail::upper(e.code));
  }
  if (charCount(plan.text) >= 2) {
    for (const auto* row : catalogHits) {
      // A row whose symbol is already among the matches is left out, so the same code is not
      // listed twice.
      if (!listed.count(detail::upper(row->symbol))) plan.catalog.push_back(row);
    }
  }
  const bool anyLocal = !plan.matches.empty() || !plan.catalog.empty();

  const std::string compactUpper = detail::upper(withoutSpace(plan.text));
  plan.isinLength = compactUpper.size();
  // A notice needs text that matched nothing local. 11 characters give Short, 13 give Long, and 12
  // are tested for their check digit; a valid code leaves None and may go online.
  if (!anyLocal && isinLike(plan.text, compactUpper)) {
    if (compactUpper.size() < 12)
      plan.isin = IsinNotice::Short;
    else if (compactUpper.size() > 12)
      plan.isin = IsinNotice::Long;
    else if (!isinCheckDigitOk(compactUpper))
      plan.isin = IsinNotice::CheckDigit;
  }

  // Catches matches that may not be what was meant: if ABC is typed as a code and the sole match
  // is XABC, nothing starts with the text, so lookAlike is set and the online search can run
  // despite the match.
  if (plan.kind == "code" && charCount(plan.text) >= 3 && anyLocal) {
    bool anyStarts = false;
    for (size_t i : plan.matches) anyStarts = anyStarts || compactText(entries[i].code).starts_with(probe);
    for (const auto* row : plan.catalog) {
      anyStarts = anyStarts || compactText(row->symbol).starts_with(probe) ||
                  compactText(isinOf(row->symbol).value_or(row->symbol)).starts_with(probe);
    }
    plan.lookAlike = !anyStarts;
  }

  plan.searchable = sourceSearches && charCount(plan.text) >= 2;
  // An ISIN notice holds back `online` but leaves `searchable` as it is.
  plan.online = plan.searchable && plan.isin == IsinNotice::None && (!anyLocal || plan.lookAlike);
  return plan;
}

std::vector<SymbolHit> newOnlineHits(const std::vector<SymbolHit>& hits, const PickerPlan& plan,
                                     const std::vector<PickerEntry>& entries) {
  std::set<std::string> listed;
  for (size_t i : plan.matches) listed.insert(detail::upper(entries[i].code));
  for (const auto* row : plan.catalog) {
    listed.insert(detail::upper(row->symbol));
    // Lets a hit whose symbol is the bare ISIN be recognised as this row.
    if (auto isin = isinOf(row->symbol)) listed.insert(*isin);
  }
  std::vector<SymbolHit> out;
  for (const auto& h : hits) {
    if (!listed.count(detail::upper(h.symbol))) out.push_back(h);
  }
  return out;
}

Json pickerHitJson(const SymbolHit& hit) {
  std::string label = classLabel(hit.type);
  std::string detailText = hit.symbol;
  // The cast gives both elements the same pointer type, without which the braced list has no
  // deducible type. Empty pieces add no separator: ABC with exchange XYZ and no label reads "ABC ·
  // XYZ".
  for (const std::string* piece : {&hit.exchange, static_cast<const std::string*>(&label)}) {
    if (!piece->empty()) detailText += " · " + *piece;
  }
  return Json{{"symbol", hit.symbol}, {"name", hit.name}, {"exchange", hit.exchange},
              {"type", hit.type},     {"label", label},   {"detail", detailText}};
}

Json toJson(const PickerPlan& plan) {
  // Indexed by the numeric value of IsinNotice, so the order must follow that enum; the null entry
  // turns into a null `isin`.
  static const char* kNotices[] = {nullptr, "short", "check-digit", "long"};
  Json catalog = Json::array();
  for (const auto* row : plan.catalog) catalog.push_back(toJson(*row));
  const char* notice = kNotices[static_cast<int>(plan.isin)];
  return Json{{"text", plan.text},
              {"kind", plan.kind.empty() ? Json(nullptr) : Json(plan.kind)},
              {"matches", plan.matches},
              {"catalog", catalog},
              {"isin", notice ? Json{{"notice", notice}, {"length", plan.isinLength}} : Json(nullptr)},
              {"lookAlike", plan.lookAlike},
              {"searchable", plan.searchable},
              {"online", plan.online}};
}

}  // namespace corvena::market
