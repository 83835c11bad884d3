// The core lock: the application core behaves as one event loop. A request handler holds the
// lock for its whole run and releases it only around network waits (CoreUnlock), so database
// writes never interleave. Re-entrant per thread.
#pragma once

namespace corvena {

// Holds the core lock for the scope (taking it only when this thread does not hold it yet).
class CoreLock {
 public:
  CoreLock();
  ~CoreLock();
  CoreLock(const CoreLock&) = delete;
  CoreLock& operator=(const CoreLock&) = delete;
};

// Releases the core lock for the scope when this thread holds it; re-takes it at the end.
// Whatever was read before a CoreUnlock must be re-checked before writing after it.
class CoreUnlock {
 public:
  CoreUnlock();
  ~CoreUnlock();
  CoreUnlock(const CoreUnlock&) = delete;
  CoreUnlock& operator=(const CoreUnlock&) = delete;

 private:
  int saved_depth_;
};

bool coreLockHeld();

}  // namespace corvena
