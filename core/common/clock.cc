/*
 * Chooses the clock for a context whose options bring none, and answers the time questions by
 * asking the current context's clock on each call.
 */
#include "core/common/clock.h"

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "core/common/core_env.h"
#include "core/common/dates.h"

namespace corvena {
namespace {

class SystemClock : public Clock {
 public:
  int64_t nowMs() const override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
};

}  // namespace

std::shared_ptr<Clock> defaultClock() {
  if (const char* pinned = std::getenv("CORVENA_NOW"); pinned && *pinned) {
    // A text that msFromIso cannot read falls through to the system clock. A pinned clock stands
    // still until it is told to move.
    if (auto ms = msFromIso(pinned)) return std::make_shared<ManualClock>(*ms);
  }
  return std::make_shared<SystemClock>();
}

int64_t nowMs() { return coreEnv().clock().nowMs(); }
std::string nowIso() { return isoFromMs(nowMs()); }
// The date is the first ten characters of the ISO text.
std::string today() { return isoFromMs(nowMs()).substr(0, 10); }

}  // namespace corvena
