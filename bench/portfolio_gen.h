// Generated portfolios for benchmarks: deterministic histories of the two sizes the speed goals
// are stated for, with every transaction kind present, written straight into the live database.
//
//   typical: 5 wallets, 40 tickers, 2,000 transactions over 10 years
//   heavy:   20 wallets, 300 tickers, 50,000 transactions over 25 years
//
// Prices: one row per month per ticker over the whole span, plus daily rows for the last three
// months. Every fourth wallet keeps a cash account (deposits "Ingreso", withdrawals
// "Reintegro"). Transfers are two legs sharing one transferId. The same shape always gives the
// same portfolio (fixed seed, no clock), ending on `kGeneratedEndDate`.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/common/core_env.h"
#include "core/common/records.h"
#include "core/db/byte_store.h"

namespace corvena::bench {

struct PortfolioShape {
  const char* name;
  int wallets;
  int tickers;
  int transactions;
  int years;
  uint64_t seed;
  // A close for every calendar day of the span instead of monthly rows plus three daily months.
  bool dailyCloses = false;
};

inline constexpr PortfolioShape kTypical{"typical", 5, 40, 2000, 10, 20240501};
inline constexpr PortfolioShape kHeavy{"heavy", 20, 300, 50000, 25, 19990101};
// The long daily history: 300 tickers × 25 years of daily closes (about 2.74 million rows).
inline constexpr PortfolioShape kHeavyDaily{"heavy-daily", 20, 300, 20000, 25, 19990101, true};
inline constexpr const char* kGeneratedEndDate = "2024-12-31";
inline constexpr const char* kGeneratedUser = "bench";

struct GeneratedPortfolio {
  std::vector<Wallet> wallets;
  std::vector<Transaction> transactions;  // ascending by date
  std::vector<AssetSetting> overrides;
  std::map<std::string, std::vector<PriceRow>> prices;  // ticker → rows ascending by date
  std::map<std::string, std::string> names;             // ticker → name
};

GeneratedPortfolio generatePortfolio(const PortfolioShape& shape);
// The shape's portfolio, generated once per process.
const GeneratedPortfolio& cachedPortfolio(const PortfolioShape& shape);

// Writes the portfolio into the live database through its operations, in one write batch.
// REQUIRES: the core lock; an open live database.
void writePortfolio(const GeneratedPortfolio& portfolio);

// Starts a new live database on a memory store and fills it with the shape's portfolio.
// REQUIRES: the core lock.
std::shared_ptr<MemoryByteStore> openGeneratedDatabase(const PortfolioShape& shape);

// The database image of the shape's portfolio with its user, built once per shape and process.
// Takes the core lock itself; leaves no database open.
const std::string& generatedImage(const PortfolioShape& shape);

// The wallet with the most of the shape's transactions (from the generated records, so that
// nothing of a started core is read).
std::string largestWallet(const PortfolioShape& shape);

// A field of /proc/<pid>/status ("VmRSS:", "VmHWM:") in MiB; pid 0 is this process.
double statusMiB(int pid, const char* field);

// The Local API started on the shape's image (a fresh core context of its own, the clock at
// the generated end date, an in-memory byte store, outbound requests failing at once); stopped
// when it goes.
class ImageCore {
 public:
  explicit ImageCore(const PortfolioShape& shape);
  ~ImageCore();
  ImageCore(const ImageCore&) = delete;
  ImageCore& operator=(const ImageCore&) = delete;

 private:
  std::unique_ptr<ScopedCoreEnv> env_;
};

}  // namespace corvena::bench
