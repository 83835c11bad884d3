// The asset picker's rules over one typed text: which of the caller's entries match, the kind of
// the text and what its ISIN shape says, which catalogue and online hits are new, whether the
// price source's online search runs on its own and how the lists are grouped. Pure over its
// inputs: the searches themselves run in the route.
#pragma once

#include <string>
#include <vector>

#include "core/common/json.h"
#include "core/market/catalog.h"
#include "core/market/feed.h"

namespace corvena::market {

// One local entry of a picker: the code it enters, its label, its sub-text and the label of its
// asset type (empty without one).
struct PickerEntry {
  std::string code;
  std::string label;
  std::string sub;
  std::string typeLabel;
};

// The label of an asset type identifier: the type table's, an identifier outside it verbatim.
std::string typeLabelOf(const std::string& typeId);

enum class IsinNotice { None, Short, CheckDigit, Long };

struct PickerPlan {
  std::string text;  // trimmed
  std::string kind;  // "isin", "name" or "code"
  // Indices of the matching local entries, in the caller's order.
  std::vector<size_t> matches;
  // Catalogue hits for tickers not among the matches.
  std::vector<const CatalogRow*> catalog;
  IsinNotice isin = IsinNotice::None;
  size_t isinLength = 0;  // characters of the text without white space
  // The text is a code of at least 3 characters and no local match starts with it: the local
  // entries are only look-alikes and the online hits come first.
  bool lookAlike = false;
  // The source searches online and the text has at least 2 characters.
  bool searchable = false;
  // The online search runs by itself once the text rests.
  bool online = false;
};

// `catalogHits`: the catalogue's ranked hits for the text; `sourceSearches`: the active price
// source offers an online search (Yahoo Finance).
PickerPlan planPicker(const std::string& text, const std::vector<PickerEntry>& entries,
                      const std::vector<const CatalogRow*>& catalogHits, bool sourceSearches);

// The online hits whose symbol is not listed locally already (a matching entry's code, a
// catalogue hit's symbol or code).
std::vector<SymbolHit> newOnlineHits(const std::vector<SymbolHit>& hits, const PickerPlan& plan,
                                     const std::vector<PickerEntry>& entries);

// The picker's answer: the plan as JSON, with the catalogue hits as toJson(CatalogRow) and each
// online hit as {symbol, name, exchange, type, label, detail} ("symbol · exchange · class").
Json toJson(const PickerPlan& plan);
Json pickerHitJson(const SymbolHit& hit);

}  // namespace corvena::market
