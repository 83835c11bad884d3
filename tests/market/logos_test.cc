/*
 * Checks how a logo is chosen, fetched and kept: a ticker and an optional identifier become a
 * path, the path is downloaded with retries, and a refresh stores logos and misses by ticker. The
 * first tests call the functions directly. LogoDownload runs the download against a local fake and
 * records the back-off waits instead of sleeping. LogoRefreshRoute adds a database and a pinned
 * clock, so a later refresh is judged by what an earlier one stored, and the order of steps inside
 * its tests matters.
 */
#include "core/market/logos.h"

#include <gtest/gtest.h>

#include <map>

#include "core/common/log.h"
#include "tests/fakes/fake_brandfetch.h"
#include "tests/market/prices_env.h"

namespace corvena::market {
namespace {

using fakes::FakeAnswer;
using fakes::FakeBrandfetch;

// One day in milliseconds, 86,400,000. It is 64-bit because 100 * kDay below is 8,640,000,000,
// more than a 32-bit int holds.
constexpr int64_t kDay = 24LL * 60 * 60 * 1000;

// A non-blank identifier goes before the ticker. A web address is cut down to its host, a domain/
// or isin/ path passes unchanged, and foo/bar is read as a ticker up to the slash, ticker/FOO.
// Without an identifier, BTC-EUR counts as crypto and loses its currency, SAN.MC loses its market
// suffix, BRK-B keeps its hyphen, and 0P0000V7DD.F has no path at all.
TEST(LogoPath, FromIdentifierOrTicker) {
  const std::tuple<const char*, std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"SAN.MC", "https://www.santander.com/es/inicio/", "domain/www.santander.com"},
      {"SAN.MC", " santander.com/ ", "domain/santander.com"},
      {"X", "AAPL", "ticker/AAPL"},
      {"X", "aapl", "ticker/AAPL"},
      {"X", "isin/US0378331005", "isin/US0378331005"},
      {"X", "Domain/Apple.com", "Domain/Apple.com"},
      {"X", "foo/bar", "ticker/FOO"},
      {"BTC-EUR", std::nullopt, "crypto/BTC"},
      {"eth-usd", std::nullopt, "crypto/ETH"},
      {"0P0000V7DD.F", std::nullopt, std::nullopt},
      {"0P0000V7DD.F", "   ", std::nullopt},
      {"SAN.MC", std::nullopt, "ticker/SAN"},
      {"BRK-B", std::nullopt, "ticker/BRK-B"},
  };
  for (const auto& [ticker, identifier, path] : cases) {
    EXPECT_EQ(brandfetchPath(ticker, identifier), path) << ticker << " " << identifier.value_or("(none)");
  }
}

// A blank identifier counts as unset: the single space of w1 is passed over and w2 supplies
// santander.com, although its ticker is written san.mc. The watchlist answers when no setting
// does.
TEST(LogoIdentifier, SettingsFirstThenTheWatchlist) {
  // The fields are given by position: the identifier is the seventh of AssetSetting and the tenth
  // of WatchlistItem, so a field added before it shifts these values.
  AssetSetting empty{"w1", "SAN.MC", {}, {}, {}, {}, std::string(" "), {}, {}};
  AssetSetting set{"w2", "san.mc", {}, {}, {}, {}, std::string("santander.com"), {}, {}};
  WatchlistItem followed{"SAN.MC", "2024-01-01T00:00:00.000Z", {}, {}, {}, {}, {}, {}, {}, std::string("otra.com")};
  EXPECT_EQ(identificadorLogo("SAN.MC", {empty, set}, {followed}), "santander.com");
  EXPECT_EQ(identificadorLogo("SAN.MC", {empty}, {followed}), "otra.com");
  EXPECT_EQ(identificadorLogo("ITX.MC", {set}, {followed}), std::nullopt);
}

