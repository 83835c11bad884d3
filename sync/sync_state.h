// The records the sync engine keeps and shows: the device's sync state (kept as JSON in the data
// folder; missing members take their defaults), the known ids, the conflict record and the
// status the interface observes. Plain data and their JSON forms only.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "core/common/json.h"
#include "core/db/db.h"

namespace corvena::sync {

struct SyncState {
  bool enabled = false;
  std::optional<int64_t> base;        // cloud version this database last matched
  bool dirty = false;                 // changed here since it matched `base`
  std::optional<int64_t> lastSyncAt;  // ms
  std::optional<int64_t> size;        // bytes of the last blob sent or received
  std::optional<int64_t> editedAt;    // ms of the last local change
  std::optional<std::string> hash;    // content fingerprint when it last matched the cloud
  // Creation time (ms) of the copy this database last matched, from its summary: a cloud copy
  // created before it is an older copy handed back, never pulled over this one.
  std::optional<int64_t> matchedCreatedAt;
};

Json stateToJson(const SyncState& state);
// Members of the wrong type count as missing.
SyncState stateFromJson(const Json& json);

Json knownIdsToJson(const db::IdInventory& inventory);
std::set<std::string> knownIdsFromJson(const Json& json);

struct ConflictSide {
  int64_t at = 0;
  std::string device;
  int64_t wallets = 0;
  int64_t transactions = 0;
  Json value;  // {amount, currency} or null
  db::InventorySide only;
};

struct ConflictRecord {
  ConflictSide local;
  ConflictSide cloud;
  std::optional<std::string> newer;  // "local", "cloud", or nothing without a recorded local edit
};

Json conflictToJson(const ConflictRecord& conflict);

// "off", "idle", "syncing", "offline", "error", "toolarge", "conflict", "rekeyed".
struct SyncStatus {
  std::string status = "off";
  std::optional<int64_t> lastSyncAt;
  std::optional<int64_t> size;
  std::optional<std::string> email;
  std::optional<ConflictRecord> conflict;
};

Json statusToJson(const SyncStatus& status);

}  // namespace corvena::sync
