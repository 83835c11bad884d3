/*
 * Brings the local API up once and then answers requests through it. A request first makes sure
 * start-up has succeeded, copies the router pointer out under the start-up mutex, and parses the
 * URL and body with no lock held; only then does it take the core lock, run the handler and turn
 * the outcome into status, headers and text. Start-up chooses a byte store, opens the database,
 * makes it the engine's price source, settles the local user and builds the router. The start-up
 * mutex guards only the state record and is released before the core lock is taken.
 */
#include "core/api/local_api.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include "core/api/answers.h"
#include "core/api/request_scope.h"
#include "core/api/route_table.h"
#include "core/api/router.h"
#include "core/api/warm_up.h"
#include "core/common/clock.h"
#include "core/common/core_lock.h"
#include "core/common/json_check.h"
#include "core/common/log.h"
#include "core/common/settings.h"
#include "core/db/db.h"
#include "core/db/file_store.h"
#include "core/engine/price_source.h"
#include "core/market/fx.h"

namespace corvena::api {
namespace {

// Start-up state. Invariants:
//  1. state == kReady  ⇔ the database is open, the price source installed and router/user set.
//  2. state == kStarting for exactly one thread, the one running startOnce(); every other caller
//     waits on `changed` for that attempt's outcome (outcomes are numbered by `attempt`).
//  3. A failed attempt leaves state == kNotStarted with nothing kept from it but its outcome.
enum class State { kNotStarted, kStarting, kReady };

// Fields after `mu` are read and written with `mu` held. The two counters let a waiter tell the
// end of its own attempt from that of an earlier one: after a first failure both are 1, and the
// next attempt makes `attempt` 2 while `finished` stays 1 until it ends.
struct StartUp {
  std::mutex mu;
  std::condition_variable changed;
  State state = State::kNotStarted;
  uint64_t attempt = 0;   // number of the latest attempt begun
  uint64_t finished = 0;  // number of the latest attempt finished
  Status lastOutcome;     // outcome of attempt `finished`
  std::shared_ptr<Enrutador> router;
  std::string user;
};

StartUp& startUp() {
  static StartUp* s = new StartUp();  // lives for the process: requests may arrive during exit
  return *s;
}

constexpr char kSqliteHeader[] = "SQLite format 3";  // 15 characters plus its terminating zero

// Candidates in order of preference, the folder beside the executable first. The error_code
// overload keeps an unreadable link from throwing; that candidate is then left out, so the list
// can be empty.
std::vector<std::string> defaultSeedPaths() {
  std::vector<std::string> out;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) out.push_back((exe.parent_path() / ".." / "data" / "semilla.db").string());
#ifdef CORVENA_SOURCE_ROOT
  out.push_back(std::string(CORVENA_SOURCE_ROOT) + "/data/semilla.db");
#endif
  return out;
}

// The accepted seed: at least 16 bytes beginning with the SQLite header. Any failure is no seed.
std::optional<std::string> readSeed(const std::optional<std::vector<std::string>>& configured) {
  // A configured list replaces the defaults entirely, so an empty configured list means no seed.
  const std::vector<std::string> paths = configured ? *configured : defaultSeedPaths();
  for (const auto& path : paths) {
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) continue;
    // The size test must come first: std::equal reads 16 bytes from `bytes` without checking its
    // end. The sixteenth is the header's zero, so a text file that merely begins with the 15
    // visible characters is refused and the next path is tried.
    if (bytes.size() >= 16 && std::equal(kSqliteHeader, kSqliteHeader + 16, bytes.begin())) return bytes;
    logLine("[local] semilla ignorada (no es una base SQLite): " + path);
  }
  return std::nullopt;
}

// A store that answers the seed when the store under it holds no database yet.
class SeededStore : public ByteStore {
 public:
  SeededStore(std::shared_ptr<ByteStore> inner, std::string seed) : inner_(std::move(inner)), seed_(std::move(seed)) {}
  std::string name() const override { return inner_->name(); }
  Result<std::optional<std::string>> load() override {
    auto stored = inner_->load();
    // Only a successful load that found nothing is replaced by the seed. An error passes through
    // unchanged, so a store that could not be read is not taken for an empty one.
    if (stored.ok() && !stored->has_value()) return std::optional<std::string>(seed_);
    return stored;
  }
  void save(std::string bytes) override { inner_->save(std::move(bytes)); }
  void saveImage(DbImage image) override { inner_->saveImage(std::move(image)); }
  Result<std::optional<std::string>> backup(const std::string& suffix) override { return inner_->backup(suffix); }
  void flush() override { inner_->flush(); }
  Status drain() override { return inner_->drain(); }
  std::optional<Error> saveFailure() const override { return inner_->saveFailure(); }

 private:
  std::shared_ptr<ByteStore> inner_;
  std::string seed_;
};

