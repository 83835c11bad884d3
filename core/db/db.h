// The live database: one in-memory SQLite database held for the whole run. Owns the schema,
// the migrations, the persist rule (every write hands one complete image to the byte store,
// deferred inside batchWrites) and the table-level operations every other module uses.
// It never touches a file itself, and it does not compute anything derived.
//
// Every operation REQUIRES the core lock (core/common/core_lock.h). Operations on the live
// database throw DbError when initDb has not succeeded; whole-database operations return
// Results whose Error.code is "invalid", "newer" or "older" for a foreign schema mismatch.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.h"
#include "core/common/records.h"
#include "core/common/result.h"
#include "core/db/byte_store.h"
#include "core/db/db_image.h"

namespace corvena::db {

inline constexpr int kSchemaVersion = 12;
inline constexpr const char* kNotInitialised = "[db] Base de datos no inicializada — llama initDb() primero";

class DbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- Start-up and lifecycle ----------------------------------------------------------------
// Opens (or creates) the live database from the store, runs the pre-versioning rename and the
// migrations, applies the base schema and saves once. On failure the live database is closed.
Status initDb(std::shared_ptr<ByteStore> store);
bool isOpen();
// Closes the live database and forgets the store (tests and restarts).
void closeDb();
std::shared_ptr<ByteStore> currentStore();

// Called after every statement that writes (the engine's read caches are dropped through it).
void setWriteHook(std::function<void()> hook);
// Inside the hook: whether the write changed only the transactions table (a transaction
// recorded, edited, deleted or the list replaced), so that price rows, ticker names and ticker
// types read before it still hold.
bool lastWriteOnlyTransactions();

// ---- Primitives ----------------------------------------------------------------------------
using Row = std::map<std::string, Json>;  // column → value (null, number, text; blobs as text)
std::vector<Row> queryRows(const std::string& sql, const std::vector<Json>& params = {});
void runStatement(const std::string& sql, const std::vector<Json>& params = {});
double queryScalar(const std::string& sql);
void persist();
// Runs work with saving deferred; saves once at the outermost end when a save was requested,
// also when the work throws (the exception is passed on).
void batchWrites(const std::function<void()>& work);
// Runs work as one change of the live database: either every write of it stays or, when it
// throws, none does (the exception is passed on). Saved once at the end, like batchWrites.
void writeTogether(const std::function<void()>& work);
// Registers a listener called after every save; the returned function unregisters it.
std::function<void()> onPersist(std::function<void()> listener);
Result<std::optional<std::string>> backupDatabase(const std::string& suffix);
// The serialised live database.
std::string serialize();
// The same content as a snapshot of the live file: no bytes copied, unchanged by later writes.
DbImage snapshot();

// A database opened from foreign bytes, closed when the handle goes.
class ForeignDb {
 public:
  ~ForeignDb();
  ForeignDb(ForeignDb&&) noexcept;
  ForeignDb& operator=(ForeignDb&&) = delete;
  std::vector<Row> query(const std::string& sql, const std::vector<Json>& params = {}) const;
  void exec(const std::string& sql) const;
  std::string serialize() const;
  void* handle() const { return handle_; }

