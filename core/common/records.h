// The plain records of the stored data, shared by every module. Field names follow the
// camelCase names handed to callers; optional columns are std::optional (absent = NULL).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvena {

// The fixed user name that stands for the single user of databases made before users existed.
inline constexpr const char* kLegacyUserName = "local";
// The ticker of cash movements.
inline constexpr const char* kCashTicker = "EFECTIVO";

struct Wallet {
  std::string id;
  std::string name;
  std::string currency = "EUR";
  std::string color = "#0078D4";
  std::string iconType = "acciones";
  std::string createdAt;
  std::string userId;  // empty is written as kLegacyUserName
  std::optional<std::string> owner;
  bool cash = false;
};

struct Transaction {
  std::string id;
  std::string walletId;
  std::string date;
  std::string type;
  std::string ticker;
  double qty = 0;
  double price = 0;
  double commission = 0;
  double total = 0;
  std::optional<double> withholding;
  std::optional<std::string> notes;
  std::optional<std::string> lockedUntil;
  std::optional<std::string> transferId;
};

// Per-wallet asset settings ("overrides").
struct AssetSetting {
  std::string walletId;
  std::string ticker;
  std::optional<std::string> color;
  std::optional<std::string> letter;
  std::optional<std::string> alias;
  std::optional<std::string> sector;
  std::optional<std::string> logo;
  std::optional<bool> transferable;
  std::optional<bool> manualPrice;
};

struct PriceRow {
  std::string date;
  double close = 0;
  std::optional<double> adjClose;
};

struct User {
  std::string username;
  std::string passHash;
  std::string salt;
  std::string createdAt;
  std::optional<std::string> displayName;
  std::optional<std::string> email;
};

struct WatchlistItem {
  std::string ticker;
  std::string addedAt;
  std::optional<std::string> notes;
  std::optional<std::string> label;
  std::optional<std::string> since;
  std::optional<double> basePrice;
  std::optional<std::string> currency;
  std::optional<std::string> letter;
  std::optional<std::string> color;
  std::optional<std::string> logo;
};

struct BenchmarkIndex {
  std::string ticker;
  std::optional<std::string> label;
  std::string addedAt;
};

struct Report {
  std::string id;
  std::string userId;
  std::string kind;
  std::string message;
  std::optional<std::string> context;
  std::string createdAt;
};

struct InflationRate {
  std::string country;  // set on written rows
  int year = 0;
  double rate = 0;
};

struct SectorWeight {
  std::string sector;
  double weight = 0;
};

struct LogoRow {
  std::string ticker;
  std::optional<std::string> contentType;
  std::optional<std::string> data;  // raw bytes; absent = looked up, nothing found
  std::optional<std::string> path;
};

// Spot exchange rates (downloaded by the market module, applied by the engine's wallet factor).
inline constexpr double kFallbackUsd = 1.08;
inline constexpr double kFallbackGbp = 0.85;
struct SpotRates {
  double usd = kFallbackUsd;  // dollars per euro
  double gbp = kFallbackGbp;  // pounds per euro
  std::string asOf;           // ISO time of the download
  bool fallback = false;      // true when not a fresh download
};

struct LogoData {
  std::optional<std::string> contentType;
  std::optional<std::string> data;
};

}  // namespace corvena