// Throws when the folder cannot be made; startOnce turns that into its error status.
std::shared_ptr<ByteStore> defaultStore(const std::optional<std::string>& seed) {
  const std::string dir = dataDir();
  if (Status made = ensureFolder(dir); !made.ok()) throw std::runtime_error(made.message());
  std::shared_ptr<ByteStore> store = std::make_shared<FileByteStore>(dir);
  if (seed) store = std::make_shared<SeededStore>(std::move(store), *seed);
  return store;
}

// The database as the engine's price source, its memos dropped after every write that may
// change them (a write of transactions alone keeps them).
void installPriceSource() {
  db::setWriteHook([] {
    if (!db::lastWriteOnlyTransactions()) engine::dropMemos();
  });
  engine::setPriceSource(engine::PriceSource{
      [](const std::string& ticker) { return db::readPrices(ticker); },
      [] { return db::readTickerNames(); },
      [] { return db::readTickerTypes(); },
      [](const std::string& ticker, const engine::PriceSource::RowVisitor& row) { db::scanPrices(ticker, row); },
  });
}

// The price source's functions query the database whenever they are called, so callers run this
// before closing it.
void removePriceSource() {
  engine::clearPriceSource();
  db::setWriteHook(nullptr);
}

// REQUIRES: the core lock.
Status startOnce(const CoreOptions& options, std::shared_ptr<Enrutador>& routerOut, std::string& userOut) {
  const auto& factory = options.byteStore;
  std::optional<std::string> seed = readSeed(options.seedPaths);
  std::shared_ptr<ByteStore> store;
  try {
    // A configured factory may throw or return null. Both end the attempt before the database is
    // opened, so there is nothing to undo yet.
    store = factory ? factory(seed) : defaultStore(seed);
  } catch (const std::exception& e) {
    return Err(std::string("[local] No se pudo abrir el almacén de la base de datos: ") + e.what());
  }
  if (!store) return Err("[local] No se pudo abrir el almacén de la base de datos");
  if (Status s = db::initDb(store); !s.ok()) return s;

  // From here the database is open, so an exception must undo both steps: price source and write
  // hook first, then the database. The output parameters are assigned last, which leaves them
  // untouched when the router cannot be built.
  try {
    installPriceSource();
    std::string user;
    if (auto first = db::readFirstUsername()) {
      user = *first;
    } else {
      // Reached only when the database has no user. The "!" lacks the prefix verifyPassword
      // requires, so as a stored hash it matches no password.
      db::createUser(User{"local", "!", "", nowIso(), std::nullopt, std::nullopt});
      user = "local";
    }
    routerOut = buildTopRouter(user, collectRoutes());
    userOut = user;
  } catch (const std::exception& e) {
    removePriceSource();
    db::closeDb();
    return Err(std::string("[local] Fallo al arrancar la API local: ") + e.what());
  }
  return Status::Ok();
}

