// The fixture of the price-store suites: the fakes and pinned clock of MarketEnv, a fresh live
// database on a memory store (saves counted), the core lock, and the Local API's top router
// over every module's routes.
#pragma once

#include <memory>

#include "core/api/request_scope.h"
#include "core/api/route_table.h"
#include "core/common/core_lock.h"
#include "core/db/db.h"
#include "tests/market/market_env.h"

namespace corvena::market {

// The router is built for this user and the wallets belong to it, so tests write user settings
// under the same name.
inline constexpr const char* kUser = "ana";

// The body is a null Json when the route answers without one, as a 204 does.
struct Answered {
  int status = 0;
  Json body;
};

class PricesEnv : public MarketEnv {
 protected:
  // The base comes first for the clock and core environment, and the lock is taken before the
  // database opens. A failed ASSERT_TRUE returns at once, so the router and wallets are made only
  // once the database is open.
  void SetUp() override {
    MarketEnv::SetUp();
    lock = std::make_unique<CoreLock>();
    store = std::make_shared<MemoryByteStore>();
    Status st = db::initDb(store);
    ASSERT_TRUE(st.ok()) << st.message();
    router = api::buildTopRouter(kUser, api::collectRoutes());
    db::writeWallets({wallet("w1", "EUR"), wallet("w2", "USD")});
  }
  // Runs backwards: the database closes while the lock is still held, and the core environment
  // goes after both.
  void TearDown() override {
    db::closeDb();
    lock.reset();
    MarketEnv::TearDown();
  }

  static Wallet wallet(const std::string& id, const std::string& currency) {
    Wallet w;
    w.id = id;
    w.name = "Cartera " + id;
    w.currency = currency;
    w.createdAt = "2020-01-01T00:00:00.000Z";
    w.userId = kUser;
    return w;
  }
  static Transaction tx(const std::string& wallet, const std::string& date, const std::string& ticker,
                        const std::string& type = "Compra") {
    // Static, so ids go on counting from one test to the next within a process; do not expect a
    // fixed id.
    static int serial = 0;
    Transaction t;
    t.id = "t" + std::to_string(++serial);
    t.walletId = wallet;
    t.date = date;
    t.type = type;
    t.ticker = ticker;
    t.qty = 1;
    t.price = 10;
    t.total = 10;
    return t;
  }
  // Appends to the overrides already there and writes the full list back, so earlier flags stay in
  // it. An existing entry for the same wallet and ticker is not replaced.
  static void flagManual(const std::string& wallet, const std::string& ticker, bool manual = true) {
    auto all = db::readOverrides();
    AssetSetting s;
    s.walletId = wallet;
    s.ticker = ticker;
    s.manualPrice = manual;
    all.push_back(s);
    db::writeOverrides(all);
  }
  // Monthly bars on the first of each month from `from` for `n` months, closes 100, 101, …
  static std::vector<fakes::FakeBar> months(const std::string& from, int n, double start = 100) {
    std::vector<fakes::FakeBar> out;
    for (int i = 0; i < n; ++i) out.push_back(bar(addMonths(from, i), start + i));
    return out;
  }
  void scriptChart(const std::string& symbol, std::vector<fakes::FakeBar> monthly,
                   std::vector<fakes::FakeBar> daily = {}, Json meta = Json::object()) {
    fakes::FakeChart c;
    c.monthly = std::move(monthly);
    c.daily = std::move(daily);
    c.meta = std::move(meta);
    yahoo->setChart(symbol, c);
  }
  // The rows share one close and have no adjusted close.
  static void storeRows(const std::string& ticker, const std::vector<std::string>& dates, double close = 50) {
    std::vector<PriceRow> rows;
    for (const auto& d : dates) rows.push_back({d, close, std::nullopt});
    db::writePrices(ticker, rows);
  }
  static std::vector<std::string> dates(const std::string& ticker) {
    std::vector<std::string> out;
    for (const auto& r : db::readPrices(ticker)) out.push_back(r.date);
    return out;
  }

  // One request through the router, as the Local API resolves it.
  Answered call(const std::string& method, const std::string& url, std::optional<Json> body = std::nullopt) {
    api::Request req;
    req.method = method;
    // Splits at the first ? and then at each &. In a=1&b&&c=x=y, b gets an empty value, the empty
    // pair is skipped and c gets x=y. There is no percent decoding, and a repeated key keeps its
    // last value.
    auto q = url.find('?');
    req.path = url.substr(0, q);
    if (q != std::string::npos) {
      std::string rest = url.substr(q + 1);
      size_t pos = 0;
      while (pos <= rest.size()) {
        size_t amp = rest.find('&', pos);
        std::string pair = rest.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        auto eq = pair.find('=');
        if (!pair.empty()) req.query[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
        if (amp == std::string::npos) break;
        pos = amp + 1;
      }
    }
    req.body = std::move(body);
    // The request holds a bare pointer to the scope, so the scope must live until atender has
    // returned.
    api::RequestScope scope;
    req.scope = &scope;
    auto res = router->atender(req);
    // An empty result is turned into a 404 that names the path, which shows up a mistyped address
    // in a test.
    if (!res) return {404, Json{{"error", "Sin ruta: " + req.path}}};
    return {res->status, res->body ? *res->body : Json()};
  }

  std::unique_ptr<CoreLock> lock;
  std::shared_ptr<MemoryByteStore> store;
  std::shared_ptr<api::Enrutador> router;
};

}  // namespace corvena::market
