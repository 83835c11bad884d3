// Start-up of the Local API and the rules of its request entry.
#include "core/api/local_api.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/common/core_lock.h"
#include "core/db/db.h"
#include "core/db/file_store.h"
#include "core/engine/price_source.h"

namespace corvena::api {
namespace {

// The tests start the Local API on stores they control and check start-up, request building,
// routing and the answers. A store factory placed in the current core context counts the starts
// and can hand out this store, whose load fails, to make a start go wrong. A request starts the
// API if it is not ready yet, so many tests begin with a plain call and others start it explicitly
// with their own options. The started API is shared by the whole process and must be reset around
// each test, or one test would run on the store of another.
class UnreadableStore : public MemoryByteStore {
 public:
  Result<std::optional<std::string>> load() override { return Err("disco ilegible"); }
};

// Fixture that gives each test a fresh API and a store factory it can watch. The factory fills the
// members below as a start goes on, so they mean something only once a start has been tried.
class LocalApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Whatever an earlier test left started is dropped first. The context is set next, because a
    // start triggered by a request takes its options from there.
    resetApiLocal();
    useContext(options());
  }
  void TearDown() override { resetApiLocal(); }

  // The test's core context: its counting store factory, no seed.
  CoreOptions options() {
    CoreOptions options;
    // The empty list leaves no seed file to read, so the factory is handed none unless a test sets
    // its own paths.
    options.seedPaths = std::vector<std::string>();
    options.byteStore = [this](const std::optional<std::string>& seed) -> std::shared_ptr<ByteStore> {
      ++factoryCalls;
      seenSeed = seed;
      // Each failure is used up by one start, so a value of 1 makes the first start fail and the
      // next succeed.
      if (failuresLeft > 0) {
        --failuresLeft;
        return std::make_shared<UnreadableStore>();
      }
      // The fixture keeps a share of the newest store, so a test can look at its bytes and save
      // count.
      store = std::make_shared<MemoryByteStore>();
      return store;
    };
    return options;
  }
  // The context every later start-up (also the one of a request) runs in.
  static void useContext(CoreOptions options) { makeCurrent(std::make_shared<CoreEnv>(std::move(options))); }

  // Atomic because the factory may run on one of the threads of the concurrent test.
  std::atomic<int> factoryCalls{0};
  int failuresLeft = 0;
  // The seed offered at the latest start through this factory, or nothing.
  std::optional<std::string> seenSeed;
  std::shared_ptr<MemoryByteStore> store;
};

TEST_F(LocalApiTest, FailedStartIsForgottenAndTheNextRequestStartsOver) {
  failuresLeft = 1;
  auto first = atenderLocal("/api/me");
  // A start that fails gives an error result, not a response with an error status.
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(factoryCalls, 1);

  auto second = atenderLocal("/api/me");
  ASSERT_TRUE(second.ok()) << second.message();
  // The second call to the factory shows that the failure was not remembered.
  EXPECT_EQ(factoryCalls, 2);
  EXPECT_EQ(second->status, 200);
  EXPECT_EQ(second->body, R"({"username":"local"})");

  // Ready is kept: later calls do not start again.
  ASSERT_TRUE(arrancarApiLocal().ok());
  EXPECT_EQ(factoryCalls, 2);
}

TEST_F(LocalApiTest, ConcurrentCallersShareOneStart) {
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      auto res = atenderLocal("/api/me");
      if (res.ok() && res->status == 200) ++answered;
    });
  }
  for (auto& t : threads) t.join();
  // All six get an answer although only one start ran, so callers that arrive during the start
  // must wait for it instead of failing.
  EXPECT_EQ(answered, 6);
  EXPECT_EQ(factoryCalls, 1);
}

TEST_F(LocalApiTest, CreatesTheLocalUserOnce) {
  ASSERT_TRUE(arrancarApiLocal().ok());
  EXPECT_EQ(localUser(), "local");
  CoreLock core;
  auto user = db::readUser("local");
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->passHash, "!");
  EXPECT_EQ(user->salt, "");
  EXPECT_FALSE(user->createdAt.empty());
  // The new user must have reached the store, not just the database in memory.
  EXPECT_GT(store->saveCount(), 0);
}

