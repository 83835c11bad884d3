// The core's one clock. Every "today" and "now" of the core reads the clock of the core context
// (core_env.h). CORVENA_NOW (an ISO 8601 UTC time) pins the default one; tests give a
// ManualClock in the context's options. Does not sleep or schedule anything.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace corvena {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t nowMs() const = 0;  // milliseconds since the Unix epoch
};

// A clock that only moves when told; safe to read from any thread.
class ManualClock : public Clock {
 public:
  explicit ManualClock(int64_t ms) : ms_(ms) {}
  int64_t nowMs() const override { return ms_.load(); }
  void set(int64_t ms) { ms_.store(ms); }
  void advance(int64_t ms) { ms_.fetch_add(ms); }

 private:
  std::atomic<int64_t> ms_;
};

// CORVENA_NOW when it holds a readable time, else the system clock.
std::shared_ptr<Clock> defaultClock();

int64_t nowMs();
std::string nowIso();  // YYYY-MM-DDTHH:MM:SS.sssZ
std::string today();   // YYYY-MM-DD in UTC

}  // namespace corvena
