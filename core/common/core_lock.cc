#include "core/common/core_lock.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace corvena {
namespace {
std::mutex g_core_mutex;
thread_local int t_depth = 0;
thread_local int t_batches = 0;

[[maybe_unused]] void fail(const char* rule, const char* what) {
  std::fprintf(stderr, "[core] %s: %s\n", rule, what);
  std::abort();
}
}  // namespace

CoreLock::CoreLock() {
  if (t_depth == 0) g_core_mutex.lock();
  ++t_depth;
}

CoreLock::~CoreLock() {
  if (--t_depth == 0) g_core_mutex.unlock();
}

bool coreLockHeld() { return t_depth > 0; }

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
    t_depth = 0;
    g_core_mutex.unlock();
  }
}

CoreUnlock::~CoreUnlock() {
  if (saved_depth_ > 0) {
    g_core_mutex.lock();
    t_depth = saved_depth_;
  }
}

}  // namespace detail

WriteBatchMark::WriteBatchMark() { ++t_batches; }
WriteBatchMark::~WriteBatchMark() { --t_batches; }

}  // namespace corvena