TEST_F(LocalApiTest, InstallsTheDatabaseAsPriceSourceAndDropsMemosOnWrites) {
  ASSERT_TRUE(arrancarApiLocal().ok());
  CoreLock core;
  ASSERT_TRUE(engine::hasPriceSource());
  // This read has to come before the write. It fills the memo with a list that lacks the name, so
  // the next read finds it only if the write dropped the memo.
  EXPECT_EQ(engine::tickerNames()->count("SAN"), 0u);  // memoised now
  db::setTickerName("SAN", "Banco Santander");
  EXPECT_EQ(engine::tickerNames()->at("SAN"), "Banco Santander");
  db::writePrices("SAN", {PriceRow{"2024-01-02", 3.5, std::nullopt}});
  ASSERT_EQ(engine::priceRows("SAN")->size(), 1u);
  EXPECT_EQ(engine::priceRows("SAN")->front().close, 3.5);
}

// The engine's series is read from the stored rows in place (no records in between): it holds
// what the records give, leaves out a date that is no calendar date, and a write afterwards is
// seen by the next read while the series read before stays as it was.
TEST_F(LocalApiTest, ThePriceSeriesFollowsTheStoredRows) {
  ASSERT_TRUE(arrancarApiLocal().ok());
  CoreLock core;
  db::writePrices("SAN", {PriceRow{"2024-01-02", 3.5, 3.4}, PriceRow{"2024-01-05", 4, std::nullopt}});
  auto first = engine::priceRows("SAN");
  ASSERT_EQ(first->size(), 2u);
  // The lookup takes the latest close on or before the date. Before the first row there is none, 4
  // January falls back to the 3.5 of 2 January, and a date past the end takes the last close.
  EXPECT_EQ(engine::priceAt(*first, "2024-01-01"), std::nullopt);
  EXPECT_EQ(engine::priceAt(*first, "2024-01-04"), 3.5);
  EXPECT_EQ(engine::priceAt(*first, "2025-01-01"), 4);

  // One row lands between the two stored ones and the other has a malformed date. The merge must
  // keep the rows already there.
  db::mergePrices("SAN", {PriceRow{"2024-01-04", 3.8, std::nullopt}, PriceRow{"2024-1-6", 9, std::nullopt}});
  auto next = engine::priceRows("SAN");
  // The same series built through the records serves as the reference for the one read in place.
  const engine::PriceSeries fromRecords = engine::priceSeriesOf(db::readPrices("SAN"));
  EXPECT_EQ(next->keys, fromRecords.keys);
  EXPECT_EQ(next->closes, fromRecords.closes);
  ASSERT_EQ(next->size(), 3u);  // "2024-1-6" is left out
  // The same date gave 3.5 before the merge.
  EXPECT_EQ(engine::priceAt(*next, "2024-01-04"), 3.8);
  EXPECT_EQ(next->back().date, "2024-01-05");
  // The series read earlier still has two rows, so a caller may go on using one it holds across a
  // write.
  EXPECT_EQ(first->size(), 2u);
}

TEST_F(LocalApiTest, StartsFromStoredBytesKeepingTheirUser) {
  ASSERT_TRUE(arrancarApiLocal().ok());
  // The bytes are copied out before the reset, since the second start gets a new store built from
  // them.
  const std::string bytes = *store->bytes();
  resetApiLocal();
  CoreOptions stored = options();
  stored.byteStore = [&](const std::optional<std::string>&) { return std::make_shared<MemoryByteStore>(bytes); };
  ASSERT_TRUE(arrancarApiLocal(stored).ok());
  EXPECT_EQ(localUser(), "local");
  CoreLock core;
  // A count of 1 shows that the start found the stored user and did not add another.
  EXPECT_EQ(db::queryScalar("SELECT COUNT(*) FROM users"), 1);
}

