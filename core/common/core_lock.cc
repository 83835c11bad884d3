#include "core/common/core_lock.h"

#include <mutex>

namespace corvena {
namespace {
std::mutex g_core_mutex;
thread_local int t_depth = 0;
}  // namespace

CoreLock::CoreLock() {
  if (t_depth == 0) g_core_mutex.lock();
  ++t_depth;
}

CoreLock::~CoreLock() {
  if (--t_depth == 0) g_core_mutex.unlock();
}

CoreUnlock::CoreUnlock() : saved_depth_(t_depth) {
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

bool coreLockHeld() { return t_depth > 0; }

}  // namespace corvena
