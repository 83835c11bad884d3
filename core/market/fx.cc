#include "core/market/fx.h"

#include "core/common/clock.h"

namespace corvena::market {

// Until the quote download is wired in, every call answers the offline fallback record.
SpotRates spotRates() {
  SpotRates r;
  r.asOf = nowIso();
  r.fallback = true;
  return r;
}

}  // namespace corvena::market
