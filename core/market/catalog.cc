#include "core/market/catalog.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>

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

icu::UnicodeString unicodeFold(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString decomposed = U_SUCCESS(status) ? nfd->normalize(source, status) : source;
  if (U_FAILURE(status)) decomposed = source;
  icu::UnicodeString kept;
  for (int32_t i = 0; i < decomposed.length(); ++i) {
    char16_t unit = decomposed.charAt(i);
    if (unit < 0x0300 || unit > 0x036F) kept.append(unit);
  }
  kept.toLower(icu::Locale::getRoot());
  int32_t b = 0, e = kept.length();
  while (b < e && unicodeSpace(kept.char32At(b))) b = kept.moveIndex32(b, 1);
  while (e > b && unicodeSpace(kept.char32At(kept.moveIndex32(e, -1)))) e = kept.moveIndex32(e, -1);
  return kept.tempSubStringBetween(b, e);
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
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(folded.data(), static_cast<int32_t>(folded.size())));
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

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string foldText(std::string_view text) {
  if (asciiOnly(text)) return asciiFold(text);
  std::string out;
  unicodeFold(text).toUTF8String(out);
  return out;
}

std::string compactText(std::string_view text) { return withoutSpace(foldText(text)); }

Catalog::Catalog(std::vector<CatalogRow> rows, std::string built) : rows_(std::move(rows)), built_(std::move(built)) {
  keys_.reserve(rows_.size());
  bySymbol_.reserve(rows_.size());
  for (size_t i = 0; i < rows_.size(); ++i) {
    const CatalogRow& row = rows_[i];
    Keys k;
    k.code = lowerAscii(row.symbol);
    k.codeCompact = withoutSpace(k.code);
    k.name = foldText(row.name);
    k.nameCompact = withoutSpace(k.name);
    keys_.push_back(std::move(k));
    bySymbol_.emplace(detail::upper(row.symbol), i);
  }
}

const CatalogRow* Catalog::find(const std::string& ticker) const {
  auto it = bySymbol_.find(detail::upper(ticker));
  return it == bySymbol_.end() ? nullptr : &rows_[it->second];
}

std::vector<const CatalogRow*> searchCatalog(const Catalog& catalog, const std::string& text, size_t limit) {
  std::string q = foldText(text);
  if (q.empty() || limit == 0) return {};
  std::string compact = withoutSpace(q);
  std::string wordStart = " " + q;
  constexpr int kRanks = 6;
  std::array<std::vector<size_t>, kRanks> byRank;
  for (size_t i = 0; i < catalog.keys_.size(); ++i) {
    const Catalog::Keys& k = catalog.keys_[i];
    int rank = -1;
    if (k.code == q) rank = 0;
    else if (startsWith(k.code, q)) rank = 1;
    else if (k.name.find(q) != std::string::npos) {
      if (startsWith(k.name, q)) rank = 2;
      else if (k.name.find(wordStart) != std::string::npos) rank = 3;
      else rank = 4;
    } else if (!compact.empty() &&
               (startsWith(k.codeCompact, compact) || k.nameCompact.find(compact) != std::string::npos)) {
      rank = 5;
    }
    if (rank < 0 || byRank[rank].size() >= limit) continue;
    byRank[rank].push_back(i);
    if (rank == 0 && byRank[0].size() >= limit) break;
  }
  std::vector<const CatalogRow*> out;
  for (const auto& bucket : byRank) {
    for (size_t i : bucket) {
      if (out.size() >= limit) return out;
      out.push_back(&catalog.rows_[i]);
    }
  }
  return out;
}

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

bool isinCheckDigitOk(const std::string& isin) {
  if (isin.size() != 12 || !isDigit(isin[11])) return false;
  std::string digits;
  for (size_t i = 0; i < 11; ++i) {
    char c = isin[i];
    if (isDigit(c)) digits.push_back(c);
    else if (isLetter(c)) digits += std::to_string(std::toupper(static_cast<unsigned char>(c)) - 'A' + 10);
    else return false;
  }
  int sum = 0;
  bool twice = true;  // the rightmost digit is doubled
  for (auto it = digits.rbegin(); it != digits.rend(); ++it, twice = !twice) {
    int d = *it - '0';
    if (twice) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
  }
  return (10 - sum % 10) % 10 == isin[11] - '0';
}

std::string typedTextKind(const std::string& text) {
  std::string trimmed = detail::trim(text);
  std::string t;
  for (char c : detail::upper(text)) {
    if (!asciiSpace(c)) t.push_back(c);
  }
  bool trimmedHasSpace = std::any_of(trimmed.begin(), trimmed.end(), asciiSpace);
  bool isin = t.size() >= 3 && t.size() <= 12 && isLetter(t[0]) && isLetter(t[1]) && isDigit(t[2]) &&
              std::all_of(t.begin() + 2, t.end(), isUpperAlnum) && !trimmedHasSpace;
  if (isin) return "isin";
  size_t chars = icu::UnicodeString::fromUTF8(trimmed).countChar32();
  bool plain = std::none_of(trimmed.begin(), trimmed.end(), [](char c) { return c == '.' || c == '-' || isDigit(c); });
  if (trimmedHasSpace || (chars > 6 && plain)) return "name";
  return "code";
}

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
  if (!isin && !row.exchange.empty()) detailText += " · " + row.exchange;
  Json out{{"symbol", row.symbol}, {"name", row.name},         {"letter", row.letter},
           {"label", catalogLetterLabel(row.letter)}, {"category", row.category}, {"exchange", row.exchange},
           {"code", code},          {"detail", detailText}};
  out["isin"] = isin ? Json(*isin) : Json(nullptr);
  out["logoDomain"] = row.logoDomain.empty() ? Json(nullptr) : Json(row.logoDomain);
  return out;
}

}  // namespace corvena::market
