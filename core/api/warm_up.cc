/*
 * Runs one background thread that fills the read memos and lets others start, await or stop it.
 * The thread first collects the user's tickers, then reads names and types, then one price series
 * per ticker, and gives up at the first piece that may not run. A shared state object ties the
 * callers to the thread through a running flag, a stop flag and a condition variable.
 */
#include "core/api/warm_up.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "core/api/local_api.h"
#include "core/common/core_env.h"
#include "core/common/core_lock.h"
#include "core/common/log.h"
#include "core/common/records.h"
#include "core/db/db.h"
#include "core/engine/price_source.h"

namespace corvena::api {
namespace {

// The mutex guards the thread handle and the running flag; stop is atomic because run reads it
// without that mutex.
struct WarmUp {
  std::mutex mu;
  std::condition_variable finished;
  std::thread thread;
  bool running = false;
  std::atomic<bool> stop{false};
};

WarmUp& warmUp() {
  static WarmUp* w = new WarmUp();  // lives for the process: its thread may still run at exit
  return *w;
}

void run(const std::shared_ptr<CoreEnv>& env, const std::string& user, const std::atomic<bool>& stop) {
  // One piece under the lock, after every thread already waiting for it; false: stop here.
  auto piece = [&](auto&& read) {
    while (coreLockWanted() && !stop.load()) waitWhileCoreLockWanted(std::chrono::milliseconds(10));
    CoreLock lock;
    // Checked again for every piece, under the lock, because the database or the context may have
    // changed while it was free. The thread's own handle keeps env alive, so a new context cannot
    // have the same address.
    if (stop.load() || sharedCoreEnv() != env || !db::isOpen() || !engine::hasPriceSource()) return false;
    read();
    return true;
  };
  try {
    // Filled by the first piece and used after its lock is gone; a set, so a ticker with many
    // transactions is read once.
    std::set<std::string> tickers;
    if (!piece([&] {
          const auto scope = db::sharedUserScope(user);  // also warms the scope the first request reads
          for (const Transaction& t : scope->txs) {
            if (t.ticker != kCashTicker) tickers.insert(t.ticker);
          }
        })) {
      return;
    }
    if (!piece([] {
          engine::tickerNames();
          engine::tickerTypes();
        })) {
      return;
    }
    // One piece per ticker, so a waiting request is held up by one series at most.
    for (const std::string& ticker : tickers) {
      if (!piece([&] { engine::priceRows(ticker); })) return;
    }
  } catch (const std::exception& e) {
    // An exception leaving a thread's function would end the whole process, so a failed read is
    // only logged.
    logLine(std::string("[local] lectura previa interrumpida: ") + e.what());
  }
}

}  // namespace

void startWarmUp() {
  WarmUp& w = warmUp();
  std::unique_lock l(w.mu);
  if (w.running) return;
  // Assigning over a joinable std::thread terminates the process. The old thread cleared running
  // under this mutex and needs it no more, so the join is short.
  if (w.thread.joinable()) w.thread.join();  // a finished one
  w.stop = false;
  w.running = true;
  w.thread = std::thread([&w, env = sharedCoreEnv(), user = localUser()] {
    run(env, user, w.stop);
    std::lock_guard done(w.mu);
    w.running = false;
    w.finished.notify_all();
  });
}

void waitWarmUp() {
  WarmUp& w = warmUp();
  std::unique_lock l(w.mu);
  w.finished.wait(l, [&] { return !w.running; });
}

void stopWarmUp() {
  WarmUp& w = warmUp();
  std::thread thread;
  {
    std::lock_guard l(w.mu);
    w.stop = true;
    // Moved out so that the join happens without the mutex: the thread needs it to clear running,
    // and joining while holding it would deadlock.
    thread = std::move(w.thread);
  }
  if (thread.joinable()) thread.join();
}

}  // namespace corvena::api
