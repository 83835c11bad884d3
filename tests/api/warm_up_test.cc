// The warm-up after a start: it reads the price rows of the tickers the user's transactions
// name (once each, nothing else), the requests after it read those rows no more and answer
// exactly as on cold memos, a request made while it runs shares its reads, and it stops when
// the database closes; a write of transactions alone keeps the rows read.
#include "core/api/warm_up.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/api/local_api.h"
#include "core/common/clock.h"
#include "core/common/core_lock.h"
#include "core/common/dates.h"
#include "core/db/byte_store.h"
#include "core/db/db.h"
#include "core/engine/price_source.h"
#include "core/net/http.h"

namespace corvena::api {
namespace {

class WarmUp : public ::testing::Test {
 protected:
  void SetUp() override {
    CoreOptions options;
    options.clock = std::make_shared<ManualClock>(*msFromIso("2024-06-15T12:00:00.000Z"));
    options.seedPaths = std::vector<std::string>();
    options.byteStore = [](const std::optional<std::string>&) { return std::make_shared<MemoryByteStore>(); };
    options.fetch = [](const net::HttpRequest&) -> Result<net::HttpResponse> { return Err("sin red"); };
    ASSERT_TRUE(arrancarApiLocal(std::move(options)).ok());
    CoreLock lock;
    std::vector<Wallet> wallets(2);
    wallets[0].id = "w1", wallets[0].name = "Broker", wallets[0].currency = "EUR", wallets[0].cash = true;
    wallets[1].id = "w2", wallets[1].name = "Fondos", wallets[1].currency = "EUR";
    for (Wallet& w : wallets) w.createdAt = "2020-01-01", w.userId = localUser();
    std::vector<Transaction> txs;
    auto add = [&](const std::string& wallet, const std::string& date, const std::string& type,
                   const std::string& ticker, double qty, double price) {
      Transaction t;
      t.id = "t" + std::to_string(txs.size()), t.walletId = wallet, t.date = date, t.type = type;
      t.ticker = ticker, t.qty = qty, t.price = price, t.total = qty * price;
      txs.push_back(t);
    };
    add("w1", "2021-03-01", "Ingreso", kCashTicker, 0, 0);
    txs.back().total = 5000;
    add("w1", "2021-03-02", "Compra", "AAA", 10, 20);
    add("w1", "2022-07-01", "Venta", "AAA", 4, 30);
    add("w1", "2021-05-10", "Compra", "BBB", 3, 100);
    add("w2", "2022-01-10", "Compra", "CCC", 7, 50);
    db::writeWallets(wallets);
    db::writeTransactions(txs);
    for (const char* ticker : {"AAA", "BBB", "CCC", "ZZZ"}) {  // no transaction names ZZZ
      std::vector<PriceRow> rows;
      for (int m = 0; m < 40; ++m) {
        rows.push_back(PriceRow{addMonths("2021-01-15", m), 10.0 + m + (ticker[0] - 'A'), std::nullopt});
      }
      db::writePrices(ticker, rows);
    }
    // The database's rows, with every read recorded by the thread that made it.
    engine::setPriceSource(engine::PriceSource{
        [this](const std::string& ticker) {
          {
            std::unique_lock l(mu_);
            reads_.emplace_back(std::this_thread::get_id(), ticker);
            if (hold_ && std::this_thread::get_id() != testThread_) {
              held_ = true;
              changed_.notify_all();
              changed_.wait(l, [this] { return !hold_; });
            }
          }
          return db::readPrices(ticker);
        },
        [] { return db::readTickerNames(); },
        [] { return db::readTickerTypes(); },
    });
  }
  void TearDown() override { resetApiLocal(); }

  std::string get(const std::string& url) {
    auto r = atenderLocal(url);
    EXPECT_TRUE(r.ok() && r->status == 200) << url;
    return r.ok() && r->body ? *r->body : std::string();
  }
  // How many times each ticker's rows were read.
  std::map<std::string, int> readCounts() {
    std::lock_guard l(mu_);
    std::map<std::string, int> out;
    for (const auto& [thread, ticker] : reads_) ++out[ticker];
    return out;
  }
  void forgetReads() {
    std::lock_guard l(mu_);
    reads_.clear();
  }
  // The answers of the read routes with every memo dropped first.
  std::vector<std::string> coldAnswers(const std::vector<std::string>& urls) {
    std::vector<std::string> out;
    for (const std::string& url : urls) {
      {
        CoreLock lock;
        engine::dropMemos();
      }
      out.push_back(get(url));
    }
    return out;
  }

