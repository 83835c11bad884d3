/*
 * Searches instruments by code or name and reads the ISIN and the kind of text out of what is
 * typed or stored. The Catalog constructor folds each row once into four long buffers, with row
 * i's key at index i in each, and searchCatalog folds the query the same way before it scans them.
 * Keys and queries must therefore go through matching folds, or rows stop being found. The ISIN
 * and label helpers are plain functions that share no state with the search.
 */
#include "core/market/catalog.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "core/market/asset_types.h"
#include "core/market/feed_util.h"

namespace corvena::market {
namespace {

bool asciiOnly(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool asciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// White space as the interface's regular expressions and trim() know it.
bool unicodeSpace(UChar32 c) { return u_isUWhiteSpace(c) || c == 0xFEFF; }

// A shortcut for ASCII, which has no accents to decompose; it has to agree with unicodeFold,
// because a key and a query may take different paths.
std::string asciiFold(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && asciiSpace(text[b])) ++b;
  while (e > b && asciiSpace(text[e - 1])) --e;
  std::string out(text.substr(b, e - b));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Decomposing first splits an accented letter into its base and a combining mark, which the loop
// then drops: "Índice" becomes "indice". If the normalizer fails, the text is folded with its
// accents as they stand.
icu::UnicodeString unicodeFold(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString decomposed = U_SUCCESS(status) ? nfd->normalize(source, status) : source;
  if (U_FAILURE(status)) decomposed = source;
  icu::UnicodeString kept;
  for (int32_t i = 0; i < decomposed.length(); ++i) {
    char16_t unit = decomposed.charAt(i);
    // Testing single UTF-16 units is enough, since surrogates lie outside this range and pass
    // through in pairs.
    if (unit < 0x0300 || unit > 0x036F) kept.append(unit);
  }
  // The root locale keeps the result the same under any user language; Turkish rules, for one,
  // lower "I" differently.
  kept.toLower(icu::Locale::getRoot());
  int32_t b = 0, e = kept.length();
  while (b < e && unicodeSpace(kept.char32At(b))) b = kept.moveIndex32(b, 1);
  while (e > b && unicodeSpace(kept.char32At(kept.moveIndex32(e, -1)))) e = kept.moveIndex32(e, -1);
  // A copy, not tempSubStringBetween: that aliases `kept`, which ends with this function.
  kept.retainBetween(b, e);
  return kept;
}

std::string withoutSpace(std::string_view folded) {
  if (asciiOnly(folded)) {
    std::string out;
    out.reserve(folded.size());
    for (char c : folded) {
      if (!asciiSpace(c)) out.push_back(c);
    }
    return out;
  }
  icu::UnicodeString s =
      icu::UnicodeString::fromUTF8(icu::StringPiece(folded.data(), static_cast<int32_t>(folded.size())));
  icu::UnicodeString out;
  for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) {
    UChar32 c = s.char32At(i);
    if (!unicodeSpace(c)) out.append(c);
  }
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

std::string lowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUpperAlnum(char c) { return (c >= 'A' && c <= 'Z') || isDigit(c); }

}  // namespace

std::string foldText(std::string_view text) {
  if (asciiOnly(text)) return asciiFold(text);
  std::string out;
  unicodeFold(text).toUTF8String(out);
  return out;
}

std::string compactText(std::string_view text) { return withoutSpace(foldText(text)); }

// Marks where each key begins. Writing it as "|", the keys "ab" and "c" give the text "|ab|c|" and
// the starts 1, 4 and 6, the last being the end sentinel.
constexpr char kSeparator = '\x01';

// Call once per row in row order, then close() once; key() and the scans read the start after a
// row to find its end.
void Catalog::Column::add(const std::string& key) {
  text.push_back(kSeparator);
  at.push_back(text.size());
  text += key;
}

void Catalog::Column::close() {
  text.push_back(kSeparator);
  at.push_back(text.size());
}

Catalog::Catalog(std::vector<CatalogRow> rows, std::string built) : rows_(std::move(rows)), built_(std::move(built)) {
  bySymbol_.reserve(rows_.size());
  for (size_t i = 0; i < rows_.size(); ++i) {
    const CatalogRow& row = rows_[i];
    std::string code = lowerAscii(row.symbol);
    std::string name = foldText(row.name);
    // A key never holds the separator (it would let a match run across two rows).
    std::replace(code.begin(), code.end(), kSeparator, ' ');
    std::replace(name.begin(), name.end(), kSeparator, ' ');
    codesCompact_.add(withoutSpace(code));
    codes_.add(code);
    namesCompact_.add(withoutSpace(name));
    names_.add(name);
    // emplace keeps the entry already there, so the first row wins among duplicate symbols.
    bySymbol_.emplace(detail::upper(row.symbol), i);
  }
  for (Column* c : {&codes_, &codesCompact_, &names_, &namesCompact_}) c->close();
}

const CatalogRow* Catalog::find(const std::string& ticker) const {
  auto it = bySymbol_.find(detail::upper(ticker));
  return it == bySymbol_.end() ? nullptr : &rows_[it->second];
}

namespace {

// The last start at or before `pos` marks the row. With starts 1, 4 and 6, position 2 is in row 0
// and position 4 in row 1. A position before the first start would wrap around, so callers must
// not pass one.
size_t rowAt(const std::vector<size_t>& at, size_t pos) {
  return static_cast<size_t>(std::upper_bound(at.begin(), at.end(), pos) - at.begin()) - 1;
}

// Calls hit(row, position in the buffer) for the first occurrence of the needle in each row's key,
// in row order, until hit answers false.
template <class Hit>
void eachRowHolding(const std::string& buffer, const std::vector<size_t>& at, const std::string& needle, Hit hit) {
  // A closed column without rows holds just the sentinel, and a default Catalog not even that.
  if (needle.empty() || at.size() < 2) return;
  const char* base = buffer.data();
  size_t from = 0;
  while (from < buffer.size()) {
    const void* found = memmem(base + from, buffer.size() - from, needle.data(), needle.size());
    if (!found) return;
    size_t pos = static_cast<size_t>(static_cast<const char*>(found) - base);
    // A needle led by the separator starts just before its row's key.
    size_t row = rowAt(at, needle[0] == kSeparator ? pos + 1 : pos);
    if (!hit(row, pos)) return;
    // Landing on the separator itself, not after it, lets a needle led by one match the very next
    // row.
    from = at[row + 1] - 1;  // on to the next row's separator
  }
}

}  // namespace

// The ranks come from three scans, each ending as soon as what it has decides the answer: the
// codes (ranks 0 and 1), the names (2 to 4), the compact keys (5). A scan stops once it holds
// `limit` rows of its best rank, since every later row of any rank comes after them.
std::vector<const CatalogRow*> searchCatalog(const Catalog& catalog, const std::string& text, size_t limit) {
  std::string q = foldText(text);
  // A query holding the separator could match across two rows, so it finds nothing.
  if (q.empty() || limit == 0 || q.find(kSeparator) != std::string::npos) return {};
  const std::string compact = withoutSpace(q);
  const std::string wordStart = " " + q;
  std::array<std::vector<size_t>, 6> byRank;
  std::vector<bool> ranked;  // rows already placed, once a later scan needs to know
  auto total = [&](int upTo) {
    size_t n = 0;
    for (int r = 0; r <= upTo; ++r) n += byRank[r].size();
    return n;
  };

  // With the separator in front, the needle matches only at the start of a code; equal length then
  // means the whole code. A full prefix bucket doesn't end the scan, since an exact match may
  // still follow.
  eachRowHolding(catalog.codes_.text, catalog.codes_.at, std::string(1, kSeparator) + q, [&](size_t row, size_t) {
    auto& bucket = byRank[catalog.codes_.key(row).size() == q.size() ? 0 : 1];
    if (bucket.size() < limit) bucket.push_back(row);
    return byRank[0].size() < limit;
  });
  if (total(1) < limit) {
    ranked.assign(catalog.size(), false);
    for (int r = 0; r <= 1; ++r) {
      for (size_t row : byRank[r]) ranked[row] = true;
    }
    // Codes rank ahead of names, so name matches can fill only the places left.
    const size_t need = limit - total(1);
    eachRowHolding(catalog.names_.text, catalog.names_.at, q, [&](size_t row, size_t pos) {
      if (ranked[row]) return true;
      ranked[row] = true;
      if (pos == catalog.names_.at[row]) {
        byRank[2].push_back(row);
        return byRank[2].size() < need;
      }
      // Needs its own search, because the first occurrence may lie inside a word: "ab" occurs
      // first within "cab" in "cab ab", yet a word starts with it. Only a space counts as a word
      // boundary.
      bool word = catalog.names_.key(row).find(wordStart) != std::string_view::npos;
      auto& bucket = byRank[word ? 3 : 4];
      if (bucket.size() < need) bucket.push_back(row);
      return true;
    });
  }
  // `ranked` has its size here, since a total below `limit` over ranks 0 to 4 implies the same
  // over ranks 0 and 1. Comparing without spaces lets "sp 500" find "s p 500".
  if (total(4) < limit && !compact.empty()) {
    // Rows of both compact scans, merged back into catalogue order.
    auto add = [&](size_t row, size_t) {
      if (!ranked[row]) {
        ranked[row] = true;
        byRank[5].push_back(row);
      }
      return true;
    };
    // Neither scan stops early: the names may still yield a row that comes before those found by
    // code, and only the sort shows which are first.
    eachRowHolding(catalog.codesCompact_.text, catalog.codesCompact_.at, std::string(1, kSeparator) + compact, add);
    eachRowHolding(catalog.namesCompact_.text, catalog.namesCompact_.at, compact, add);
    std::sort(byRank[5].begin(), byRank[5].end());
  }
  std::vector<const CatalogRow*> out;
  for (const auto& bucket : byRank) {
    for (size_t row : bucket) {
      // The buckets together can hold more than `limit` rows, so the cut is made here, best rank
      // first.
      if (out.size() == limit) return out;
      out.push_back(&catalog.rows_[row]);
    }
  }
  return out;
}

// The length test comes first, as the fixed positions below rely on it. Lower case is refused, so
// callers must raise the text beforehand if they want to accept it.
bool isinShaped(const std::string& t) {
  if (t.size() != 12 || !isLetter(t[0]) || !isLetter(t[1]) || !isDigit(t[11])) return false;
  for (size_t i = 0; i < 2; ++i) {
    if (!(t[i] >= 'A' && t[i] <= 'Z')) return false;
  }
  for (size_t i = 2; i < 11; ++i) {
    if (!isUpperAlnum(t[i])) return false;
  }
  return true;
}

// A suffix needs at least one letter and nothing else: "AB1234567890.XY" gives "AB1234567890",
// while a bare final dot or a digit after it gives nothing.
std::optional<std::string> isinOf(const std::string& symbol) {
  if (symbol.size() < 12 || !isinShaped(symbol.substr(0, 12))) return std::nullopt;
  if (symbol.size() > 12) {
    if (symbol[12] != '.' || symbol.size() == 13) return std::nullopt;
    for (size_t i = 13; i < symbol.size(); ++i) {
      if (!isLetter(symbol[i])) return std::nullopt;
    }
  }
  return symbol.substr(0, 12);
}

// Letters become two digits (A is 10, Z is 35), then every second digit from the right is doubled.
// "AB000000000" expands to 1011 and nine zeros, whose sum is 1 + 2 + 0 + 2 = 5, so the check digit
// is 10 - 5 = 5.
bool isinCheckDigitOk(const std::string& isin) {
  if (isin.size() != 12 || !isDigit(isin[11])) return false;
  std::string digits;
  for (size_t i = 0; i < 11; ++i) {
    char c = isin[i];
    if (isDigit(c))
      digits.push_back(c);
    else if (isLetter(c))
      digits += std::to_string(std::toupper(static_cast<unsigned char>(c)) - 'A' + 10);
    else
      return false;
  }
  int sum = 0;
  bool twice = true;  // the rightmost digit is doubled
  for (auto it = digits.rbegin(); it != digits.rend(); ++it, twice = !twice) {
    int d = *it - '0';
    if (twice) {
      d *= 2;
      // Same as adding the two digits of the product: 7 doubles to 14 and counts as 5.
      if (d > 9) d -= 9;
    }
    sum += d;
  }
  // The outer remainder turns 10 into 0 when the sum is a multiple of ten.
  return (10 - sum % 10) % 10 == isin[11] - '0';
}

std::string typedTextKind(const std::string& text) {
  std::string trimmed = detail::trim(text);
  std::string t;
  for (char c : detail::upper(text)) {
    if (!asciiSpace(c)) t.push_back(c);
  }
  bool trimmedHasSpace = std::any_of(trimmed.begin(), trimmed.end(), asciiSpace);
  // Accepts a partly typed ISIN from three characters on, without checking its last digit. The
  // length test also guards t[2] and the range after it.
  bool isin = t.size() >= 3 && t.size() <= 12 && isLetter(t[0]) && isLetter(t[1]) && isDigit(t[2]) &&
              std::all_of(t.begin() + 2, t.end(), isUpperAlnum) && !trimmedHasSpace;
  if (isin) return "isin";
  // Counts characters, not bytes, so accents don't lengthen a text: "índice" counts 6 and stays a
  // code, while "telecom" with 7 is a name. A dot, hyphen or digit keeps a longer text a code, and
  // an empty text is one too.
  size_t chars = icu::UnicodeString::fromUTF8(trimmed).countChar32();
  bool plain = std::none_of(trimmed.begin(), trimmed.end(), [](char c) { return c == '.' || c == '-' || isDigit(c); });
  if (trimmedHasSpace || (chars > 6 && plain)) return "name";
  return "code";
}

// Letters other than E, F and M match no instrument class and end as "other".
std::string classifyCatalogRow(const std::string& letter, const std::string& name, const std::string& category) {
  std::string cls = letter == "E" ? "EQUITY" : letter == "F" ? "ETF" : letter == "M" ? "MUTUALFUND" : "";
  return classifyInstrument(cls, name, category).value_or("other");
}

std::string catalogLetterLabel(const std::string& letter) {
  if (letter == "E") return "Acción";
  if (letter == "F") return "ETF";
  if (letter == "M") return "Fondo";
  return letter;
}

Json toJson(const CatalogRow& row) {
  auto isin = isinOf(row.symbol);
  std::string code = isin.value_or(row.symbol);
  std::string detailText = code + " · " + catalogLetterLabel(row.letter);
  // The exchange is shown only beside a plain symbol; a row with an ISIN leaves it out of the
  // detail but keeps it in its own field.
  if (!isin && !row.exchange.empty()) detailText += " · " + row.exchange;
  Json out{{"symbol", row.symbol},
           {"name", row.name},
           {"letter", row.letter},
           {"label", catalogLetterLabel(row.letter)},
           {"category", row.category},
           {"exchange", row.exchange},
           {"code", code},
           {"detail", detailText}};
  // A missing ISIN or logo domain is written as null, so both keys are present for each row.
  out["isin"] = isin ? Json(*isin) : Json(nullptr);
  out["logoDomain"] = row.logoDomain.empty() ? Json(nullptr) : Json(row.logoDomain);
  return out;
}

}  // namespace corvena::market
