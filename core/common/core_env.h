// The core context: every process-wide service of the application core in one object — the
// clock, the outbound fetch, the byte store factory and seed, the secret store, the URL opener
// and the owner check (given by CoreOptions, defaults where absent), and the state the modules
// keep for the whole run (the live database and its memos, the engine's price memos, the price
// feed's configuration and caches, the spot-rate cache), each in a part of its own.
// The Local API's start-up (arrancarApiLocal) creates it from its options and makes it current;
// modules reach it through coreEnv(). Tests build their own (ScopedCoreEnv, or the options of
// arrancarApiLocal) instead of swapping module globals. Nothing belonging to one request lives
// here (that is api::RequestScope).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/common/clock.h"
#include "core/common/result.h"

namespace corvena {

class ByteStore;
namespace net {
struct HttpRequest;
struct HttpResponse;
}  // namespace net
namespace host {
class SecretStore;
class UrlOpener;
class OwnerCheck;
}  // namespace host

struct CoreOptions {
  // Every "now" of the core; default: CORVENA_NOW when set, else the system clock.
  std::shared_ptr<Clock> clock;
  // Outbound HTTP of the price feeds and the spot rates; default: net::fetch.
  std::function<Result<net::HttpResponse>(const net::HttpRequest&)> fetch;
  // Makes the byte store at start-up from the accepted seed; default: the data folder's file.
  std::function<std::shared_ptr<ByteStore>(const std::optional<std::string>& seed)> byteStore;
  // Where the seed database is looked for, in order: unset for the default places, an empty
  // list for no seed at all.
  std::optional<std::vector<std::string>> seedPaths;
  // The host's platform services; defaults chosen by the host layer on first use.
  std::shared_ptr<host::SecretStore> secrets;
  std::shared_ptr<host::UrlOpener> urlOpener;
  std::shared_ptr<host::OwnerCheck> ownerCheck;
};

// One module's state inside the context, made on first use (the type is the module's own and
// only that module names it). Safe to reach from any thread; the object itself keeps whatever
// rule its module states (most parts live under the core lock).
class EnvPart {
 public:
  template <class T>
  T& get() {
    if (void* p = ptr_.load(std::memory_order_acquire)) return *static_cast<T*>(p);
    std::lock_guard lock(mutex_);
    if (!owner_) {
      auto made = std::make_shared<T>();
      owner_ = made;
      ptr_.store(made.get(), std::memory_order_release);
    }
    return *static_cast<T*>(ptr_.load(std::memory_order_acquire));
  }
  // The part as a shared handle (for threads that may outlive the context's turn as current).
  template <class T>
  std::shared_ptr<T> share() {
    get<T>();
    std::lock_guard lock(mutex_);
    return std::static_pointer_cast<T>(owner_);
  }

 private:
  std::atomic<void*> ptr_{nullptr};
  std::mutex mutex_;
  std::shared_ptr<void> owner_;
};

class CoreEnv {
 public:
  explicit CoreEnv(CoreOptions options = {});
  CoreEnv(const CoreEnv&) = delete;
  CoreEnv& operator=(const CoreEnv&) = delete;

  const CoreOptions& options() const { return options_; }
  const Clock& clock() const { return *clock_; }

  EnvPart database;       // core/db: the live database, its store, batches, write listeners
  EnvPart databaseMemos;  // core/db: the decoded rows of the table reads
  EnvPart prices;         // core/engine: the price source and its memos
  EnvPart feed;           // core/market: the feed configuration and the Yahoo crumb
  EnvPart spot;           // core/market: the spot-rate cache and its download
  EnvPart host;           // host/: the chosen secret store, URL opener and owner check

 private:
  CoreOptions options_;
  std::shared_ptr<Clock> clock_;
};

// The current context. Before any start-up (or after its reset) a context with the defaults.
CoreEnv& coreEnv();
std::shared_ptr<CoreEnv> sharedCoreEnv();
// Makes `env` current (nullptr: a fresh default context). The previous one stays alive for
// whatever thread still holds it.
void makeCurrent(std::shared_ptr<CoreEnv> env);

// A context of its own for a test's scope; the previous one is current again afterwards.
class ScopedCoreEnv {
 public:
  explicit ScopedCoreEnv(CoreOptions options = {});
  ~ScopedCoreEnv();
  ScopedCoreEnv(const ScopedCoreEnv&) = delete;
  ScopedCoreEnv& operator=(const ScopedCoreEnv&) = delete;
  CoreEnv& env() { return *env_; }

 private:
  std::shared_ptr<CoreEnv> env_;
  std::shared_ptr<CoreEnv> previous_;
};

}  // namespace corvena
