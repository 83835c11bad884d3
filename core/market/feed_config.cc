/*
 * Keeps the chosen price source and API key in the core context and builds the feed that downloads
 * prices with them. setFeedConfig writes the shared FeedState and activeFeed turns a copy of it
 * into a PriceFeed, while probeFeed tries out a config passed to it without storing it. The
 * state's mutex covers the reads and writes of the config here and is released before a feed is
 * built.
 */
#include <mutex>

#include "core/common/core_env.h"
#include "core/common/core_lock.h"
#include "core/common/settings.h"
#include "core/market/feed.h"
#include "core/market/feed_util.h"

namespace corvena::market {
namespace detail {
FeedState& feedState() { return coreEnv().feed.get<FeedState>(); }
}  // namespace detail

using detail::feedState;

std::vector<FeedSource> feedSources() {
  return {
      {"yahoo", "Yahoo Finance", false, "PG", std::nullopt},
      {"eodhd", "EODHD", true, "PG.US", serviceUrl(Service::Eodhd) + "/cp/settings"},
  };
}

std::optional<FeedSource> findFeedSource(const std::string& id) {
  for (auto& s : feedSources())
    if (s.id == id) return s;
  return std::nullopt;
}

FeedConfig setFeedConfig(const Json& config) {
  std::optional<std::string> source, key;
  if (config.is_object()) {
    if (auto s = config.find("source"); s != config.end() && s->is_string() && findFeedSource(s->get<std::string>()))
      source = s->get<std::string>();
    if (auto k = config.find("apiKey"); k != config.end() && k->is_string()) {
      std::string trimmed = detail::trim(k->get<std::string>());
      if (!trimmed.empty()) key = trimmed;
    }
  }
  auto& state = feedState();
  std::lock_guard lock(state.mutex);
  if (source) state.config.source = *source;
  // Assigned even when nothing usable came in, so a config without an apiKey, or with a blank one,
  // clears the stored key. An unknown source, by contrast, leaves the stored one in place.
  state.config.apiKey = key;
  return state.config;
}

FeedStatus getFeedStatus() {
  auto& state = feedState();
  std::lock_guard lock(state.mutex);
  return {state.config.source, state.config.apiKey.has_value()};
}

namespace {
std::unique_ptr<PriceFeed> feedFor(const FeedConfig& config) {
  // EODHD without a key falls through to Yahoo, so the caller still gets a working type of feed.
  if (config.source == "eodhd" && config.apiKey) return std::make_unique<EodhdFeed>(feedFetch(), *config.apiKey);
  return std::make_unique<YahooFeed>(feedFetch());
}
}  // namespace

std::unique_ptr<PriceFeed> activeFeed() {
  FeedConfig config;
  {
    auto& state = feedState();
    std::lock_guard lock(state.mutex);
    config = state.config;
  }
  return feedFor(config);
}

ProbeResult probeFeed(const FeedConfig& config) {
  auto source = findFeedSource(config.source);
  if (!source) return {false, config.source, "Fuente de precios desconocida"};
  // Must come before feedFor, which would build the Yahoo feed here and have its result reported
  // under this source's label.
  if (source->needsKey && !config.apiKey) return {false, source->label, "Esta fuente necesita una clave"};
  auto feed = feedFor(config);
  auto hist = waitUnlocked([&] { return feed->monthlyHistory(source->probeTicker); });
  if (!hist.ok()) return {false, source->label, hist.message()};
  // A successful answer without rows still counts as a failed probe.
  if (hist->rows.empty()) return {false, source->label, "La fuente respondió, pero sin datos"};
  return {true, source->label, std::nullopt};
}

net::FetchFn feedFetch() {
  if (const auto& fetch = coreEnv().options().fetch) return fetch;
  return [](const net::HttpRequest& req) { return net::fetch(req); };
}

Json toJson(const FeedStatus& status) { return Json{{"source", status.source}, {"hasKey", status.hasKey}}; }

Json toJson(const ProbeResult& result) {
  Json out{{"ok", result.ok}, {"label", result.label}};
  if (result.error) out["error"] = *result.error;
  return out;
}

Json toJson(const SymbolHit& hit) {
  return Json{{"symbol", hit.symbol}, {"name", hit.name}, {"exchange", hit.exchange}, {"type", hit.type}};
}

}  // namespace corvena::market
