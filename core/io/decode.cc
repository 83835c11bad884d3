// Reading chosen files: bytes to text and the check of the chosen format.
#include <openssl/evp.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "core/io/custom_csv.h"
#include "core/io/formats.h"
#include "core/io/text.h"

namespace corvena::io {
namespace {

// ICU converts through UTF-16. Bytes that do not fit the code page become replacement characters
// instead of raising an error.
std::string fromCodepage(std::string_view bytes, const char* codepage) {
  icu::UnicodeString u(bytes.data(), static_cast<int32_t>(bytes.size()), codepage);
  std::string out;
  u.toUTF8String(out);
  return out;
}

// U8_NEXT moves i forward itself, which is why the loop has no increment, and sets c negative on
// an ill-formed or cut-off sequence.
bool validUtf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  int32_t length = static_cast<int32_t>(bytes.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

std::string readImportFile(std::string_view bytes) {
  // The UTF-16 marks can be tested first because the bytes FF and FE never occur in valid UTF-8.
  // The mark is cut off so that it does not end up in the text.
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') return fromCodepage(bytes.substr(2), "UTF-16LE");
  if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') return fromCodepage(bytes.substr(2), "UTF-16BE");
  if (validUtf8(bytes)) {
    // The UTF-8 mark is itself valid UTF-8, so the check above lets it through and it has to be
    // removed here.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    return std::string(bytes);
  }
  return fromCodepage(bytes, "windows-1252");
}

std::optional<std::string> decodeBase64(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') clean.push_back(c);
  }
  // Padding is mandatory: four characters stand for three bytes, so a text of any other length is
  // refused.
  if (clean.size() % 4 != 0) return std::nullopt;
  if (clean.empty()) return std::string();
  std::string out(clean.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes, which must be cut off afterwards. "TQ==" decodes
  // to three bytes with pad 2, leaving the single byte "M".
  size_t pad = 0;
  if (clean.back() == '=') ++pad;
  if (clean.size() >= 2 && clean[clean.size() - 2] == '=') ++pad;
  // "=" may only close the text.
  if (clean.find('=') < clean.size() - pad) return std::nullopt;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::optional<std::string> checkChosenFormat(std::string_view choice, std::string_view text) {
  if (choice == "corvena") {
    if (looksLikeOwnFormat(text)) return std::nullopt;
    return "Se requiere un archivo JSON de Corvena con el campo «corvena».";
  }
  if (choice == "quicken") {
    if (startsWithNoCase(trimView(text), "!type:invst")) return std::nullopt;
    return "Se requiere un archivo QIF de inversiones que empiece por «!Type:Invst».";
  }
  if (choice == "yahoo") {
    std::vector<std::string_view> lines = splitLines(text);
    std::string first = lines.empty() ? "" : lowerAscii(lines[0]);
    // A first line that names both a date and a close is accepted without the portfolio columns,
    // for example "Date,Open,Close".
    if (first.find("date") != std::string::npos && first.find("close") != std::string::npos) return std::nullopt;
    std::string missing;
    // Names are searched for anywhere in the lowercased first line, so order and separator do not
    // matter. "Symbol,Quantity" reports "Trade Date, Purchase Price" as missing.
    for (const char* column : {"Symbol", "Trade Date", "Purchase Price", "Quantity"}) {
      if (first.find(lowerAscii(column)) == std::string::npos)
        missing += (missing.empty() ? "" : ", ") + std::string(column);
    }
    if (missing.empty()) return std::nullopt;
    return "Faltan columnas: " + missing + ".";
  }
  // Any other choice, "custom" among them, is not checked here.
  return std::nullopt;
}

}  // namespace corvena::io