// A stored logo does not expire: with a check time of 0 it is 100 days old and still current,
// provided its path is the wanted one or none was recorded. A miss is current at 6 days and no
// longer at 8, and just for the path it was asked with.
TEST(LogoCurrency, LogosAndMisses) {
  const int64_t now = 100 * kDay;
  auto logo = [](std::optional<std::string> path) { return db::LogoStatus{true, 0, std::move(path)}; };
  auto miss = [&](int64_t age, std::optional<std::string> path) {
    return db::LogoStatus{false, now - age, std::move(path)};
  };
  const std::string want = "ticker/SAN";
  EXPECT_FALSE(logoIsCurrent(std::nullopt, want, now));
  EXPECT_TRUE(logoIsCurrent(logo(std::nullopt), want, now));
  EXPECT_TRUE(logoIsCurrent(logo(want), want, now));
  EXPECT_FALSE(logoIsCurrent(logo("domain/otra.com"), want, now));
  EXPECT_TRUE(logoIsCurrent(miss(6 * kDay, want), want, now));
  EXPECT_FALSE(logoIsCurrent(miss(8 * kDay, want), want, now));
  EXPECT_FALSE(logoIsCurrent(miss(kDay, "ticker/OTRO"), want, now));
  EXPECT_TRUE(logoIsCurrent(miss(kDay, std::nullopt), std::nullopt, now));
}

TEST(LogoImageType, ByContent) {
  EXPECT_EQ(sniffImageType(FakeBrandfetch::png(700)), "image/png");
  EXPECT_EQ(sniffImageType(std::string("\xFF\xD8\xFF\xE0 rest", 9)), "image/jpeg");
  EXPECT_EQ(sniffImageType("GIF89a..."), "image/gif");
  // The explicit length is needed because a string built from a plain char pointer stops at the
  // first zero byte, here before WEBP.
  EXPECT_EQ(sniffImageType(std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16)), "image/webp");
  EXPECT_EQ(sniffImageType(std::string("\x00\x00\x01\x00\x01\x00", 6)), "image/x-icon");
  EXPECT_EQ(sniffImageType("<svg onload=alert(1)>"), std::nullopt);
  EXPECT_EQ(sniffImageType("<html>"), std::nullopt);
}

// ---- The download --------------------------------------------------------------------------

class LogoDownload : public testing::Test {
 protected:
  void SetUp() override { brandfetch.useInEnvironment(); }
  // The id holds a space and a slash, so it reaches the service whole only if it is escaped in the
  // query. An empty base means the fake's address. The wait callback notes the milliseconds and
  // returns at once.
  Result<std::optional<LogoImage>> get(const std::string& path, const std::string& base = "") {
    return fetchBrandfetchLogo(path, "id con/espacio", fetch, base.empty() ? brandfetch.url() : base,
                               [this](int ms) { waits.push_back(ms); });
  }
  FakeBrandfetch brandfetch;
  net::FetchFn fetch = [](const net::HttpRequest& r) { return net::fetch(r); };
  std::vector<int> waits;
};

TEST_F(LogoDownload, RetriesFailuresWithItsBackOffAndKeepsTheImage) {
  brandfetch.setImage("domain/santander.com", 900);
  // Queued answers are served before the image set for the path. The 503 and the 200 with HTML
  // both lead to a retry, hence three requests with waits of 500 and 1000 ms between them.
  brandfetch.queue("domain/santander.com", {{503, "text/plain", "busy"}, {200, "text/html", "<html>"}});
  auto got = get("domain/santander.com");
  ASSERT_TRUE(got.ok()) << got.message();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->contentType, "image/png");
  EXPECT_EQ((*got)->data.size(), 900u);
  EXPECT_EQ(waits, (std::vector<int>{500, 1000}));
  auto reqs = brandfetch.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].path, "/domain/santander.com");
  EXPECT_EQ(reqs[0].query["c"], "id con/espacio");
  EXPECT_EQ(reqs[0].query["fallback"], "404");
  EXPECT_EQ(reqs[0].query["w"], "64");
  EXPECT_EQ(reqs[0].query["h"], "64");
  EXPECT_EQ(reqs[0].headers["user-agent"], net::kDefaultUserAgent);
}

