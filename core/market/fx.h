// Exchange rates: spot EUR/USD and EUR/GBP (cached 30 minutes, shared download, fallbacks),
// the wallet factor, and historical conversion over the stored rate series.
#pragma once

#include <string>

namespace corvena::market {

inline constexpr double kFallbackUsd = 1.08;
inline constexpr double kFallbackGbp = 0.85;

struct SpotRates {
  double usd = kFallbackUsd;  // dollars per euro
  double gbp = kFallbackGbp;  // pounds per euro
  std::string asOf;           // ISO time of the download
  bool fallback = false;      // true when not a fresh download
};

// Never fails: answers the fallback record when no download succeeds.
SpotRates spotRates();

// The engine's conversion of a wallet's amounts into euros at spot.
double walletFactor(const std::string& currency, const SpotRates& rates);

}  // namespace corvena::market
