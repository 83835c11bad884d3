// The sync engine: keeps this device's whole database and the one vault blob of the cloud
// account in step, never merging rows and never overwriting either side when both changed.
// It owns the sync state, the known ids, the vault session and the status; it reaches the
// database through core/db, the account server through CloudClient, and time through the core
// clock (tick() runs whatever is due, so a test moves a ManualClock instead of waiting).
//
// Every operation REQUIRES the core lock. The lock is released only inside the cloud calls'
// network waits and the browser sign-in; after each wait the engine re-reads what it writes
// (epoch_ tells an operation that stopSync/deleteEverything ran meanwhile, and it then drops
// its result).
//
// Status (the interface observes it through statusJson() and the "sync-status" notice):
//
//   off ──signIn + createNewVault + finishActivation──┐
//       ──signIn + openCloudCopy / recovery───────────┼──► idle ⇄ syncing (syncNow)
//                                                      │    syncing ─► offline | error | toolarge | rekeyed
//                                                      │             (each goes back to syncing on the next trigger)
//                                                      └──► conflict (openCloudCopy/finishRecovery with data only here)
//   syncing ─► conflict (showConflict); conflict is left only by resolveConflict; no sync runs meanwhile.
//   any ─► off by stopSync or deleteEverything.
//
// Invariants:
//   1. At most one sync runs; a second syncNow waits for the running one and shares its result.
//   2. While applyingRemote_ is set the engine's own database writes are not local edits.
//   3. Every replacement of the live database keeps the "antes-de-sincronizar" copy first
//      (db::replaceFromForeign refuses to replace without it when there is data).
//   4. editCounter_ grows with every local edit; a push that saw it change leaves dirty set.
//   5. A cloud copy older than the one this device last matched (same data key, earlier
//      creation time) is shown as a conflict, never pulled.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/common/json.h"
#include "core/common/result.h"
#include "sync/cloud_client.h"
#include "sync/device_store.h"
#include "sync/single_flight.h"
#include "sync/snapshot.h"
#include "sync/sync_state.h"
#include "sync/vault.h"

namespace corvena::sync {

inline constexpr size_t kMaxVaultBlob = 26'214'400;
inline constexpr int64_t kPushDelayMs = 4'000;
inline constexpr int64_t kCheckEveryMs = 300'000;

struct SyncServices {
  std::shared_ptr<CloudClient> cloud;
  std::shared_ptr<NamedTexts> secrets;  // "sync_vault" (the cloud client keeps "sync_session")
  std::shared_ptr<NamedTexts> files;    // the sync state and the known ids
  WalletValuesFn walletValues;
  std::function<std::string()> userId;
  // Notices for the interface: "sync-status" with the status record, "data-changed".
  std::function<void(const std::string& name, const Json& payload)> notify;
  // The browser hand-off: the challenge in, the callback's query text out (long wait; called
  // with the core lock released).
  std::function<Result<std::string>(const std::string& challenge)> browserSignIn;
};

class SyncEngine {
 public:
  explicit SyncEngine(SyncServices services);
  ~SyncEngine();
  SyncEngine(const SyncEngine&) = delete;
  SyncEngine& operator=(const SyncEngine&) = delete;

  // After the Local API has started. Failures are the caller's to log.
  Status initSync();
  // One sync; the failure (if any) is also reflected in the status.
  Status syncNow();
  // {hasCloudCopy, email}.
  Result<Json> signIn();
  // The recovery phrase of the new, still pending vault.
  Result<std::string> createNewVault(const std::string& passphrase);
  // The summary that was uploaded.
  Result<Json> finishActivation();
  // "applied" or "conflict".
  Result<std::string> openCloudCopy(const std::string& passphrase);
  Status startRecovery(const std::string& phrase);
  Result<std::string> finishRecovery(const std::string& newPassphrase);
  // "local", "cloud" or "both".
  Status resolveConflict(const std::string& choice);
  Status discardCloudCopy();
  bool checkPassphrase(const std::string& passphrase);
  Result<std::string> showRecoveryCode(const std::string& passphrase);
  Status changeVaultPassphrase(const std::string& oldPassphrase, const std::string& newPassphrase);
  Status refreshAccount();
  Status stopSync();
  Status deleteEverything();
  bool hasCloudAccount();

  Json statusJson() const { return statusToJson(status_); }
  const SyncState& state() const { return state_; }

  // Watchers: the database's on-persist listener, the interface's visibility and network-back
  // signals, and tick() for the timers (4 s after the last edit; every 5 minutes).
  void onPersist();
  void pageVisible();
  void networkBack();
  void tick();
  // When tick() next has something to do, or nothing while the watchers are stopped.
  std::optional<int64_t> nextDueMs() const;

 private:
  struct PendingConflict {
    int64_t version = 0;
    std::string image;
    Json summary;
    int64_t size = 0;  // of the cloud blob
  };
  struct PendingRecovery {
    VaultSession session;
    int64_t version = 0;
    std::string image;
    Json summary;
  };

  Status runSync();
  Status push(int64_t expected);
  Status pull();
  Status showConflict(int64_t version, std::string image, const Json& summary, int64_t size);
  Result<int64_t> uploadLive(const VaultSession& session, int64_t expected, int64_t edits, const db::IdInventory& inv,
                             const std::string& fingerprint);
  Status replaceLive(const std::string& image, const std::string& suffix);
  Status adoptCloud(const std::string& image, const Json& summary, int64_t version, int64_t size);
  bool hasLocalOnly(const std::string& image, const std::set<std::string>& known, db::InventoryDiff* diff);

  void setStatus(const std::string& status);
  void publishStatus();
  void dataArrived();
  Status saveState();
  Status storeSession(const VaultSession& session);
  Status storeKnown(const db::IdInventory& inventory);
  std::set<std::string> readKnown();
  void startWatchers();
  void stopWatchers();
  void resetAll();
  Status fail(const Error& error);

  SyncServices s_;
  SyncState state_;
  SyncStatus status_;
  std::optional<VaultSession> session_;
  std::optional<NewVault> pendingVault_;
  std::optional<PendingRecovery> pendingRecovery_;
  std::optional<PendingConflict> pendingConflict_;
  bool applyingRemote_ = false;
  int64_t editCounter_ = 0;
  std::optional<std::string> lastFingerprint_;
  int64_t epoch_ = 0;
  bool watching_ = false;
  std::optional<int64_t> pushDueAt_;
  int64_t nextCheckAt_ = 0;
  SingleFlight<Status> syncFlight_;
};

}  // namespace corvena::sync