// A 404, or a body sent as image/png that is too small, too large or no image, settles the matter
// in one request with an empty result. A 200 sent as text/html is retried up to six requests and
// then ends empty too. A lasting 500 also takes six, but ends as an error.
TEST_F(LogoDownload, Outcomes) {
  struct Case {
    const char* name;
    FakeAnswer answer;
    bool fails;
    size_t requests;
    const char* message;
  } cases[] = {
      {"NotFound", {404, "text/plain", ""}, false, 1, ""},
      {"SmallImage", {200, "image/png", FakeBrandfetch::png(450)}, false, 1, ""},
      {"HtmlCalledAnImage", {200, "image/png", std::string(2000, '<')}, false, 1, ""},
      {"TooLarge", {200, "image/png", FakeBrandfetch::png(kLogoMaximo + 1)}, false, 1, ""},
      {"NeverAnImage", {200, "text/html", "<html>"}, false, 6, ""},
      {"KeepsFailing", {500, "text/plain", "boom"}, true, 6, "Brandfetch HTTP 500 (ticker/X)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    brandfetch.setAnswer("ticker/X", c.answer);
    // The rows share one fake and one fixture, so without clearing, the requests and waits of
    // earlier rows would add up.
    brandfetch.clearRequests();
    waits.clear();
    auto got = get("ticker/X");
    EXPECT_EQ(!got.ok(), c.fails);
    if (got.ok())
      EXPECT_FALSE(got->has_value());
    else
      EXPECT_EQ(got.message(), c.message);
    EXPECT_EQ(static_cast<size_t>(brandfetch.count()), c.requests);
  }
  // These are the waits of the last row alone. Six requests have five pauses, growing to 1500 ms
  // and staying there. A row added after KeepsFailing must also take six requests, or this check
  // fails.
  EXPECT_EQ(waits, (std::vector<int>{500, 1000, 1500, 1500, 1500}));
}

TEST_F(LogoDownload, AnUnreachableServiceFailsAfterSixAttempts) {
  setenv("CORVENA_URL_BRANDFETCH", "http://127.0.0.1:9", 1);
  auto got = get("ticker/X", "http://127.0.0.1:9");
  ASSERT_FALSE(got.ok());
  // A refused connection ends as an error, not as an empty logo, after the same five waits as a
  // lasting HTTP 500.
  EXPECT_EQ(got.error().code, "network");
  EXPECT_EQ(waits.size(), 5u);
}

// ---- The refresh ---------------------------------------------------------------------------

class LogoRefreshRoute : public PricesEnv {
 protected:
  // The base SetUp goes first because the setting is written to the database it opens. The client
  // id is stored with blanks round it, and a test below expects the service to receive it trimmed.
  void SetUp() override {
    PricesEnv::SetUp();
    brandfetch.useInEnvironment();
    db::writeUserSetting(kUser, "brandfetch", R"({"clientId": " cliente-secreto "})");
  }
  Answered refresh(const Json& body) { return call("POST", "/api/logos/refresh", body); }
  // The refresh with waits that return at once (the route's own back-off really waits).
  LogoRefresh refreshNow(const std::vector<std::string>& tickers, bool explicitList) {
    return refreshLogos(tickers, explicitList, "cliente", fetch, brandfetch.url(), [](int) {});
  }
  // Appends without looking for an existing entry, so a second call for the same wallet and ticker
  // writes two.
  void setLogo(const std::string& walletId, const std::string& ticker, const std::string& logo) {
    auto all = db::readOverrides();
    all.push_back(AssetSetting{walletId, ticker, {}, {}, {}, {}, logo, {}, {}});
    db::writeOverrides(all);
  }
  FakeBrandfetch brandfetch;
  net::FetchFn fetch = [](const net::HttpRequest& r) { return net::fetch(r); };
};

// Five transactions give four tickers, as the Dividendo row is not looked up. SAN.MC is
// downloaded; the other three fail, one for want of a path and two for want of a usable image.
TEST_F(LogoRefreshRoute, CountsOutcomesAndStoresMisses) {
  db::writeTransactions({tx("w1", "2024-01-02", "SAN.MC"), tx("w1", "2024-01-02", "0P0000V7DD.F"),
                         tx("w1", "2024-01-03", "NOLOGO"), tx("w1", "2024-01-03", "TINY"),
                         tx("w1", "2024-01-04", "Dividendo", "Dividendo")});
  brandfetch.setImage("ticker/SAN", 800);
  brandfetch.setImage("ticker/TINY", 450);
  LogCapture log;
  auto r = refresh(Json::object());
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["downloaded"], 1);
  EXPECT_EQ(r.body["failed"], 3);
  EXPECT_EQ(r.body["skipped"], 0);
  std::map<std::string, std::string> motivos;
  for (const auto& e : r.body["errores"]) motivos[e["ticker"]] = e["motivo"];
  EXPECT_EQ(motivos, (std::map<std::string, std::string>{
                         {"0P0000V7DD.F", "sin-identificador"}, {"NOLOGO", "no-existe"}, {"TINY", "no-existe"}}));
  EXPECT_EQ(brandfetch.requests("/ticker/SAN")[0].query["c"], "cliente-secreto");
  EXPECT_FALSE(log.contains("cliente-secreto"));

  auto status = db::logoStatus();
  EXPECT_TRUE(status.at("SAN.MC").ok);
  EXPECT_FALSE(status.at("TINY").ok);
  EXPECT_EQ(status.at("TINY").path, "ticker/TINY");
  // A ticker without a path gets a stored miss as well, which lets the second run skip it.
  EXPECT_FALSE(status.at("0P0000V7DD.F").path.has_value());
  EXPECT_EQ(call("GET", "/api/logos").body, Json::array({"SAN.MC"}));
  auto data = call("GET", "/api/logos/data").body;
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0]["contentType"], "image/png");
  EXPECT_EQ(data[0]["base64"], base64(FakeBrandfetch::png(800)));

  // A second run skips everything still current.
  brandfetch.clearRequests();
  auto again = refresh(Json::object());
  EXPECT_EQ(again.body["skipped"], 4);
  EXPECT_EQ(brandfetch.count(), 0);
}