// GET /api/status tells a page opened after a failed background save that its changes are not
// in the file, with the failure's text, until a write stores them again. The store is the real
// file store; a folder where its temporary file goes makes every write fail, as a full disk does.
TEST_F(LocalApiTest, StatusReportsAFailedSaveUntilAWriteSucceeds) {
  // The process id keeps test runs at the same time out of each other's folder. Leftovers under
  // the same name are cleared first.
  const std::string dir = ::testing::TempDir() + "corvena-status-" + std::to_string(::getpid());
  std::filesystem::remove_all(dir);
  std::shared_ptr<FileByteStore> file;
  CoreOptions onFile = options();
  // The assignment inside the return keeps a handle on the store, which the test needs for flush
  // and path.
  onFile.byteStore = [&](const std::optional<std::string>&) { return file = std::make_shared<FileByteStore>(dir); };
  ASSERT_TRUE(arrancarApiLocal(onFile).ok());
  // Returns a value, so it can only use non-fatal checks. A missing body is read as JSON null.
  auto status = [] {
    auto r = atenderLocal("/api/status");
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r->status, 200);
    return Json::parse(r->body.value_or("null"));
  };
  auto createWallet = [](const std::string& name) {
    FetchOptions post;
    post.method = "POST";
    post.body = Json{{"name", name}, {"currency", "EUR"}, {"color", "#123456"}, {"iconType", "acciones"}}.dump();
    auto r = atenderLocal("/api/wallets", post);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status, 201) << r->body.value_or("");
  };
  // Saves run in the background, so the test waits for them before it reads the state. Without
  // this the answer would depend on timing.
  file->flush();
  EXPECT_EQ(status(), Json({{"saved", true}, {"saveError", nullptr}}));

  const std::string blocker = file->path() + ".tmp";
  std::filesystem::create_directory(blocker);
  // The request still answers 201: the wallet is created in memory and the failure shows only in
  // the status.
  createWallet("Broker");
  file->flush();  // settles on the failed write
  Json failed = status();
  EXPECT_EQ(failed["saved"], false);
  ASSERT_TRUE(failed["saveError"].is_string()) << failed;
  // The error text names the path that could not be written.
  EXPECT_NE(failed["saveError"].get<std::string>().find(blocker), std::string::npos) << failed;
  EXPECT_EQ(status(), failed) << "reading the state changes nothing";

  // Clearing the obstacle does not store anything by itself, so another write follows to trigger a
  // save.
  std::filesystem::remove(blocker);
  createWallet("Cripto");
  file->flush();
  EXPECT_EQ(status(), Json({{"saved", true}, {"saveError", nullptr}}));
  // The API is reset before its folder is deleted, so it is not left started on files that are
  // gone.
  resetApiLocal();
  std::filesystem::remove_all(dir);
}

