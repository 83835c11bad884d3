/*
 * Guards the core with one mutex and a depth counter per thread, so only a thread's outermost
 * CoreLock takes the mutex and only its end releases it. Threads that have to block are counted,
 * which lets background work see them and wait for them to go first. CoreUnlock sets the depth
 * aside for a wait and puts it back afterwards.
 */
#include "core/common/core_lock.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace corvena {
namespace {
std::mutex g_core_mutex;
std::atomic<int> g_waiting{0};  // threads blocked taking the lock
// Told when the last blocked thread has taken the lock (waitWhileCoreLockWanted).
std::mutex g_unwanted_mu;
std::condition_variable g_unwanted;
thread_local int t_depth = 0;
// Batches open on this thread; a count, so that marks can nest.
thread_local int t_batches = 0;

[[maybe_unused]] void fail(const char* rule, const char* what) {
  std::fprintf(stderr, "[core] %s: %s\n", rule, what);
  std::abort();
}
void acquire() {
  // A free lock is taken without being counted as a wait.
  if (g_core_mutex.try_lock()) return;
  g_waiting.fetch_add(1, std::memory_order_relaxed);
  g_core_mutex.lock();
  // fetch_sub returns the value before the subtraction, so 1 means this was the last blocked
  // thread.
  if (g_waiting.fetch_sub(1, std::memory_order_relaxed) == 1) {
    { std::lock_guard l(g_unwanted_mu); }  // a waiter between its check and its wait sees the change
    g_unwanted.notify_all();
  }
}
}  // namespace

CoreLock::CoreLock() {
  if (t_depth == 0) acquire();
  ++t_depth;
}

CoreLock::~CoreLock() {
  if (--t_depth == 0) g_core_mutex.unlock();
}

bool coreLockHeld() { return t_depth > 0; }

// Only a hint, since the count can change right after the read; no other data is ordered by it, so
// relaxed is enough.
bool coreLockWanted() { return g_waiting.load(std::memory_order_relaxed) > 0; }

void waitWhileCoreLockWanted(std::chrono::milliseconds limit) {
  std::unique_lock l(g_unwanted_mu);
  g_unwanted.wait_for(l, limit, [] { return !coreLockWanted(); });
}

void requireCoreLock([[maybe_unused]] const char* what) {
#if !defined(NDEBUG) || defined(CORVENA_LOCK_CHECKS)
  if (t_depth == 0) fail("sin el cerrojo del núcleo", what);
#endif
}

void requireCoreUnlocked([[maybe_unused]] const char* what) {
#if !defined(NDEBUG) || defined(CORVENA_LOCK_CHECKS)
  if (t_depth > 0) fail("espera con el cerrojo del núcleo tomado", what);
#endif
}

namespace detail {

CoreUnlock::CoreUnlock() : saved_depth_(t_depth) {
#if !defined(NDEBUG) || defined(CORVENA_LOCK_CHECKS)
  if (t_batches > 0) fail("un lote de escrituras no cruza una espera", "waitUnlocked");
#endif
  if (saved_depth_ > 0) {
    // Code run during the wait must see the lock as not held, so that a CoreLock inside it takes
    // the mutex again. One unlock is enough at any depth: with two nested locks the depth is 2 but
    // the mutex was taken once, and 2 is restored at the end.
    t_depth = 0;
    g_core_mutex.unlock();
  }
}

CoreUnlock::~CoreUnlock() {
  if (saved_depth_ > 0) {
    // The mutex comes first; the depth may say the lock is held only once it is.
    acquire();
    t_depth = saved_depth_;
  }
}

}  // namespace detail

WriteBatchMark::WriteBatchMark() { ++t_batches; }
WriteBatchMark::~WriteBatchMark() { --t_batches; }

}  // namespace corvena
