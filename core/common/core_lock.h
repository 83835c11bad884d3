// The core lock: the application core behaves as one event loop. A request handler holds the
// lock for its whole run and releases it only where its code says so, around a network (or
// other long) wait: `waitUnlocked(call)`. Nothing below the handlers releases it on its own, so
// every place where another request may run in between is visible at its call site.
// Re-entrant per thread. Also owns the marker of an open write batch, which must never span
// such a wait.
#pragma once

#include <chrono>
#include <utility>

namespace corvena {

// Holds the core lock for the scope (taking it only when this thread does not hold it yet).
class CoreLock {
 public:
  CoreLock();
  ~CoreLock();
  CoreLock(const CoreLock&) = delete;
  CoreLock& operator=(const CoreLock&) = delete;
};

bool coreLockHeld();
// Whether another thread is blocked taking the lock at this moment: background work that takes
// the lock piece by piece lets such a thread go first.
bool coreLockWanted();
// Blocks, without taking the lock, until no thread is blocked taking it or `limit` has passed,
// whichever comes first: such background work calls it before each piece instead of spinning.
void waitWhileCoreLockWanted(std::chrono::milliseconds limit);

// Whether the lock rules below are checked in this build (debug and sanitizer builds).
#if !defined(NDEBUG) || defined(CORVENA_LOCK_CHECKS)
inline constexpr bool kLockChecks = true;
#else
inline constexpr bool kLockChecks = false;
#endif

// Fails loudly (abort with the text) in debug and sanitizer builds when the calling thread does
// not hold the core lock; compiled out elsewhere. Data that lives under the lock calls it.
void requireCoreLock(const char* what);
// The opposite: for calls that wait (network) and must never be made with the lock held.
void requireCoreUnlocked(const char* what);

namespace detail {
// Releases the core lock for the scope when this thread holds it; re-takes it at the end.
// REQUIRES: no write batch open on this thread (checked in debug and sanitizer builds).
class CoreUnlock {
 public:
  CoreUnlock();
  ~CoreUnlock();
  CoreUnlock(const CoreUnlock&) = delete;
  CoreUnlock& operator=(const CoreUnlock&) = delete;

 private:
  int saved_depth_;
};
}  // namespace detail

// Runs `call` with the core lock released (when this thread holds it) and takes it back before
// returning the call's result. Whatever the caller read before must be read again afterwards:
// other requests may have written meanwhile.
template <class Call>
decltype(auto) waitUnlocked(Call&& call) {
  detail::CoreUnlock unlock;
  return std::forward<Call>(call)();
}

// Marks a write batch open on this thread for its scope (the database layer's batchWrites).
class WriteBatchMark {
 public:
  WriteBatchMark();
  ~WriteBatchMark();
  WriteBatchMark(const WriteBatchMark&) = delete;
  WriteBatchMark& operator=(const WriteBatchMark&) = delete;
};

}  // namespace corvena