TEST_F(LocalApiTest, EntryAnswersLikeFetch) {
  struct Case {
    const char* name;
    const char* url;
    const char* method;
    int status;
    std::optional<std::string> body;
  };
  // An empty method counts as GET and case does not matter. A trailing slash and a query do not
  // affect the match, and the query is left out of the error text. A known path with another
  // method gets the same 404 as an unknown one.
  const Case cases[] = {
      {"Me", "/api/me", "", 200, R"({"username":"local"})"},
      {"LowerCaseMethod", "/api/me", "get", 200, R"({"username":"local"})"},
      {"TrailingSlashAndQuery", "/api/me/?x=1", "GET", 200, R"({"username":"local"})"},
      {"OtherMethod", "/api/me", "PATCH", 404, R"({"error":"Sin ruta: /api/me","code":"no-route"})"},
      {"NoRouteWithoutQuery", "/api/nada?asOf=2024-01-01", "GET", 404,
       R"({"error":"Sin ruta: /api/nada","code":"no-route"})"},
      {"OutsideApi", "/me", "GET", 404, R"({"error":"Sin ruta: /me","code":"no-route"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = atenderLocal(c.url, FetchOptions{c.method, std::nullopt, {}});
    ASSERT_TRUE(res.ok()) << res.message();
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
    // The content type is set on errors as well as on good answers.
    EXPECT_EQ(res->headers.at("Content-Type"), "application/json");
  }
}

TEST_F(LocalApiTest, InvalidJsonBodyFailsBeforeTheRouter) {
  // The route is valid and takes no body, yet the call fails, so the body is parsed before any
  // route is chosen.
  auto res = atenderLocal("/api/me", FetchOptions{"GET", "{no", {}});
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().code, "invalid-json");
  // Nesting deep enough to exhaust the stack while the value is built is refused unbuilt.
  auto deep = atenderLocal("/api/settings/x", FetchOptions{"PUT", std::string(200000, '['), {}});
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().code, "invalid-json");
  EXPECT_EQ(deep.message(), "El cuerpo de la petición anida más de 256 niveles");
  // Exactly 256 levels is the deepest body accepted, which fixes the limit from the other side.
  std::string nested = std::string(256, '[') + std::string(256, ']');
  EXPECT_TRUE(atenderLocal("/api/me", FetchOptions{"GET", nested, {}}).ok());
}

// One row of the table: url and options go in, and the fields after them are what the request
// record must hold.
struct BuildCase {
  const char* name;
  const char* url;
  FetchOptions options;
  const char* method;
  const char* path;
  std::map<std::string, std::string> query;
  std::optional<Json> body;
  std::map<std::string, std::string> headers;
};

class Build : public ::testing::TestWithParam<BuildCase> {};

TEST_P(Build, MakesTheRequestRecord) {
  const auto& c = GetParam();
  auto req = buildRequest(c.url, c.options);
  ASSERT_TRUE(req.ok()) << req.message();
  // The method is expected in capitals and the header names in lower case, however they were
  // given.
  EXPECT_EQ(req->method, c.method);
  EXPECT_EQ(req->path, c.path);
  EXPECT_EQ(req->query, c.query);
  EXPECT_EQ(req->body, c.body);
  EXPECT_EQ(req->headers, c.headers);
  // Even "/api/prices/A%2FB" gives no path parameters here, because no route is matched at this
  // step.
  EXPECT_TRUE(req->params.empty());
}

