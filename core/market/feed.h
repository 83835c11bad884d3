// Price sources: the PriceFeed adapter with its two implementations (YahooFeed, no key, the
// default; EodhdFeed, with the user's key), the metal pairs priced in euros, the Yahoo cookie and
// crumb cache, and the feed module's configuration (in memory only; the interface stores the
// choice and pushes it here). Every request goes through one fetch function (the core
// context's). Nothing here writes the database, and the adapters' operations wait on the
// network: callers make them with the core lock released (waitUnlocked at the call site).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "core/common/records.h"
#include "core/common/result.h"
#include "core/net/http.h"

namespace corvena::market {

struct HistoryResult {
  std::vector<PriceRow> rows;  // ascending by date
  std::optional<std::string> officialName;
  std::optional<std::string> instrumentType;  // upper case, as the source names the class
  std::optional<std::string> currency;
};

struct Close {
  std::string date;
  double close = 0;
};

struct SymbolHit {
  std::string symbol;
  std::string name;
  std::string exchange;
  std::string type;
};

// A failure of any operation is an Error carrying the message the callers show.
class PriceFeed {
 public:
  virtual ~PriceFeed() = default;
  virtual std::string id() const = 0;
  virtual std::string label() const = 0;

  virtual Result<HistoryResult> monthlyHistory(const std::string& ticker) = 0;
  // The last daily close on or before the date, or nothing.
  virtual Result<std::optional<Close>> closeAt(const std::string& ticker, const std::string& date) = 0;
  virtual Result<std::vector<PriceRow>> recentDaily(const std::string& ticker) = 0;
  // Heaviest first.
  virtual Result<std::vector<SectorWeight>> sectorWeights(const std::string& ticker) = 0;

  // The two optional operations; callers ask before calling.
  virtual bool offersResolveIsin() const { return false; }
  virtual Result<std::optional<std::string>> resolveIsin(const std::string&) { return std::optional<std::string>(); }
  virtual bool offersSearch() const { return false; }
  virtual Result<std::vector<SymbolHit>> searchSymbols(const std::string&) { return std::vector<SymbolHit>(); }
};

class YahooFeed : public PriceFeed {
 public:
  explicit YahooFeed(net::FetchFn fetchFn) : fetchFn_(std::move(fetchFn)) {}
  std::string id() const override { return "yahoo"; }
  std::string label() const override { return "Yahoo Finance"; }
  Result<HistoryResult> monthlyHistory(const std::string& ticker) override;
  Result<std::optional<Close>> closeAt(const std::string& ticker, const std::string& date) override;
  Result<std::vector<PriceRow>> recentDaily(const std::string& ticker) override;
  Result<std::vector<SectorWeight>> sectorWeights(const std::string& ticker) override;
  bool offersResolveIsin() const override { return true; }
  Result<std::optional<std::string>> resolveIsin(const std::string& isin) override;
  bool offersSearch() const override { return true; }
  Result<std::vector<SymbolHit>> searchSymbols(const std::string& query) override;

  const net::FetchFn& fetchFn() const { return fetchFn_; }

 private:
  net::FetchFn fetchFn_;
};

class EodhdFeed : public PriceFeed {
 public:
  EodhdFeed(net::FetchFn fetchFn, std::string apiKey) : fetchFn_(std::move(fetchFn)), apiKey_(std::move(apiKey)) {}
  std::string id() const override { return "eodhd"; }
  std::string label() const override { return "EODHD"; }
  Result<HistoryResult> monthlyHistory(const std::string& ticker) override;
  Result<std::optional<Close>> closeAt(const std::string& ticker, const std::string& date) override;
  Result<std::vector<PriceRow>> recentDaily(const std::string& ticker) override;
  Result<std::vector<SectorWeight>> sectorWeights(const std::string&) override { return std::vector<SectorWeight>(); }

  const net::FetchFn& fetchFn() const { return fetchFn_; }

 private:
  // GET {EODHD base}/api{path}?{params}&api_token=…&fmt=json, parsed as JSON.
  Result<Json> pedir(const std::string& path, std::vector<std::pair<std::string, std::string>> params) const;
  net::FetchFn fetchFn_;
  std::string apiKey_;
};

// ---- Source table --------------------------------------------------------------------------
struct FeedSource {
  std::string id;
  std::string label;
  bool needsKey = false;
  std::string probeTicker;
  std::optional<std::string> keyUrl;
};
// The two rows, "yahoo" (the default) then "eodhd".
std::vector<FeedSource> feedSources();
std::optional<FeedSource> findFeedSource(const std::string& id);

// ---- Metal pairs ---------------------------------------------------------------------------
struct MetalPair {
  const char* symbol;        // XAUEUR, XAGEUR
  const char* dollarSeries;  // the dollar future
  const char* officialName;
};
inline constexpr const char* kEuroDollarSeries = "EURUSD=X";
// Looked up by the upper-cased ticker.
const MetalPair* metalPair(const std::string& ticker);

// The application's Yahoo-style ticker as an EODHD symbol: trimmed and upper-cased; kept when it
// has an exchange suffix, BTC-EUR → BTCEUR.CC for a crypto pair, else ".US" appended.
std::string eodhdSymbol(const std::string& ticker);

// ---- Module configuration ------------------------------------------------------------------
struct FeedConfig {
  std::string source = "yahoo";
  std::optional<std::string> apiKey;  // trimmed, never empty
};
struct FeedStatus {
  std::string source;
  bool hasKey = false;
};
struct ProbeResult {
  bool ok = false;
  std::string label;
  std::optional<std::string> error;
};

// Takes a FeedConfig-like object: `source` is kept only when it names a source of the table
// (otherwise the previous source stays); `apiKey` is stored trimmed, absent when empty or missing.
FeedConfig setFeedConfig(const Json& config);
FeedStatus getFeedStatus();
// A new EodhdFeed when the source is "eodhd" and a key is present, otherwise a new YahooFeed.
std::unique_ptr<PriceFeed> activeFeed();
// Tests a configuration without installing it.
ProbeResult probeFeed(const FeedConfig& config);
// The fetch function of the core context (CoreOptions::fetch), else net::fetch.
net::FetchFn feedFetch();
// Forgets the cached Yahoo cookie and crumb.
void dropCrumbCache();

Json toJson(const FeedStatus& status);
Json toJson(const ProbeResult& result);
Json toJson(const SymbolHit& hit);

}  // namespace corvena::market
