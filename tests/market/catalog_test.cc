/*
 * Tests the catalogue below the HTTP routes: ranked search, ISIN and typed-text helpers, row
 * classification, reading plain or gzipped JSON, and loading. Search runs on a small hand-made
 * catalogue, loading on a fake cloud service and a temporary folder with the cache and the shipped
 * file. A load prefers the service, then the cache, then the shipped file, and answers an empty
 * catalogue when none can be read. The last test reads the real data file from the source tree, so
 * it checks the data as well as the code.
 */
#include "core/market/catalog.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <set>
#include <thread>

#include "tests/fakes/fake_instruments.h"
#include "tests/market/catalog_fixture.h"

namespace corvena::market {
namespace {

// Reduces hits to their symbols in rank order, so that a failed ranking prints as readable text.
std::vector<std::string> symbols(const std::vector<const CatalogRow*>& hits) {
  std::vector<std::string> out;
  for (const auto* h : hits) out.push_back(h->symbol);
  return out;
}

// The row order matters, because hits of equal rank keep it. It is also at odds with the ranking
// on purpose: for san the first row, XSAN.X, comes out fourth and the fourth row, SAN, comes out
// first.
Catalog rankingCatalog() {
  return Catalog({
      {"XSAN.X", "Sanofi Holdings", "E", "healthcare", "PAR", ""},
      {"SAN.MC", "Banco Santander, S.A.", "E", "financial_services", "MCE", "santander.com"},
      {"ABC", "Casanova Group", "E", "", "", ""},
      {"SAN", "Banco Santander ADR", "E", "financial_services", "NYQ", ""},
      {"DEF", "Grupo San José", "E", "industrials", "MCE", ""},
      {"SANW", "Sanwa Holdings", "E", "industrials", "JPX", ""},
      {"TEF.MC", "Telefónica, S.A.", "E", "communication_services", "MCE", "telefonica.com"},
      {"STF.DE", "Stefanel Tef Holding", "E", "", "GER", ""},
      {"CSPX.L", "iShares Core S&P 500 UCITS ETF", "F", "Large Cap", "LSE", ""},
      {"IE00B4L5Y983.SG", "iShares Core MSCI World", "F", "Developed Markets", "STU", ""},
  });
}

struct SearchCase {
  const char* name;
  const char* text;
  size_t limit;
  std::vector<std::string> expected;
};

class SearchRanking : public testing::TestWithParam<SearchCase> {};

// The catalogue is static so that the cases share one instance instead of building it for each
// parameter.
TEST_P(SearchRanking, RanksByTheFirstRuleThatApplies) {
  static const Catalog catalog = rankingCatalog();
  const auto& c = GetParam();
  EXPECT_EQ(symbols(searchCatalog(catalog, c.text, c.limit)), c.expected) << c.text;
}

// Traced for san: SAN equals the code, SAN.MC and SANW start with it, Sanofi starts the name of
// XSAN.X, San starts a word in Grupo San José, and Casanova merely contains it. The text s&p500
// finds "S&P 500" only once the spaces in the name are ignored.
INSTANTIATE_TEST_SUITE_P(Catalog, SearchRanking,
                         testing::Values(
                             // Code equal, code prefixes in catalogue order, name prefix, word start, inside a name.
                             SearchCase{"San", "san", 10, {"SAN", "SAN.MC", "SANW", "XSAN.X", "DEF", "ABC"}},
                             SearchCase{"SanLimited", "SAN", 3, {"SAN", "SAN.MC", "SANW"}},
                             SearchCase{"NamePrefixInCatalogueOrder", "banco", 1, {"SAN.MC"}},
                             SearchCase{"NameRanksBeforeCompact", "core", 10, {"CSPX.L", "IE00B4L5Y983.SG"}},
                             SearchCase{"AccentsFolded", "telefonica", 10, {"TEF.MC"}},
                             SearchCase{"AccentedTextFolded", "  TELEFÓNICA ", 10, {"TEF.MC"}},
                             SearchCase{"WordStartAccent", "san jose", 10, {"DEF"}},
                             SearchCase{"TefCodeBeforeNames", "TEF", 10, {"TEF.MC", "STF.DE"}},
                             SearchCase{"CompactName", "s&p500", 10, {"CSPX.L"}},
                             SearchCase{"IsinListing", "IE00B4L5Y983", 10, {"IE00B4L5Y983.SG"}},
                             SearchCase{"BlankText", "   ", 10, {}}, SearchCase{"NoMatch", "zzzz", 10, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Catalog, FindsRowsByUpperCasedTicker) {
  Catalog catalog = rankingCatalog();
  ASSERT_NE(catalog.find("san.mc"), nullptr);
  EXPECT_EQ(catalog.find("san.mc")->logoDomain, "santander.com");
  EXPECT_EQ(catalog.find("NOPE"), nullptr);
}

struct IsinCase {
  const char* text;
  bool checkOk;
};

// In an ISIN each letter counts as two digits, A as 10 up to Z as 35, and the Luhn sum must be a
// multiple of ten. US0378331005 becomes 30280378331005; doubling every second digit from the right
// and adding up the digits gives 50. The failing cases have a last digit that is one too high,
// only eleven characters, or a letter in the last place.
TEST(Isin, CheckDigit) {
  const IsinCase cases[] = {
      {"IE00B03HCZ61", true}, {"IE00B03HCZ62", false}, {"US0378331005", true}, {"IE00B4L5Y983", true},
      {"ES0113900J37", true}, {"ES0113900J38", false}, {"IE00B03HCZ6", false}, {"IE00B03HCZ6X", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isinCheckDigitOk(c.text), c.checkOk) << c.text;
}

// Only the shape counts here. A suffix must be a dot followed by letters, so .AS passes while a
// bare dot and .A1 do not.
TEST(Isin, IsinOfReadsTheShapeWithAnOptionalSuffix) {
  EXPECT_EQ(isinOf("LU1437015735.AS"), "LU1437015735");
  EXPECT_EQ(isinOf("IE00B03HCZ61"), "IE00B03HCZ61");
  EXPECT_EQ(isinOf("IE00B03HCZ6"), std::nullopt);
  EXPECT_EQ(isinOf("LU1437015735."), std::nullopt);
  EXPECT_EQ(isinOf("LU1437015735.A1"), std::nullopt);
  EXPECT_EQ(isinOf("0P0000V7DD.F"), std::nullopt);
  EXPECT_EQ(isinOf("SAN.MC"), std::nullopt);
}

// An unfinished ISIN such as ES01234 already counts as one, but a thirteenth character makes it a
// code. Capitals separate the code AAPL from the name santander, and a space makes ES 0123 a name.
TEST(TypedText, Kinds) {
  const std::pair<const char*, const char*> cases[] = {
      {"ES01234", "isin"},       {"ie00b03hcz61", "isin"},    {" IE00B03HCZ61 ", "isin"},
      {"IE00B03HCZ61X", "code"}, {"vanguard global", "name"}, {"santander", "name"},
      {"telefónica", "name"},    {"SAN.MC", "code"},          {"AAPL", "code"},
      {"BTC-EUR", "code"},       {"ES 0123", "name"},         {"0P0000V7DD.F", "code"},
  };
  for (const auto& [text, kind] : cases) EXPECT_EQ(typedTextKind(text), kind) << text;
}

// The letter limits what the name can decide: MSCI World makes an M row an index_fund but leaves
// an F row as etf. An unknown letter gives other, whatever the name says.
TEST(CatalogRows, Classification) {
  struct Case {
    const char* letter;
    const char* name;
    const char* category;
    const char* type;
  } cases[] = {
      {"M", "Fondo Bolsa Europa", "", "active_fund"},
      {"M", "Amundi Index MSCI World", "", "index_fund"},
      {"M", "Caixabank Ahorro Estándar FI", "Money Market Instruments", "deposit"},
      {"M", "Renta 4 Renta Fija", "", "bond"},
      {"F", "Global X Silver Miners", "Equities", "etf"},
      {"F", "iShares Physical Gold", "Commodities Broad Basket", "commodity"},
      {"F", "iShares Core MSCI World", "Developed Markets", "etf"},
      {"E", "Banco Santander", "financial_services", "stock"},
      {"X", "Lo que sea", "", "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(classifyCatalogRow(c.letter, c.name, c.category), c.type) << c.name;
}

// ---- Reading catalogue bytes ---------------------------------------------------------------

TEST(CatalogBytes, PlainAndGzipReadTheSameAndBadRowsAreSkipped) {
  // Two good rows are followed by four that are dropped without failing the rest: one with three
  // fields, one with a number as its category, one that is a string instead of an array, and one
  // with an empty symbol.
  Json rows =
      Json::array({Json::array({"SAN.MC", "Banco Santander", "E", "financial_services", "MCE", "santander.com"}),
                   Json::array({"IWDA.AS", "iShares Core MSCI World", "F", "Developed Markets", "AMS"}),
                   Json::array({"SHORT", "Sin campos", "E"}), Json::array({"NUM", "Con número", "E", 3, ""}),
                   "not a row", Json::array({"", "Sin código", "E", "", ""})});
  std::string text = catalogText(rows);
  // The reader gets no hint of the format, so it has to tell gzip from plain text by the bytes
  // themselves.
  for (const std::string& bytes : {text, gzipBytes(text)}) {
    auto parsed = parseCatalog(bytes);
    ASSERT_TRUE(parsed.ok()) << parsed.message();
    ASSERT_EQ(parsed->size(), 2u);
    EXPECT_EQ(parsed->built(), "2024-05-01");
    EXPECT_EQ(parsed->rows()[0].logoDomain, "santander.com");
    // Five fields make a complete row; a missing logo domain reads as empty text.
    EXPECT_EQ(parsed->rows()[1].logoDomain, "");
    EXPECT_EQ(parsed->rows()[1].category, "Developed Markets");
  }
}

TEST(CatalogBytes, EscapesAndOtherValuesReadAsJsonDoes) {
  // The unknown key extra comes first and holds nested values of several kinds, all of which must
  // be stepped over to reach built and rows.
  const std::string text =
      R"({"extra": {"a": [1, -2.5e3, true, null, {"b": "c"}]}, "built": "2024-05-01",)"
      R"( "rows": [["T\u00e9\"x\\", "N\ud83d\ude00\n", "E", "", ""], [["anidada"], "a", "E", "", ""], 7]})";
  auto parsed = parseCatalog(text);
  ASSERT_TRUE(parsed.ok()) << parsed.message();
  // One row is kept out of three: the second has an array where the symbol belongs and the third
  // is a bare number.
  ASSERT_EQ(parsed->size(), 1u);
  EXPECT_EQ(parsed->rows()[0].symbol, "T\xc3\xa9\"x\\");
  EXPECT_EQ(parsed->rows()[0].name, "N\xf0\x9f\x98\x80\n");
  // Broken JSON fails the whole read, unlike a row of the wrong shape. The three cases are text
  // after the document, half a surrogate pair and a raw line break inside a string.
  EXPECT_FALSE(parseCatalog(R"({"rows": [["a", "b", "E", "", ""]]} trailing)").ok());
  EXPECT_FALSE(parseCatalog(R"({"rows": [["a\ud800", "b", "E", "", ""]]})").ok());
  EXPECT_FALSE(parseCatalog("{\"rows\": [[\"a\nb\", \"b\", \"E\", \"\", \"\"]]}").ok());
}

TEST(CatalogBytes, DamagedInputFails) {
  std::string gz = gzipBytes(catalogText(Json::array({Json::array({"A", "B", "E", "", ""})})));
  EXPECT_FALSE(parseCatalog(gz.substr(0, gz.size() / 2)).ok());  // truncated
  std::string flipped = gz;
  // The changed byte lies between the gzip header and trailer, so the damage shows up only while
  // inflating or in the checks at the end.
  flipped[gz.size() / 2] = static_cast<char>(flipped[gz.size() / 2] ^ 0x5A);
  EXPECT_FALSE(parseCatalog(flipped).ok());
  EXPECT_FALSE(parseCatalog("{\"rows\": 3}").ok());
  EXPECT_FALSE(parseCatalog("no es json").ok());
  // The second argument caps the unpacked size. 5000 repeated letters pack into very few bytes but
  // exceed the 1000 allowed, so the call fails instead of growing the output.
  EXPECT_FALSE(gunzip(gzipBytes(std::string(5000, 'a')), 1000).ok());
}

// ---- Loading: cloud copy, cache, shipped file ----------------------------------------------

class CatalogLoad : public testing::Test {
 protected:
  // Each source holds one row whose symbol tells where a catalogue came from: CLOUD for the
  // service or its cached copy, SHIP for the shipped file. No cache file is written here, so a
  // test starts without one unless it plants its own.
  void SetUp() override {
    cloud.useInEnvironment();  // the outbound allow-list admits only configured origins
    cloudText = catalogText(Json::array({Json::array({"CLOUD", "Fila de la nube", "E", "", ""})}));
    cloud.setCatalog(gzipBytes(cloudText), "\"v1\"");
    folder.write("shipped.json.gz",
                 gzipBytes(catalogText(Json::array({Json::array({"SHIP", "Fila del paquete", "E", "", ""})}))));
  }
  // Returns the same paths on each call, so two loads in one test act like two runs of the program
  // that share a cache.
  CatalogSources sources(int timeoutMs = 3000) const {
    return CatalogSources{[](const net::HttpRequest& r) { return net::fetch(r); }, cloud.url(),
                          folder.file("instruments.cache"), folder.file("shipped.json.gz"), timeoutMs};
  }
  // Empty text stands for an empty catalogue, since front() may not be called on an empty list.
  static std::string first(const std::shared_ptr<const Catalog>& c) {
    return c->empty() ? "" : c->rows().front().symbol;
  }

  fakes::FakeInstruments cloud;
  TempFolder folder;
  std::string cloudText;
};

TEST_F(CatalogLoad, ADownloadIsCachedWithItsEtagAndRevalidated) {
  EXPECT_EQ(first(loadCatalogFrom(sources())), "CLOUD");
  auto cache = readCatalogCache(folder.file("instruments.cache"));
  ASSERT_TRUE(cache.has_value());
  EXPECT_EQ(cache->etag, "\"v1\"");
  // The cache keeps the bytes as they were downloaded, still gzipped, next to the ETag.
  EXPECT_EQ(gunzip(cache->bytes).value(), cloudText);
  // With no cached copy there is no ETag to send, so the first request is unconditional.
  EXPECT_EQ(cloud.requests("/instruments")[0].headers.count("if-none-match"), 0u);

  // The next run asks with the ETag; 304 keeps the cached copy.
  EXPECT_EQ(first(loadCatalogFrom(sources())), "CLOUD");
  ASSERT_EQ(cloud.count("/instruments"), 2);
  EXPECT_EQ(cloud.requests("/instruments")[1].headers.at("if-none-match"), "\"v1\"");

  // A new catalogue replaces the cache.
  cloud.setCatalog(catalogText(Json::array({Json::array({"NEW", "Nueva", "F", "", ""})})), "\"v2\"");
  EXPECT_EQ(first(loadCatalogFrom(sources())), "NEW");
  EXPECT_EQ(readCatalogCache(folder.file("instruments.cache"))->etag, "\"v2\"");
}

TEST_F(CatalogLoad, FailingServiceUsesTheCacheElseTheShippedFile) {
  cloud.setStatus(503);
  EXPECT_EQ(first(loadCatalogFrom(sources())), "SHIP");
  // Planting a cache after the first load shows the order of fallbacks: with the service still
  // failing, the cached row now wins over the shipped one.
  ASSERT_TRUE(writeCatalogCache(folder.file("instruments.cache"), {"\"v0\"", gzipBytes(cloudText)}).ok());
  EXPECT_EQ(first(loadCatalogFrom(sources())), "CLOUD");
}

TEST_F(CatalogLoad, AnUnreadableDownloadKeepsThePreviousCache) {
  ASSERT_TRUE(writeCatalogCache(folder.file("instruments.cache"), {"\"v0\"", gzipBytes(cloudText)}).ok());
  // A captive portal can answer with a web page in place of the catalogue. The download therefore
  // has to be parsed before it replaces the cache, or the good copy and its ETag would be lost.
  cloud.setCatalog("<html>portal cautivo</html>", "\"bad\"");
  EXPECT_EQ(first(loadCatalogFrom(sources())), "CLOUD");
  EXPECT_EQ(readCatalogCache(folder.file("instruments.cache"))->etag, "\"v0\"");
}

TEST_F(CatalogLoad, ASlowServiceGivesUpAfterTheTimeLimit) {
  cloud.hold("/instruments");
  // The held request never gets its answer within the 200 ms limit, and without a cache the
  // shipped file is used.
  EXPECT_EQ(first(loadCatalogFrom(sources(200))), "SHIP");
  // A timeout is not followed by a second attempt.
  EXPECT_EQ(cloud.count("/instruments"), 1);
  // Lets the held request end before the fixture destroys the fake.
  cloud.release();
}

TEST_F(CatalogLoad, NothingReadableAnswersAnEmptyCatalogue) {
  cloud.setStatus(500);
  // The text starts with the two gzip marker bytes but no valid stream follows, so it is taken for
  // gzip and fails there.
  folder.write("shipped.json.gz", "\x1f\x8b roto");
  EXPECT_TRUE(loadCatalogFrom(sources())->empty());
  CatalogSources none = sources();
  // A file that does not exist ends the same way as a damaged one: an empty catalogue and no
  // error.
  none.shippedPath = folder.file("no-existe.json.gz");
  EXPECT_TRUE(loadCatalogFrom(none)->empty());
}

TEST_F(CatalogLoad, AnUnwritableCacheStillAnswersTheDownload) {
  CatalogSources s = sources();
  // The parent folder does not exist, so saving the cache fails; the rows already downloaded must
  // still be answered.
  s.cachePath = folder.file("no-such-folder/instruments.cache");
  EXPECT_EQ(first(loadCatalogFrom(s)), "CLOUD");
}

TEST_F(CatalogLoad, ConcurrentCallersShareOneLoad) {
  CatalogOnce once(sources());
  cloud.hold("/instruments");
  auto a = std::async(std::launch::async, [&] { return once.get(); });
  // Waiting until the first request is held makes sure that the first caller has begun the load
  // before the second one starts.
  cloud.waitHeld(1);
  auto b = std::async(std::launch::async, [&] { return once.get(); });
  EXPECT_FALSE(once.loaded());
  // The release has to come before the futures are read, because the first get would otherwise
  // wait until the time limit.
  cloud.release();
  auto ca = a.get();
  auto cb = b.get();
  // Compares addresses, not contents: both callers, and the later call below, hold the very same
  // catalogue object.
  EXPECT_EQ(ca.get(), cb.get());
  EXPECT_EQ(first(ca), "CLOUD");
  EXPECT_EQ(once.get().get(), ca.get());
  EXPECT_EQ(cloud.count("/instruments"), 1);
}

// ---- The shipped catalogue -----------------------------------------------------------------

TEST(ShippedCatalog, WellKnownRowsAndTheRowFormat) {
  // No fetch function, service address or cache path is set, which leaves the shipped file as the
  // only source.
  CatalogSources s;
  s.shippedPath = std::string(CORVENA_SOURCE_DIR) + "/data/instruments.json.gz";
  auto catalog = loadCatalogFrom(s);
  // The sizes here and below are lower bounds, so the data can be refreshed without touching the
  // test as long as it does not shrink past them.
  ASSERT_GT(catalog->size(), 120000u);

  struct Spot {
    const char* symbol;
    const char* letter;
    const char* category;
    const char* exchange;
    const char* domain;
  } spots[] = {
      {"SAN.MC", "E", "financial_services", "MCE", "santander.com"},
      {"TEF.MC", "E", "communication_services", "MCE", "telefonica.com"},
      {"AAPL", "E", "technology", "NMS", "apple.com"},
      {"MSFT", "E", "technology", "NMS", ""},
      {"IWDA.AS", "F", "Developed Markets", "AMS", ""},
  };
  for (const auto& spot : spots) {
    const CatalogRow* row = catalog->find(spot.symbol);
    ASSERT_NE(row, nullptr) << spot.symbol;
    EXPECT_EQ(row->letter, spot.letter) << spot.symbol;
    EXPECT_EQ(row->category, spot.category) << spot.symbol;
    EXPECT_EQ(row->exchange, spot.exchange) << spot.symbol;
    EXPECT_EQ(row->logoDomain, spot.domain) << spot.symbol;
  }
  EXPECT_NE(catalog->find("IWDA.AS")->name.find("MSCI World"), std::string::npos);

  // The sector ids an equity row may carry. The empty one admits equities whose sector is not
  // known.
  const std::set<std::string> sectors = {"technology",
                                         "financial_services",
                                         "healthcare",
                                         "consumer_cyclical",
                                         "consumer_defensive",
                                         "industrials",
                                         "communication_services",
                                         "energy",
                                         "basic_materials",
                                         "utilities",
                                         "realestate",
                                         ""};
  std::map<std::string, int> letters;
  int funds = 0;
  std::set<std::string> seen;
  for (const auto& row : catalog->rows()) {
    ++letters[row.letter];
    // Only equities are held to the sector list; funds carry free category text such as Developed
    // Markets.
    if (row.letter == "E") {
      ASSERT_TRUE(sectors.count(row.category)) << row.symbol << " " << row.category;
    }
    ASSERT_FALSE(row.name.empty()) << row.symbol;
    // insert reports false for a symbol seen before. Lookup by ticker answers a single row, so a
    // repeated symbol would hide one of the two.
    ASSERT_TRUE(seen.insert(row.symbol).second) << "repeated " << row.symbol;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (row.symbol.rfind("0P", 0) == 0 && row.letter == "M") ++funds;
  }
  // Checked before the counts below, because indexing the map with a missing letter would add it.
  // Three letters in total, with E, F and M each above zero, leave no room for a fourth.
  EXPECT_EQ(letters.size(), 3u);
  EXPECT_GT(letters["E"], 50000);
  EXPECT_GT(letters["F"], 20000);
  EXPECT_GT(letters["M"], 10000);
  EXPECT_GT(funds, 5000);

  EXPECT_EQ(symbols(searchCatalog(*catalog, "san", 1)), std::vector<std::string>{"SAN"});
  auto tef = searchCatalog(*catalog, "telefonica", 8);
  ASSERT_FALSE(tef.empty());
  // The name is folded before the comparison, since Telefónica with its accent and capital does
  // not contain telefonica byte for byte.
  EXPECT_NE(foldText(tef.front()->name).find("telefonica"), std::string::npos);
}

}  // namespace
}  // namespace corvena::market
