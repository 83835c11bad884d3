// Error answers carry a stable code next to their Spanish text, and every text of the catalogue
// has its English entry in the interface's translation table.
#include "core/api/error_codes.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/api/answers.h"
#include "tests/api/api_fixture.h"
#include "tests/api/source_file.h"

namespace corvena::api {
namespace {

// The string literal opening at `at` (a '"'), unescaped; `end` is left after its closing quote.
std::string literalAt(const std::string& text, size_t at, size_t& end) {
  std::string out;
  size_t i = at + 1;
  for (; i < text.size() && text[i] != '"'; ++i) {
    // Steps over the backslash and copies what follows, so an escaped quote joins the text instead
    // of ending it.
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  // For "ab" opening at 0 the closing quote is at 3, so end becomes 4. Without a closing quote it
  // passes the end of the text, where a further find simply reports nothing.
  end = i + 1;
  return out;
}

// The Spanish keys of the interface's translation table (`  "texto": "text",` lines).
std::set<std::string> translationKeys() {
  // Works line by line: a key counts only when its quote is the first thing on the line and the
  // whole literal sits on that line.
  std::istringstream lines(testing::readSourceFile("ui/src/i18n/table.ts"));
  std::set<std::string> out;
  for (std::string line; std::getline(lines, line);) {
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '"') continue;
    size_t end = 0;
    std::string key = literalAt(line, at, end);
    // Asking for a colon after the literal leaves out lines that start with a string which is not
    // a key.
    size_t colon = line.find_first_not_of(" \t", end);
    if (colon != std::string::npos && line[colon] == ':') out.insert(key);
  }
  return out;
}

// Only lower-case letters and single inner dashes pass; digits are refused too.
bool kebabCase(const std::string& code) {
  if (code.empty() || code.front() == '-' || code.back() == '-') return false;
  for (size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    // Reading code[i - 1] is in range because a leading dash was refused above. In "double--dash"
    // the dash at 7 finds another at 6 and fails.
    if (c == '-' ? code[i - 1] == '-' : !(c >= 'a' && c <= 'z')) return false;
  }
  return true;
}

TEST(ErrorCatalogue, EveryTextHasItsEnglishEntry) {
  const auto keys = translationKeys();
  // Stops here if the table could not be read or parsed, instead of reporting every text as
  // untranslated.
  ASSERT_TRUE(keys.count("Inicio")) << "the translation table was not read";
  for (const auto& e : errorCatalogue()) EXPECT_TRUE(keys.count(e.text)) << "no English for: " << e.text;
}

// Texts must be unique because errorCode looks a code up by its text; codes may repeat, as
// "field-required" does for several texts.
TEST(ErrorCatalogue, TextsAreDistinctAndCodesAreKebabCase) {
  std::set<std::string> texts;
  for (const auto& e : errorCatalogue()) {
    EXPECT_TRUE(texts.insert(e.text).second) << "twice: " << e.text;
    EXPECT_TRUE(kebabCase(e.code)) << e.code;
  }
  // Shows that the helper can refuse, so the checks in the loop mean something.
  EXPECT_FALSE(kebabCase("Bad-Code"));
  EXPECT_FALSE(kebabCase("double--dash"));
}

TEST(ErrorCatalogue, TheInterfaceNamesOnlyCodesTheCoreSends) {
  // The union type of codes the interface decides by.
  const std::string errors = testing::readSourceFile("ui/src/api/errors.ts");
  const std::string opening = "export type ErrorCode =";
  size_t from = errors.find(opening);
  ASSERT_NE(from, std::string::npos);
  // Cuts the declaration from its opening up to the semicolon, so quotes elsewhere in the source
  // are not taken for codes.
  const std::string names = errors.substr(from, errors.find(';', from) - from);
  std::set<std::string> sent = {"network", "unknown-symbol", "source-error"};  // set where a download fails
  for (const auto& e : errorCatalogue()) sent.insert(e.code);
  int seen = 0;
  for (size_t at = names.find('"'); at != std::string::npos; at = names.find('"', at), ++seen) {
    // The start is passed by value and the end by reference, so the one variable serves as both:
    // afterwards it stands past the closing quote and the next find lands on the following name.
    std::string code = literalAt(names, at, at);
    EXPECT_TRUE(sent.count(code)) << code;
  }
  // Without this the test would pass if no name were found at all.
  EXPECT_GT(seen, 0);
}

TEST(ErrorCatalogue, CodeOfAText) {
  // An empty code means that no entry or template matches the text.
  struct Case {
    const char* text;
    const char* code;
  };
  const Case cases[] = {
      {"Ya existe una cartera con ese nombre", "name-taken"},
      {"Se requiere activo", "field-required"},    // the exact entry
      {"Se requiere currency", "field-required"},  // the template
      {"Se requiere ", ""},                        // a placeholder stands for a non-empty piece
      {"lockedUntil debe ser una fecha AAAA-MM-DD", "date-invalid"},
      {"El nombre visible debe ser un texto", "field-not-text"},
      {"Tipo de transacción desconocido: Regalo", "kind-unknown"},
      {"Sin ruta: /api/nada", "no-route"},
      {"Error: disco lleno", "unexpected"},
      {"Ya existe una cartera con ese nombre.", ""},  // templates and texts match whole texts only
      {"texto que nadie envía", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(errorCode(c.text), c.code) << c.text;
}

TEST(ErrorCatalogue, ATextOutsideTheCatalogueIsABug) {
#ifndef NDEBUG
  // A debug build throws, so a text missing from the catalogue stops the test that sends it; with
  // NDEBUG the answer still goes out, coded "unexpected".
  EXPECT_THROW(errorBody("texto que nadie envía"), std::logic_error);
#else
  EXPECT_EQ(errorBody("texto que nadie envía")["code"], "unexpected");
#endif
  // A code given by the caller is used as it is, and the text need not be in the catalogue in
  // either build.
  EXPECT_EQ(errorBody("texto que nadie envía", "network")["code"], "network");
}

class ErrorAnswers : public testing::ApiTest {};

TEST_F(ErrorAnswers, CarryTheirCodeNextToTheText) {
  // Created first so that the "TakenName" case has a name to collide with.
  const std::string id = wallet("Broker");
  // The url is a std::string because one case builds it from the id above; a null body means the
  // request has none.
  struct Case {
    const char* name;
    const char* method;
    std::string url;
    Json body;
    int status;
    const char* error;
    const char* code;
  };
  // The bodies show the order of the checks: a blank name is reported although currency is missing
  // too, and "Otra" is a free name, so the missing currency is what gets reported.
  const Case cases[] = {
      {"NoRoute", "GET", "/api/nada", nullptr, 404, "Sin ruta: /api/nada", "no-route"},
      {"EmptyName", "POST", "/api/wallets", Json{{"name", " "}}, 400, "El nombre no puede estar vacío", "name-empty"},
      {"TakenName", "POST", "/api/wallets",
       Json{{"name", "Broker"}, {"currency", "EUR"}, {"color", "#000000"}, {"iconType", "acciones"}}, 409,
       "Ya existe una cartera con ese nombre", "name-taken"},
      {"MissingField", "POST", "/api/wallets", Json{{"name", "Otra"}}, 400, "Se requiere currency", "field-required"},
      {"UnknownKind", "POST", "/api/wallets/" + id + "/transactions",
       Json{{"date", "2024-01-10"}, {"type", "Regalo"}, {"ticker", "ACME"}, {"qty", 1}, {"price", 1}}, 400,
       "Tipo de transacción desconocido: Regalo", "kind-unknown"},
      {"OtherUsersWallet", "GET", "/api/wallets/nadie", nullptr, 404, "Not found", "not-found"},
      {"BadDate", "GET", "/api/prices/ACME/close?date=ayer", nullptr, 400, "date debe ser YYYY-MM-DD", "date-invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A null Json must become an absent body, otherwise the request would carry the text "null".
    auto r = call(c.method, c.url, c.body.is_null() ? std::nullopt : std::optional<Json>(c.body));
    EXPECT_EQ(r.status, c.status);
    // Compares the whole body, so an extra member fails as well. The outer parentheses keep the
    // macro from splitting at the commas inside the braces.
    EXPECT_EQ(r.body, (Json{{"error", c.error}, {"code", c.code}}));
  }
}

}  // namespace
}  // namespace corvena::api