 private:
  friend Result<ForeignDb> openForeignDatabase(const std::string& bytes);
  explicit ForeignDb(void* handle) : handle_(handle) {}
  void* handle_;
};
Result<ForeignDb> openForeignDatabase(const std::string& bytes);

// ---- Wallets, transactions, asset settings -------------------------------------------------
std::vector<Wallet> readWallets();                      // by created_at ascending
void writeWallets(const std::vector<Wallet>& wallets);  // whole table; persists
std::vector<Transaction> readTransactions();            // by date descending
void writeTransactions(std::vector<Transaction> txs);   // whole list (its rows move into the read's memo); persists
// Writes of single rows, each in one savepoint, leaving the table and its read exactly as the
// whole-list write of the same change would: the read answers the same rows in the same order.
std::optional<Transaction> readTransaction(const std::string& id);
// The ids of every row of the transfer.
std::vector<std::string> transferLegIds(const std::string& transferId);
void addTransactionRow(const Transaction& t);      // as if appended to the list
void replaceTransactionRow(const Transaction& t);  // the row of t.id, changed in place in the list
void deleteTransactionRows(const std::vector<std::string>& ids);
std::vector<AssetSetting> readOverrides();
void writeOverrides(const std::vector<AssetSetting>& overrides);

struct UserScope {
  std::vector<Wallet> wallets;
  std::vector<Transaction> txs;
  std::vector<AssetSetting> overrides;
  std::set<std::string> ids;
};
// The user's records, built once per state of the data and shared by every reader until the
// next write of any kind (or a statement the layer did not make) moves the data version on.
// Immutable: a caller that changes its records takes userScope, a copy.
std::shared_ptr<const UserScope> sharedUserScope(const std::string& userId);
UserScope userScope(const std::string& userId);  // a copy of sharedUserScope's
bool ownsWallet(const std::string& userId, const std::string& walletId);
int countWallets();
int countUserWallets(const std::string& userId);

// ---- Users ---------------------------------------------------------------------------------
std::optional<User> readUser(const std::string& username);
std::optional<std::string> readFirstUsername();
void createUser(const User& user);

// ---- Prices, names, types ------------------------------------------------------------------
std::vector<PriceRow> readPrices(const std::string& ticker);  // by date ascending
// The ticker's dates and closes by date ascending, each handed to `row` with no record built;
// the date's text is valid only during the call.
void scanPrices(const std::string& ticker, const std::function<void(std::string_view date, double close)>& row);
void writePrices(const std::string& ticker, const std::vector<PriceRow>& rows);
void mergePrices(const std::string& ticker, const std::vector<PriceRow>& rows);
void replaceRecent(const std::string& ticker, const std::vector<PriceRow>& rows);
void deletePriceRow(const std::string& ticker, const std::string& date);
std::vector<std::string> listPriceTickers();
std::set<std::string> manualPriceTickers();
std::map<std::string, std::string> readTickerNames();
void setTickerName(const std::string& ticker, const std::string& name);
std::map<std::string, std::string> readTickerTypes();
struct TickerTypeDetail {
  std::optional<std::string> type;
  std::optional<std::string> typeAuto;
};
std::map<std::string, TickerTypeDetail> readTickerTypeDetail();
void setTickerType(const std::string& ticker, const std::optional<std::string>& type);
void setTickerTypeAuto(const std::string& ticker, const std::string& type);
void renameTickerEverywhere(const std::string& oldTicker, const std::string& newTicker);

// ---- Sectors and logos ---------------------------------------------------------------------
std::vector<SectorWeight> readSectorWeights(const std::string& ticker);  // by weight descending
std::map<std::string, std::vector<SectorWeight>> readAllSectorWeights();
void writeSectorWeights(const std::string& ticker, const std::vector<SectorWeight>& rows);
std::map<std::string, int64_t> sectorFetchedAt();
bool hasSectorMeta(const std::string& ticker);
std::optional<LogoData> readLogo(const std::string& ticker);
std::optional<LogoData> findLogoByPath(const std::string& path);
struct LogoStatus {
  bool ok = false;
  int64_t fetchedAt = 0;
  std::optional<std::string> path;
};
std::map<std::string, LogoStatus> logoStatus();
void writeLogos(const std::vector<LogoRow>& logos);
void deleteLogo(const std::string& ticker);

// ---- Watchlist, benchmarks, inflation ------------------------------------------------------
std::vector<WatchlistItem> readWatchlist();  // by added_at descending
struct NewWatchlistItem {
  std::string ticker;
  std::optional<std::string> notes;
  std::optional<std::string> label;
  std::optional<std::string> since;
  std::optional<double> basePrice;
  std::optional<std::string> currency;
};
void addWatchlistItem(const NewWatchlistItem& item);
struct WatchlistPatch {
  std::optional<std::string> label, letter, color, logo, since;
  std::optional<double> basePrice;
};
void updateWatchlistItem(const std::string& ticker, const WatchlistPatch& patch);
void removeWatchlistItem(const std::string& ticker);
std::vector<BenchmarkIndex> readBenchmarkIndices();  // by added_at ascending
void addBenchmarkIndex(const std::string& ticker, const std::optional<std::string>& label);
void removeBenchmarkIndex(const std::string& ticker);
std::vector<InflationRate> readInflationRates(const std::string& country);  // by year ascending
void mergeInflationRates(const std::vector<InflationRate>& rates);

// ---- User settings and reports -------------------------------------------------------------
std::optional<std::string> readUserSetting(const std::string& userId, const std::string& key);
void writeUserSetting(const std::string& userId, const std::string& key, const std::string& value);
std::vector<Report> readReports(const std::string& userId);  // by created_at descending
void createReport(const Report& report);
void deleteReport(const std::string& id, const std::string& userId);

// ---- Whole-database operations (sync and backup) -------------------------------------------
struct Snapshot {
  std::string bytes;
  int schema = kSchemaVersion;
};
Snapshot syncSnapshot();
struct RecordCounts {
  int64_t wallets = 0;
  int64_t transactions = 0;
};
RecordCounts recordCounts();
std::string contentFingerprint();
struct IdInventory {
  std::vector<std::string> wallets;
  std::vector<std::string> transactions;
};
Result<IdInventory> idInventory(const std::optional<std::string>& bytes = std::nullopt);
struct InventorySide {
  int64_t wallets = 0;
  int64_t transactions = 0;
};
struct InventoryDiff {
  InventorySide local;
  InventorySide cloud;
};
InventoryDiff inventoryDifference(const IdInventory& local, const IdInventory& foreign,
                                  const std::set<std::string>& knownIds);
// Both refuse, before writing anything, a foreign database any of whose transaction, price
// or watchlist figures is not a number within the bound of stored figures (core/common/money.h),
// with Error::code kForeignFiguresError.
inline constexpr const char* kForeignFiguresError = "figures";
Status replaceFromForeign(const std::string& bytes, const std::string& userId,
                          const std::string& backupSuffix = "antes-de-sincronizar");
Result<int> mergeForeignAsCopies(const std::string& bytes, const std::string& userId, const std::string& label);

}  // namespace corvena::db
