// Exchange rates: spot EUR/USD and EUR/GBP (cached 30 minutes on the core clock, one shared
// download, fallbacks) and historical conversion over the stored rate series "EUR{code}=X".
// The wallet factor itself is the engine's (core/engine).
//
// Spot download states: Idle --first call / startSpotDownload--> InFlight --done--> Idle.
// While InFlight every caller waits for the same outcome; a success replaces the cache, a
// failure leaves it as it was.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/common/records.h"

namespace corvena::market {

// Never fails: answers the last good rates, or the fallback constants, with `fallback` set when
// no fresh download succeeded. It may wait for the download: REQUIRES the core lock not held
// (a handler calls it through waitUnlocked, once per request: RequestScope::waitSpotRates).
SpotRates spotRates();
// Starts a download unless the cache is fresh or one is running, without waiting (Local API
// start-up calls it).
void startSpotDownload();
// Waits for a running download and forgets the cache (tests).
void resetSpotRates();
// How many callers wait for the download in flight (tests observe the shared download).
int spotWaiters();

// The rate series ticker of a currency: none for EUR, "EUR{code}=X" otherwise.
std::optional<std::string> rateSeriesTicker(const std::string& currency);

inline constexpr const char* kMissingRatesWarning =
    "Faltan tipos de cambio históricos de {currencies}: esos importes NO se han convertido a {T}. "
    "Pulsa \"Actualizar precios\" para descargar la serie.";

// Converts amounts into one target currency at their own dates, reading each needed rate series
// once through `readRows` (the engine's price readers). A needed rate that cannot be found leaves
// the amount unconverted and records the currency as missing.
class RateConverter {
 public:
  using RowsReader = std::function<std::vector<PriceRow>(const std::string& ticker)>;
  RateConverter(std::string target, RowsReader readRows);

  double convertAt(double amount, const std::string& fromCurrency, const std::string& date);
  std::optional<double> convertAt(std::optional<double> amount, const std::string& fromCurrency,
                                  const std::string& date);

  const std::string& target() const { return target_; }
  // In the order first found missing.
  const std::vector<std::string>& missing() const { return missing_; }
  // The warning every lot row carries when a currency was missing; nothing otherwise.
  std::optional<std::string> missingWarning() const;

 private:
  // Units of the currency per euro at the date; nothing for an empty series.
  std::optional<double> rateAt(const std::string& currency, const std::string& date);
  void noteMissing(const std::string& currency);

  std::string target_;
  RowsReader readRows_;
  std::map<std::string, std::vector<PriceRow>> series_;
  std::vector<std::string> missing_;
};

// Before a historical conversion into `target`: downloads, with the active price source, the
// monthly history of every needed rate series that has no stored rows. Failures are ignored.
// REQUIRES the core lock and an open database.
void ensureRateSeries(const std::vector<std::string>& walletCurrencies, const std::string& target);

}  // namespace corvena::market