// The first run names the ticker explicitly; the later ones pass false, since a ticker asked for
// by name is not skipped while current. After 6 days the miss is skipped, and after 6 + 2 = 8 it
// is asked for once more.
TEST_F(LogoRefreshRoute, MissesAreAskedAgainAfterAWeekOrANewIdentifier) {
  brandfetch.setImage("ticker/TINY", 450);
  refreshNow({"TINY"}, true);
  brandfetch.clearRequests();
  clock->advance(6 * kDay);
  EXPECT_EQ(refreshNow({"TINY"}, false).skipped, 1);
  clock->advance(2 * kDay);
  EXPECT_EQ(refreshNow({"TINY"}, false).failed, 1);
  EXPECT_EQ(brandfetch.count("/ticker/TINY"), 1);

  // The miss has just been renewed, so its age cannot cause this download. The identifier moves
  // the path from ticker/TINY to domain/tiny.example, and a miss under another path is not
  // current.
  setLogo("w1", "TINY", "tiny.example");
  brandfetch.setImage("domain/tiny.example", 1200);
  auto r = refreshNow({"TINY"}, false);
  EXPECT_EQ(r.downloaded, 1);
  EXPECT_EQ(db::logoStatus().at("TINY").path, "domain/tiny.example");
}

TEST_F(LogoRefreshRoute, ASharedPathIsCopiedAndAGoodLogoIsNeverReplacedByAMiss) {
  brandfetch.setImage("ticker/SAN", 800);
  refreshNow({"SAN.MC"}, true);
  brandfetch.clearRequests();
  // The same company in another market: copied without a download.
  auto copy = refreshNow({"SAN"}, true);
  EXPECT_EQ(copy.downloaded, 1);
  EXPECT_EQ(brandfetch.count(), 0);
  EXPECT_EQ(db::readLogo("SAN")->data, db::readLogo("SAN.MC")->data);

  // Two new tickers with one path in one run: both downloaded (rows are written at the end).
  brandfetch.setImage("ticker/ITX", 700);
  EXPECT_EQ(refreshNow({"ITX.MC", "ITX.DE"}, true).downloaded, 2);
  EXPECT_EQ(brandfetch.count("/ticker/ITX"), 2);

  // A new identifier the service has no logo for, then the service out of reach: the good logo
  // stays either way.
  setLogo("w1", "SAN.MC", "santander.example");
  // The miss is reported to the caller but does not overwrite the stored row.
  auto lost = refreshNow({"SAN.MC"}, true);
  ASSERT_EQ(lost.errores.size(), 1u);
  EXPECT_EQ(lost.errores[0].motivo, "no-existe");
  EXPECT_TRUE(db::logoStatus().at("SAN.MC").ok);
  setenv("CORVENA_URL_BRANDFETCH", "http://127.0.0.1:9", 1);
  // Called directly because refreshNow is bound to the fake's address. With no row stored, NUEVO
  // is due again on the next run.
  auto offline = refreshLogos({"SAN.MC", "NUEVO"}, true, "cliente", fetch, "http://127.0.0.1:9", [](int) {});
  ASSERT_EQ(offline.errores.size(), 2u);
  EXPECT_EQ(offline.errores[0].motivo, "red");
  EXPECT_EQ(offline.errores[1].motivo, "red");
  EXPECT_TRUE(db::logoStatus().at("SAN.MC").ok);
  EXPECT_EQ(db::logoStatus().count("NUEVO"), 0u) << "an unreachable service stores nothing";
}