  // Reads on other threads than the test's wait from holdReads() to releaseReads().
  void holdReads() {
    std::lock_guard l(mu_);
    hold_ = true;
  }
  void waitHeld() {
    std::unique_lock l(mu_);
    changed_.wait(l, [this] { return held_; });
  }
  void releaseReads() {
    std::lock_guard l(mu_);
    hold_ = false;
    changed_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::pair<std::thread::id, std::string>> reads_;
  bool hold_ = false;  // reads on other threads wait while set
  bool held_ = false;  // a read is waiting
  const std::thread::id testThread_ = std::this_thread::get_id();
};

const std::vector<std::string> kRoutes = {"/api/dashboard", "/api/wallets/w1", "/api/wallets", "/api/analytics",
                                          "/api/lots"};

TEST_F(WarmUp, ReadsTheUsersTickersOnceAndTheNextRequestsAnswerAsOnColdMemos) {
  const std::vector<std::string> cold = coldAnswers(kRoutes);
  EXPECT_EQ(readCounts().count("AAA"), 1u);  // a cold request reads the rows itself
  {
    CoreLock lock;
    engine::dropMemos();
  }
  forgetReads();
  startWarmUp();
  waitWarmUp();
  EXPECT_EQ(readCounts(), (std::map<std::string, int>{{"AAA", 1}, {"BBB", 1}, {"CCC", 1}}));
  for (size_t i = 0; i < kRoutes.size(); ++i) EXPECT_EQ(get(kRoutes[i]), cold[i]) << kRoutes[i];
  auto counts = readCounts();
  for (const char* ticker : {"AAA", "BBB", "CCC"}) EXPECT_EQ(counts[ticker], 1) << ticker;
}

TEST_F(WarmUp, ARequestMadeWhileItRunsSharesItsReadsAndAWriteStillDropsThem) {
  const std::string cold = coldAnswers({"/api/dashboard"}).front();
  {
    CoreLock lock;
    engine::dropMemos();
  }
  forgetReads();
  holdReads();
  startWarmUp();
  waitHeld();  // the warm-up is inside its first read
  std::string during;
  std::thread request([&] { during = get("/api/dashboard"); });
  while (!coreLockWanted()) std::this_thread::yield();  // the request waits for the lock
  releaseReads();
  request.join();
  waitWarmUp();
  EXPECT_EQ(during, cold);
  EXPECT_EQ(readCounts(), (std::map<std::string, int>{{"AAA", 1}, {"BBB", 1}, {"CCC", 1}}));

  // A price written afterwards is seen by the next request: the warm rows were dropped.
  forgetReads();
  {
    CoreLock lock;
    db::writePrices("AAA", {PriceRow{"2024-06-14", 99, std::nullopt}});
  }
  EXPECT_NE(get("/api/dashboard"), cold);
  EXPECT_EQ(readCounts().count("AAA"), 1u);
}

// A write of transactions alone keeps the memoised price rows; the next answer is still the one
// cold memos give.
TEST_F(WarmUp, ATransactionWriteKeepsThePriceRows) {
  const std::string before = get("/api/dashboard");
  forgetReads();
  FetchOptions post;
  post.method = "POST";
  post.body = R"({"date": "2023-02-01", "type": "Compra", "ticker": "BBB", "qty": 5, "price": 80})";
  auto created = atenderLocal("/api/wallets/w1/transactions", post);
  ASSERT_TRUE(created.ok());
  ASSERT_EQ(created->status, 201);
  const std::string after = get("/api/dashboard");
  EXPECT_TRUE(readCounts().empty());
  EXPECT_NE(after, before);
  EXPECT_EQ(after, coldAnswers({"/api/dashboard"}).front());
}

TEST_F(WarmUp, StopsWhenTheDatabaseCloses) {
  holdReads();
  startWarmUp();
  waitHeld();
  std::thread closer([] {
    CoreLock lock;
    db::closeDb();
  });
  while (!coreLockWanted()) std::this_thread::yield();  // the close waits for the lock
  releaseReads();
  closer.join();
  waitWarmUp();
  EXPECT_EQ(readCounts().size(), 1u);  // nothing read after the read in progress
}

}  // namespace
}  // namespace corvena::api
