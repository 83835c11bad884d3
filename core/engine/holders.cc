/*
 * Reads owner text as a list of holders and derives from it the forms used to compare, store and
 * sort owners. Text goes from UTF-8 to ICU strings, where trimming, folding and collation work on
 * characters rather than bytes, and back to UTF-8 at the end. ownerKey and normaliseOwner both
 * build on holderList, so a change to its order or duplicate removal alters keys and stored owners
 * alike. One Spanish collator, built on first use, serves both holderList and collatedLess.
 */
#include "core/engine/holders.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace corvena::engine {

namespace {

icu::UnicodeString fromUtf8(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string toUtf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

// White space as a JavaScript trim() sees it.
bool isTrimmable(UChar32 c) { return u_isUWhiteSpace(c) || c == 0xFEFF; }

// Indexes count UTF-16 units, so moveIndex32 steps by whole code points and never cuts a surrogate
// pair. Text that is all white space comes back empty.
icu::UnicodeString trimmed(const icu::UnicodeString& u) {
  int32_t start = 0, end = u.length();
  while (start < end && isTrimmable(u.char32At(start))) start = u.moveIndex32(start, 1);
  while (end > start) {
    int32_t prev = u.moveIndex32(end, -1);
    if (!isTrimmable(u.char32At(prev))) break;
    end = prev;
  }
  return icu::UnicodeString(u, start, end - start);
}

icu::UnicodeString folded(icu::UnicodeString u) { return u.foldCase(U_FOLD_CASE_DEFAULT); }

// The static keeps ownership, so callers must not delete the result. It is null when ICU cannot
// create the collator, and callers then fall back to plain string order.
const icu::Collator* spanishCollator() {
  static std::unique_ptr<icu::Collator> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale("es"), status));
    if (U_FAILURE(status)) c.reset();
    return c;
  }();
  return collator.get();
}

}  // namespace

// For example, "Zoe; ana;;@TÚ;ANA" gives "", "ana", "Zoe".
std::vector<std::string> holderList(std::string_view owner) {
  static const icu::UnicodeString kTag = folded(fromUtf8(kDefaultHolderTag));
  struct Piece {
    icu::UnicodeString name;  // empty = the usual holder
    icu::UnicodeString key;   // case-folded
  };
  std::vector<Piece> pieces;
  size_t start = 0;
  while (start <= owner.size()) {
    size_t end = owner.find(';', start);
    // Without this, end + 1 below would wrap npos round to 0 and the loop would never finish.
    if (end == std::string_view::npos) end = owner.size();
    icu::UnicodeString name = trimmed(fromUtf8(owner.substr(start, end - start)));
    start = end + 1;
    if (name.isEmpty()) continue;
    icu::UnicodeString key = folded(name);
    // Blank pieces were skipped above, so from here an empty name can only mean the usual holder,
    // and repeated tags share the empty key.
    if (key == kTag) {
      name.remove();
      key.remove();
    }
    bool seen = std::any_of(pieces.begin(), pieces.end(), [&](const Piece& p) { return p.key == key; });
    if (!seen) pieces.push_back({std::move(name), std::move(key)});
  }
  if (pieces.empty()) return {std::string()};
  const icu::Collator* collator = spanishCollator();
  // Names that collate as equal keep the order in which they were typed.
  std::stable_sort(pieces.begin(), pieces.end(), [&](const Piece& a, const Piece& b) -> bool {
    if (a.name.isEmpty() || b.name.isEmpty()) return a.name.isEmpty() && !b.name.isEmpty();
    if (!collator) return a.name < b.name;
    UErrorCode status = U_ZERO_ERROR;
    return collator->compare(a.name, b.name, status) == UCOL_LESS;
  });
  std::vector<std::string> out;
  out.reserve(pieces.size());
  for (const auto& p : pieces) out.push_back(toUtf8(p.name));
  return out;
}

std::vector<std::string> holderList(const std::optional<std::string>& owner) {
  return holderList(owner ? std::string_view(*owner) : std::string_view());
}

std::string ownerKey(const std::optional<std::string>& owner) {
  std::string key;
  // An empty key cannot stand in for this flag: the usual holder adds no text, yet with "Ana" the
  // key must be ";ana", not "ana".
  bool first = true;
  for (const auto& name : holderList(owner)) {
    if (!first) key += ';';
    first = false;
    key += toUtf8(fromUtf8(name).toLower(icu::Locale::getRoot()));
  }
  return key;
}

// "ana ; @tú;ANA" is stored as "@tú;ana", while blank text or a lone tag gives nullopt.
std::optional<std::string> normaliseOwner(std::string_view text) {
  auto t = toUtf8(trimmed(fromUtf8(text)));
  std::vector<std::string> holders = holderList(t.empty() ? std::string_view(kDefaultHolderTag) : std::string_view(t));
  if (holders.size() == 1) {
    if (holders[0].empty()) return std::nullopt;
    return holders[0];
  }
  std::string out;
  for (size_t i = 0; i < holders.size(); ++i) {
    if (i) out += ';';
    out += holders[i].empty() ? std::string(kDefaultHolderTag) : holders[i];
  }
  return out;
}

}  // namespace corvena::engine

namespace corvena::engine {

bool collatedLess(std::string_view a, std::string_view b) {
  const icu::Collator* collator = spanishCollator();
  if (!collator) return a < b;
  UErrorCode status = U_ZERO_ERROR;
  return collator->compare(fromUtf8(a), fromUtf8(b), status) == UCOL_LESS;
}

// The root locale keeps the key independent of the machine's language settings, as in ownerKey.
std::string holderKey(std::string_view name) { return toUtf8(fromUtf8(name).toLower(icu::Locale::getRoot())); }

}  // namespace corvena::engine