TEST_F(LogoRefreshRoute, TickerListsAndTheClientId) {
  db::writeTransactions({tx("w1", "2024-01-02", "SAN.MC"), tx("w1", "2024-01-03", "ITX.MC")});
  setLogo("w2", "ITX.MC", "inditex.com");
  db::NewWatchlistItem watched;
  watched.ticker = "AAPL";
  db::addWatchlistItem(watched);
  db::updateWatchlistItem("AAPL", db::WatchlistPatch{{}, {}, {}, std::string("apple.com"), {}, {}});
  brandfetch.setImage("domain/inditex.com", 700);
  brandfetch.setImage("domain/apple.com", 700);
  brandfetch.setImage("ticker/SAN", 700);

  // The saved option limits the run to tickers with an identifier: ITX.MC from a setting and AAPL
  // from the watchlist. SAN.MC has a transaction but is left out.
  auto saved = refresh(Json{{"saved", true}});
  EXPECT_EQ(saved.body["downloaded"], 2);
  EXPECT_EQ(brandfetch.count("/ticker/SAN"), 0);
  // Asked by name, a current logo is not skipped; the stored image of its path serves again.
  auto named = refresh(Json{{"tickers", {"itx.mc", "ITX.MC"}}});
  // Both spellings become one ticker, so this is 1 and not 2.
  EXPECT_EQ(named.body["downloaded"], 1);
  EXPECT_EQ(named.body["skipped"], 0);
  EXPECT_EQ(brandfetch.count("/domain/inditex.com"), 1);

  EXPECT_EQ(call("DELETE", "/api/logos/itx.mc").status, 204);
  EXPECT_EQ(db::logoStatus().count("ITX.MC"), 0u);

  // Blanks count as no client id, so from here on a refresh is refused; steps that need one must
  // come earlier.
  db::writeUserSetting(kUser, "brandfetch", R"({"clientId": "  "})");
  auto none = refresh(Json::object());
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.body, (Json{{"error", "Configura tu client ID de Brandfetch en Ajustes"}, {"code", "no-client-id"}}));
}

}  // namespace
}  // namespace corvena::market