// In the query '+' becomes a space and "%2B" a plus, the empty piece in "d&&e" is dropped, and a
// key without '=' gets an empty value. The path stays encoded, because a decoded "A%2FB" would
// read as two segments. A body of "null" is present and holds JSON null, which differs from no
// body. The names avoid spaces and punctuation, as googletest requires.
INSTANTIATE_TEST_SUITE_P(
    Table, Build,
    ::testing::Values(
        BuildCase{"DefaultGet", "/api/x", {}, "GET", "/api/x", {}, std::nullopt, {}},
        BuildCase{"QueryDecoded",
                  "/api/x?a=1&b=x+y&c=%C3%B1%2B&d&&e=",
                  {},
                  "GET",
                  "/api/x",
                  {{"a", "1"}, {"b", "x y"}, {"c", "\xC3\xB1+"}, {"d", ""}, {"e", ""}},
                  std::nullopt,
                  {}},
        BuildCase{"RepeatedKeyKeepsLast", "/api/x?a=1&a=2", {}, "GET", "/api/x", {{"a", "2"}}, std::nullopt, {}},
        BuildCase{"SplitAtFirstQuestionMark", "/api/x?q=a?b", {}, "GET", "/api/x", {{"q", "a?b"}}, std::nullopt, {}},
        BuildCase{"PathKeptEncoded",
                  "/api/prices/A%2FB?x=%2F",
                  {},
                  "GET",
                  "/api/prices/A%2FB",
                  {{"x", "/"}},
                  std::nullopt,
                  {}},
        BuildCase{"BodyAndHeaders",
                  "/api/x",
                  FetchOptions{"post", R"({"a":[1,2]})", {{"X-Thing", "v"}, {"Content-Type", "application/json"}}},
                  "POST",
                  "/api/x",
                  {},
                  Json{{"a", {1, 2}}},
                  {{"x-thing", "v"}, {"content-type", "application/json"}}},
        BuildCase{"JsonNullBodyIsPresent",
                  "/api/x",
                  FetchOptions{"PUT", "null", {}},
                  "PUT",
                  "/api/x",
                  {},
                  Json(nullptr),
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ToFetchResponse, KeepsHandlerHeadersAndAbsentBodies) {
  // No response means that no route took the request, and that becomes the 404 answer.
  auto none = toFetchResponse(std::nullopt, "/api/x");
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.body, R"({"error":"Sin ruta: /api/x","code":"no-route"})");

  // An absent body stays absent and is not turned into "null" or an empty string. The handler's
  // header is added to the default content type.
  auto empty = toFetchResponse(Response{204, std::nullopt, {{"X-Count", "3"}}, std::nullopt}, "/api/x");
  EXPECT_EQ(empty.status, 204);
  EXPECT_FALSE(empty.body.has_value());
  EXPECT_EQ(empty.headers,
            (std::map<std::string, std::string>{{"Content-Type", "application/json"}, {"X-Count", "3"}}));

  // A JSON null is a real body, so it goes out as the four characters "null".
  auto nullBody = toFetchResponse(Response{200, Json(nullptr), {}, std::nullopt}, "/api/x");
  EXPECT_EQ(nullBody.body, "null");

  // A body written as text goes out as it stands.
  auto text = toFetchResponse(Response{200, std::nullopt, {}, R"({"a":[1.5,"é"]})"}, "/api/x");
  EXPECT_EQ(text.body, R"({"a":[1.5,"é"]})");
}

struct SeedCase {
  const char* name;
  std::optional<std::string> fileBytes;  // nothing: no file at all
  bool accepted;
};

// Joins the fixture with the table of files, so the seed cases run with the same reset and the
// same factory.
class Seed : public LocalApiTest, public ::testing::WithParamInterface<SeedCase> {};

TEST_P(Seed, AcceptsOnlyTheSqliteHeader) {
  // The case name is part of the file name, so cases running side by side do not share a file.
  const auto path = std::filesystem::temp_directory_path() / ("corvena-seed-" + std::string(GetParam().name) + ".db");
  std::filesystem::remove(path);
  if (GetParam().fileBytes) std::ofstream(path, std::ios::binary) << *GetParam().fileBytes;
  CoreOptions seeded = options();
  seeded.seedPaths = std::vector<std::string>{path.string()};
  // The start must succeed in each case: a seed that is missing or not accepted is passed over,
  // not reported as a failure.
  ASSERT_TRUE(arrancarApiLocal(seeded).ok());
  // The factory shows the outcome. It is handed the file's full bytes when the header matches, and
  // nothing otherwise.
  EXPECT_EQ(seenSeed.has_value(), GetParam().accepted);
  if (GetParam().accepted) {
    EXPECT_EQ(*seenSeed, *GetParam().fileBytes);
  }
  std::filesystem::remove(path);
}

// The SQLite header is 16 bytes: 15 characters and a zero byte. The lengths are spelled out (20 is
// 16 plus "rest") because a string built from a plain literal would stop at the zero. "TooShort"
// lacks just that last byte, and "NoZeroByte" has '!' in its place.
INSTANTIATE_TEST_SUITE_P(Files, Seed,
                         ::testing::Values(SeedCase{"Header", std::string("SQLite format 3\0rest", 20), true},
                                           SeedCase{"HeaderOnly", std::string("SQLite format 3\0", 16), true},
                                           SeedCase{"NoZeroByte", std::string("SQLite format 3!rest"), false},
                                           SeedCase{"TooShort", std::string("SQLite format 3"), false},
                                           SeedCase{"OtherFile", std::string("PK\3\4 not a database"), false},
                                           SeedCase{"Missing", std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvena::api
