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

double walletFactor(const std::string& currency, const SpotRates& rates) {
  if (currency == "USD") return 1 / rates.usd;
  if (currency == "GBP") return 1 / rates.gbp;
  return 1;
}

}  // namespace corvena::market
