// Exchange rates: spot EUR/USD and EUR/GBP (cached 30 minutes, one shared download, fallbacks)
// and historical conversion over the stored rate series. The wallet factor itself is the
// engine's (core/engine).
#pragma once

#include <string>

#include "core/common/records.h"

namespace corvena::market {

// Never fails: answers the fallback record when no download succeeds.
SpotRates spotRates();

}  // namespace corvena::market