std::string upper(std::string text) {
  // The unsigned char parameter is needed because std::toupper is undefined for negative values,
  // which a plain char can hold.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// URL-encoded form decoding: "+" is a space, then %XX escapes.
std::string formDecode(std::string text) {
  // This has to precede the escapes: "a%2Bb+c" becomes "a+b c", while the opposite order would
  // turn the escaped plus into a space as well.
  std::replace(text.begin(), text.end(), '+', ' ');
  return percentDecode(text);
}

std::map<std::string, std::string> parseQuery(const std::string& query) {
  std::map<std::string, std::string> out;
  size_t start = 0;
  // Each turn takes one piece between "&" signs, and empty pieces are skipped. The last turn sets
  // `start` to size + 1, which ends the loop.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(start, end - start);
    if (!pair.empty()) {
      // Only the first "=" splits, so "x=a=b" stores "a=b" under "x". Without one, `eq` is npos,
      // the whole piece is the key and the value is empty.
      size_t eq = pair.find('=');
      std::string key = formDecode(pair.substr(0, eq));
      std::string value = eq == std::string::npos ? "" : formDecode(pair.substr(eq + 1));
      out[key] = value;  // a repeated key keeps its last value
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

Status arrancarApiLocal(CoreOptions options) {
  {
    StartUp& s = startUp();
    std::lock_guard l(s.mu);
    // The context may change only while nothing runs in it, hence the check and the swap under one
    // lock. The enclosing block releases the mutex before the call below, which locks it again and
    // would otherwise deadlock.
    if (s.state == State::kNotStarted) makeCurrent(std::make_shared<CoreEnv>(std::move(options)));
  }
  return arrancarApiLocal();
}

Status arrancarApiLocal() {
  StartUp& s = startUp();
  std::unique_lock l(s.mu);
  if (s.state == State::kReady) return Status::Ok();
  if (s.state == State::kStarting) {
    const uint64_t mine = s.attempt;
    // The test is >= because a later attempt may also have ended before this thread wakes: one
    // waiting on attempt 1 can find `finished` at 2, and then gets the outcome of attempt 2.
    s.changed.wait(l, [&] { return s.finished >= mine; });
    if (s.state == State::kReady) return Status::Ok();
    return s.lastOutcome;
  }
  s.state = State::kStarting;
  const uint64_t mine = ++s.attempt;
  // Taken under the mutex, so it is the context current when this attempt was claimed; the shared
  // pointer keeps its options alive throughout.
  const std::shared_ptr<CoreEnv> env = sharedCoreEnv();
  // Released for the slow part, so other callers can get as far as waiting on `changed`.
  l.unlock();
  // The spot rates are on their way by the time the first screen asks for them.
  market::startSpotDownload();

  std::shared_ptr<Enrutador> router;
  std::string user;
  Status outcome;
  {
    CoreLock core;
    outcome = startOnce(env->options(), router, user);
  }
  if (!outcome.ok()) logError(outcome.message());

  l.lock();
  if (outcome.ok()) {
    // Router and user are stored before the mutex is released with kReady set, so a thread that
    // sees kReady also finds them filled.
    s.router = std::move(router);
    s.user = std::move(user);
    s.state = State::kReady;
  } else {
    s.state = State::kNotStarted;
  }
  // Set after failure as well as success; without it the waiters of this attempt would not be let
  // go.
  s.finished = mine;
  s.lastOutcome = outcome;
  s.changed.notify_all();
  return outcome;
}

Result<Request> buildRequest(const std::string& url, const FetchOptions& options) {
  Request req;
  const size_t q = url.find('?');
  // The path keeps its escapes undecoded here. Without a "?" `q` is npos and the whole URL is the
  // path.
  req.path = url.substr(0, q);
  if (q != std::string::npos) req.query = parseQuery(url.substr(q + 1));
  if (options.body) {
    // Nesting depth is judged before the parser runs and has its own message. Other malformed text
    // goes on to the parser, whose exception supplies the detail. An empty body string counts as a
    // body and fails there, while an absent one leaves `req.body` unset.
    if (checkJson(*options.body) == JsonCheck::kTooDeep) return Err(tooDeepMessage(), "invalid-json");
    try {
      req.body = Json::parse(*options.body);
    } catch (const Json::parse_error& e) {
      return Err(std::string("Cuerpo JSON inválido: ") + e.what(), "invalid-json");
    }
  }
  req.method = options.method.empty() ? "GET" : upper(options.method);
  // Names that differ only in case collapse into one entry, and the later in map order wins: "x-a"
  // replaces "X-A".
  for (const auto& [name, value] : options.headers) req.headers[lower(name)] = value;
  return req;
}

FetchResponse toFetchResponse(std::optional<Response> response, const std::string& path) {
  Response notFound =
      response ? Response{} : Response{404, errorBody("Sin ruta: " + path, "no-route"), {}, std::nullopt};
  Response& res = response ? *response : notFound;
  FetchResponse out;
  out.status = res.status;
  out.headers["Content-Type"] = "application/json";
  // Runs after the default is set, so a handler's own "Content-Type" replaces it.
  for (const auto& [name, value] : res.headers) out.headers[name] = value;
  // A JSON body takes precedence over plain text; with neither, `out.body` stays absent.
  if (res.body) {
    out.body = dumpAnswer(*res.body);
  } else if (res.text) {
    out.body = std::move(*res.text);
  }
  return out;
}

Result<FetchResponse> atenderLocal(const std::string& url, const FetchOptions& options) {
  if (Status started = arrancarApiLocal(); !started.ok()) return started.error();
  std::shared_ptr<Enrutador> router;
  {
    std::lock_guard l(startUp().mu);
    // The copy keeps the router alive for this request even if resetApiLocal drops its own pointer
    // meanwhile. A reset that comes just before the copy leaves it null, which is tested below.
    router = startUp().router;
  }
  if (!router) return Err("[local] La API local no está arrancada");
  // Parsed before the core lock is taken, so a bad body is answered without waiting for other
  // requests.
  auto req = buildRequest(url, options);
  if (!req.ok()) return req.error();
  std::optional<Response> res;
  {
    // Created on the thread that runs the request, which it keeps across its waits.
    RequestScope scope;
    // The scope is a local of this block, so the pointer is valid only until the block ends. Being
    // declared before the core lock, the scope is destroyed after that lock is released.
    req->scope = &scope;
    CoreLock core;
    res = router->atender(*req);
  }
  return toFetchResponse(std::move(res), req->path);
}

std::string localUser() {
  std::lock_guard l(startUp().mu);
  return startUp().user;
}

void resetApiLocal() {
  StartUp& s = startUp();
  std::unique_lock l(s.mu);
  // A start-up in progress would publish its router after this reset, so its end is awaited first.
  s.changed.wait(l, [&] { return s.state != State::kStarting; });
  s.router.reset();
  s.user.clear();
  s.state = State::kNotStarted;
  l.unlock();
  stopWarmUp();
  {
    CoreLock core;
    // Pending saves are flushed while the store is still reachable through the database.
    if (auto store = db::currentStore()) store->flush();
    removePriceSource();
    db::closeDb();
  }
  makeCurrent(nullptr);
}

}  // namespace corvena::api
