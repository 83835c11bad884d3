/*
 * Keeps the local database and one sealed cloud copy in step by comparing the cloud's version with
 * the last one matched (`base`) and checking whether local edits are pending (`dirty`). A sync
 * then uploads, downloads, or parks the cloud copy as a conflict that blocks further syncs until a
 * choice is made. Local saves set `dirty` and a due time, and the owner drives the timers by
 * calling tick. Activation, opening an existing copy and recovery each end with a stored vault
 * session, saved state and running watchers. resetAll raises `epoch_`, which is how several
 * operations notice after a cloud call that sync was stopped meanwhile.
 */
#include "sync/engine.h"

#include "core/common/clock.h"
#include "core/common/core_lock.h"
#include "core/common/dates.h"
#include "core/common/json_check.h"
#include "core/db/db.h"
#include "sync/failure.h"
#include "sync/payload.h"
#include "sync/pkce.h"

namespace corvena::sync {

namespace {

// A missing, non-text or unreadable date becomes 0, so pull treats such a copy as older than any
// match with a later date.
int64_t summaryAt(const Json& summary) {
  auto it = summary.find("createdAt");
  if (it == summary.end() || !it->is_string()) return 0;
  return msFromIso(it->get<std::string>()).value_or(0);
}

int64_t summaryCount(const Json& summary, const char* name) {
  auto it = summary.find(name);
  return it != summary.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

Json summaryMember(const Json& summary, const char* name) {
  auto it = summary.find(name);
  return it != summary.end() ? *it : Json();
}

// The value of a query parameter of `query` ("a=1&b=2"), as the callback carries it.
std::optional<std::string> queryValue(const std::string& query, const std::string& name) {
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(start, end - start);
    size_t eq = pair.find('=');
    // Without "=" the whole piece is the name and the value is empty. The value starts after the
    // first "=", so "code=a=b" gives "a=b"; the first match wins and percent escapes stay
    // undecoded.
    if (pair.substr(0, eq) == name) return eq == std::string::npos ? std::string() : pair.substr(eq + 1);
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

SyncEngine::SyncEngine(SyncServices services) : s_(std::move(services)) {}
SyncEngine::~SyncEngine() = default;

// ---- State and notices ---------------------------------------------------------------------

void SyncEngine::publishStatus() {
  if (s_.notify) s_.notify("sync-status", statusJson());
}

// Copies the saved sync time and size into what is shown. Every status but "conflict" drops the
// displayed conflict record, though `pendingConflict_` stays, so a caller that may return to the
// conflict has to keep its own copy of the record.
void SyncEngine::setStatus(const std::string& status) {
  status_.status = status;
  status_.lastSyncAt = state_.lastSyncAt;
  status_.size = state_.size;
  if (status != "conflict") status_.conflict.reset();
  publishStatus();
}

void SyncEngine::dataArrived() {
  if (s_.notify) s_.notify("data-changed", Json{{"source", "sync"}});
}

Status SyncEngine::saveState() { return s_.files->set(kStateFile, stateToJson(state_).dump()); }

// Memory changes first, so the session is in use for this run even if storing the secret fails.
Status SyncEngine::storeSession(const VaultSession& session) {
  session_ = session;
  return s_.secrets->set(kVaultSecret, sessionToText(session));
}

Status SyncEngine::storeKnown(const db::IdInventory& inventory) {
  return s_.files->set(kKnownIdsFile, knownIdsToJson(inventory).dump());
}

// An absent, unreadable or invalid file gives an empty set instead of an error, so a damaged list
// doesn't stop a sync.
std::set<std::string> SyncEngine::readKnown() {
  auto text = s_.files->get(kKnownIdsFile);
  if (!text || !*text || checkJson(**text) != JsonCheck::kValid) return {};
  return knownIdsFromJson(Json::parse(**text, nullptr, false));
}

// Turns an error into one of the four statuses shown and hands the same error back, so callers can
// write `return fail(...)`. A "wrong-passphrase" while syncing shows as "rekeyed": the stored data
// key no longer opens the cloud copy.
Status SyncEngine::fail(const Error& error) {
  SyncFailure f = toFailure(error);
  const std::string status = f.code == "offline"            ? "offline"
                             : f.code == "too-large"        ? "toolarge"
                             : f.code == "wrong-passphrase" ? "rekeyed"
                                                            : "error";
  setStatus(status);
  return error;
}

// Starting drops any push that was due and puts the first periodic check a full interval away.
void SyncEngine::startWatchers() {
  watching_ = true;
  pushDueAt_.reset();
  nextCheckAt_ = nowMs() + kCheckEveryMs;
}

void SyncEngine::stopWatchers() {
  watching_ = false;
  pushDueAt_.reset();
}

// Returns memory, files and status to the off state. Storage results are ignored so that one
// failing removal doesn't leave the rest in place. The cloud session isn't touched here; stopSync
// and deleteEverything clear it before calling.
void SyncEngine::resetAll() {
  stopWatchers();
  // Makes operations that captured the old value give up after their next cloud call instead of
  // writing state for a sync that was turned off.
  ++epoch_;
  session_.reset();
  pendingVault_.reset();
  pendingRecovery_.reset();
  pendingConflict_.reset();
  applyingRemote_ = false;
  editCounter_ = 0;
  lastFingerprint_.reset();
  state_ = SyncState{};
  (void)s_.secrets->remove(kVaultSecret);
  (void)saveState();
  (void)s_.files->remove(kKnownIdsFile);
  status_ = SyncStatus{};
  setStatus("off");
}

// ---- Start-up ------------------------------------------------------------------------------

Status SyncEngine::initSync() {
  auto text = s_.files->get(kStateFile);
  if (!text) return text.error();
  // Invalid JSON counts as a fresh state, whereas a file that can't be read at all has already
  // returned its error and changed nothing.
  state_ = *text && checkJson(**text) == JsonCheck::kValid ? stateFromJson(Json::parse(**text, nullptr, false))
                                                           : SyncState{};
  if (!state_.enabled) {
    // A vault secret has no use while sync is off, so a leftover one is removed.
    Status st = s_.secrets->remove(kVaultSecret);
    setStatus("off");
    return st;
  }
  auto vaultText = s_.secrets->get(kVaultSecret);
  if (!vaultText) return vaultText.error();
  if (!*vaultText || !s_.cloud->hasSession()) {
    // The vault secret is there but the sign-in is gone. State and secret stay stored, so a later
    // start with a cloud session can resume; until then no session is loaded and no watcher runs.
    if (*vaultText) {
      setStatus("error");
      return Status::Ok();
    }
    state_ = SyncState{};
    (void)saveState();
    setStatus("off");
    return Status::Ok();
  }
  auto session = sessionFromText(**vaultText);
  if (!session) {
    state_ = SyncState{};
    (void)saveState();
    setStatus("off");
    return Status::Ok();
  }
  session_ = std::move(*session);
  // Without a saved fingerprint the present contents become the baseline, and onPersist then
  // reports only changes made from here on.
  if (!state_.hash) {
    state_.hash = db::contentFingerprint();
    (void)saveState();
  }
  lastFingerprint_ = state_.hash;
  setStatus("idle");
  startWatchers();
  (void)refreshAccount();
  return syncNow();
}

// ---- Sync ----------------------------------------------------------------------------------

Status SyncEngine::syncNow() {
  // An open conflict blocks syncing, since another run could replace the image the person is
  // deciding about.
  if (!state_.enabled || !session_ || status_.status == "conflict") return Status::Ok();
  return syncFlight_.run([this] { return runSync(); });
}

// Chooses the action from version and `dirty`. With base 7: remote 7 and dirty uploads expecting
// 7; remote 8 and clean downloads; remote 8 and dirty is a conflict, because both sides changed.
// Remote 7 and clean does nothing.
Status SyncEngine::runSync() {
  const int64_t epoch = epoch_;
  setStatus("syncing");
  auto version = s_.cloud->vaultVersion();
  if (epoch != epoch_) return Status::Ok();
  if (!version) return fail(version.error());
  // An empty vault still has a version, which push needs as the expected one, but for the
  // comparison it counts as no copy.
  std::optional<int64_t> remote = version->size == 0 ? std::nullopt : std::optional<int64_t>(version->version);
  Status st;
  if (!remote) {
    // With no cloud copy, a device that has matched one before and has no edits doesn't upload, so
    // a copy deleted elsewhere isn't recreated until something changes here.
    if (!state_.base || state_.dirty) st = push(version->version);
  } else if (remote == state_.base) {
    if (state_.dirty) st = push(version->version);
  } else if (state_.dirty) {
    auto cloud = s_.cloud->getVault();
    if (epoch != epoch_) return Status::Ok();
    if (!cloud) return fail(cloud.error());
    // The copy vanished between the two calls, so there is nothing to conflict with and the local
    // data goes up.
    if (!*cloud) {
      st = push(version->version);
    } else {
      auto opened = openWithDataKey((*cloud)->blob, session_->dataKey);
      if (!opened) return fail(opened.error());
      auto payload = readPayload(opened->plaintext);
      if (!payload) return fail(payload.error());
      st = showConflict((*cloud)->version, std::move(payload->image), payload->summary, int64_t((*cloud)->blob.size()));
    }
  } else {
    st = pull();
  }
  if (epoch != epoch_) return Status::Ok();
  if (!st) return fail(st.error());
  // pull and showConflict return success after raising a conflict, and "idle" would erase its
  // record.
  if (status_.status != "conflict") setStatus("idle");
  return Status::Ok();
}

// Seals the live data, uploads it against the expected version, and records the match after the
// server accepts. The caller takes `edits`, `inv` and `fingerprint` before calling, so they
// describe the data no later than the snapshot. Known ids are written before the state; if that
// fails, base and dirty keep their old values.
Result<int64_t> SyncEngine::uploadLive(const VaultSession& session, int64_t expected, int64_t edits,
                                       const db::IdInventory& inv, const std::string& fingerprint) {
  const int64_t epoch = epoch_;
  SnapshotPayload payload = livePayload(s_.walletValues);
  std::string blob = sealVault(session, payload.bytes);
  if (blob.size() > kMaxVaultBlob) return Err(std::to_string(blob.size()), "too-large");
  auto version = s_.cloud->putVault(blob, expected);
  if (!version) return version.error();
  if (epoch != epoch_) return Err("la sincronización se detuvo");
  Status st = storeKnown(inv);
  if (!st) return st.error();
  state_.hash = fingerprint;
  state_.base = *version;
  // An edit made during the upload isn't in the blob. If `edits` was 4 and the counter is now 5,
  // dirty stays true and the next sync uploads again.
  state_.dirty = editCounter_ != edits;
  state_.lastSyncAt = nowMs();
  state_.size = int64_t(blob.size());
  state_.matchedCreatedAt = summaryAt(payload.summary);
  st = saveState();
  if (!st) return st.error();
  return *version;
}

// Reads the edit counter before anything else, so an edit arriving at any later step leaves the
// state dirty.
Status SyncEngine::push(int64_t expected) {
  const int64_t edits = editCounter_;
  auto inv = db::idInventory();
  if (!inv) return inv.error();
  auto version = uploadLive(*session_, expected, edits, *inv, db::contentFingerprint());
  if (!version) return version.error();
  return Status::Ok();
}

// The answer depends on wallets and transactions alone. showConflict ignores it and calls this for
// the differences written to `diff`.
bool SyncEngine::hasLocalOnly(const std::string& image, const std::set<std::string>& known, db::InventoryDiff* diff) {
  auto local = db::idInventory();
  auto cloud = db::idInventory(image);
  if (!local || !cloud) return false;
  *diff = db::inventoryDifference(*local, *cloud, known);
  return diff->local.wallets > 0 || diff->local.transactions > 0;
}

Status SyncEngine::replaceLive(const std::string& image, const std::string& suffix) {
  // While this is set, onPersist ignores saves. Otherwise the downloaded data would look like a
  // local edit and be sent straight back.
  applyingRemote_ = true;
  Status st = db::replaceFromForeign(image, s_.userId(), suffix);
  applyingRemote_ = false;
  return st;
}

// Records that the live database equals the given cloud copy. It must run after replaceLive,
// because the fingerprint is taken from the live data; setting `lastFingerprint_` too stops the
// next save notice from reporting the same contents as an edit.
Status SyncEngine::adoptCloud(const std::string& image, const Json& summary, int64_t version, int64_t size) {
  auto inv = db::idInventory(image);
  if (!inv) return inv.error();
  Status st = storeKnown(*inv);
  if (!st) return st;
  state_.hash = db::contentFingerprint();
  lastFingerprint_ = state_.hash;
  state_.base = version;
  state_.dirty = false;
  state_.lastSyncAt = nowMs();
  state_.size = size;
  state_.matchedCreatedAt = summaryAt(summary);
  return saveState();
}

Status SyncEngine::pull() {
  const int64_t epoch = epoch_;
  auto cloud = s_.cloud->getVault();
  if (epoch != epoch_) return Status::Ok();
  if (!cloud) return cloud.error();
  // The copy was deleted after its version was read; local data stays as it is.
  if (!*cloud) return Status::Ok();
  auto opened = openWithDataKey((*cloud)->blob, session_->dataKey);
  if (!opened) return opened.error();
  if (!(opened->session.wrapped == session_->wrapped)) {
    Status st = storeSession(opened->session);  // the passphrase was changed on another device
    if (!st) return st;
  }
  auto payload = readPayload(opened->plaintext);
  if (!payload) return payload.error();
  auto cloudIds = db::idInventory(payload->image);
  if (!cloudIds) return cloudIds.error();
  db::InventoryDiff diff;
  // A copy dated before the last matched one is suspicious even with a higher version: with 2000
  // matched and 1500 in the cloud, the person decides instead of the older data replacing the
  // newer.
  bool older = state_.matchedCreatedAt && summaryAt(payload->summary) < *state_.matchedCreatedAt;
  if (older || hasLocalOnly(payload->image, readKnown(), &diff))
    return showConflict((*cloud)->version, std::move(payload->image), payload->summary, int64_t((*cloud)->blob.size()));
  // Replace, then record, then notify, so listeners hear about the change once data and state
  // agree.
  Status st = replaceLive(payload->image, "antes-de-sincronizar");
  if (!st) return st;
  st = adoptCloud(payload->image, payload->summary, (*cloud)->version, int64_t((*cloud)->blob.size()));
  if (!st) return st;
  dataArrived();
  return Status::Ok();
}

// Keeps two things: `pendingConflict_` holds the full image and version that resolveConflict
// needs, and `status_.conflict` holds the figures to display. The image is compared before it is
// moved away, and the record is set before setStatus publishes it.
Status SyncEngine::showConflict(int64_t version, std::string image, const Json& summary, int64_t size) {
  db::InventoryDiff diff;
  hasLocalOnly(image, readKnown(), &diff);
  pendingConflict_ = PendingConflict{version, std::move(image), summary, size};
  db::RecordCounts counts = db::recordCounts();
  ConflictRecord c;
  c.local.at = state_.editedAt.value_or(nowMs());
  c.local.device = deviceName();
  c.local.wallets = counts.wallets;
  c.local.transactions = counts.transactions;
  c.local.value = summaryValue(s_.walletValues ? s_.walletValues() : std::vector<WalletValue>{});
  c.local.only = diff.local;
  c.cloud.at = summaryAt(summary);
  c.cloud.device =
      summaryMember(summary, "device").is_string() ? summaryMember(summary, "device").get<std::string>() : "";
  c.cloud.wallets = summaryCount(summary, "wallets");
  c.cloud.transactions = summaryCount(summary, "transactions");
  c.cloud.value = summaryMember(summary, "value");
  c.cloud.only = diff.cloud;
  // Left unset when the time of the last local edit is unknown; equal times count as "cloud".
  if (state_.editedAt) c.newer = *state_.editedAt > c.cloud.at ? "local" : "cloud";
  status_.conflict = std::move(c);
  setStatus("conflict");
  return Status::Ok();
}

// "cloud" replaces the local data, "both" merges the cloud's records in as copies and uploads the
// result, and any other choice uploads the local data over the cloud's. Both uploads expect the
// version that was shown, so a copy changed since then isn't silently overwritten.
Status SyncEngine::resolveConflict(const std::string& choice) {
  if (!pendingConflict_ || !session_) return Err("No hay ningún conflicto pendiente");
  PendingConflict pending = *pendingConflict_;
  // Copied first because the "syncing" status below clears the record.
  ConflictRecord shown = status_.conflict.value_or(ConflictRecord{});
  setStatus("syncing");
  Status st;
  if (choice == "cloud") {
    st = replaceLive(pending.image, "antes-de-sincronizar-" + std::to_string(nowMs()));
    if (st) {
      st = adoptCloud(pending.image, pending.summary, pending.version, pending.size);
      if (st) dataArrived();
    }
  } else if (choice == "both") {
    // The merge is hidden from onPersist because the push that follows uploads it directly.
    applyingRemote_ = true;
    auto merged = db::mergeForeignAsCopies(pending.image, s_.userId(), "nube");
    applyingRemote_ = false;
    st = merged ? Status::Ok() : Status(merged.error());
    if (st) {
      dataArrived();
      st = push(pending.version);
    }
  } else {
    st = push(pending.version);
  }
  if (!st) {
    // The cloud copy changed while the person was deciding, so the choice rests on outdated data.
    // The pending image is dropped and a new sync compares again; marking the state dirty makes it
    // treat local data as changed. The error is still returned, as the choice wasn't carried out.
    if (toFailure(st.error()).code == "conflict") {
      pendingConflict_.reset();
      state_.dirty = true;
      (void)saveState();
      setStatus("idle");
      (void)syncNow();
      return st.error();
    }
    // Other failures, such as being offline, bring the same conflict back, and its pending image
    // is still held for another try.
    status_.conflict = shown;
    setStatus("conflict");
    return st;
  }
  pendingConflict_.reset();
  setStatus("idle");
  return Status::Ok();
}

// ---- Account and activation ----------------------------------------------------------------

Result<Json> SyncEngine::signIn() {
  // An existing session skips the browser. Otherwise the challenge goes to the browser and the
  // verifier stays here until the exchange, which ties the returned code to this attempt.
  if (!s_.cloud->hasSession()) {
    std::string verifier = pkceVerifier();
    Result<std::string> query = Err("apple-failed");
    // The person is in the browser, for minutes maybe: the core lock is released meanwhile.
    if (s_.browserSignIn) query = waitUnlocked([&] { return s_.browserSignIn(pkceChallenge(verifier)); });
    // Reduces every browser failure to two codes, so a cancelled sign-in can be told from a failed
    // one; the original message is kept.
    auto failed = [](const std::string& message) {
      return Err(message, toFailure(Err(message)).code == "apple-cancelled" ? "apple-cancelled" : "apple-failed");
    };
    if (!query) return failed(query.message());
    auto code = queryValue(*query, "code");
    if (!code) return failed(queryValue(*query, "error").value_or("apple-failed"));
    Status st = s_.cloud->exchange(*code, verifier);
    if (!st) return st.error();
  }
  auto email = s_.cloud->email();
  if (!email) return email.error();
  status_.email = *email;
  publishStatus();
  auto version = s_.cloud->vaultVersion();
  if (!version) return version.error();
  return Json{{"hasCloudCopy", version->size > 0}, {"email", *email}};
}

bool SyncEngine::hasCloudAccount() { return s_.cloud->hasSession(); }

Status SyncEngine::refreshAccount() {
  if (!s_.cloud->hasSession()) return Status::Ok();
  auto email = s_.cloud->email();
  if (!email) return email.error();
  // Publishes only on a change, so the periodic checks don't cause needless notices.
  if (status_.email != *email) {
    status_.email = *email;
    publishStatus();
  }
  return Status::Ok();
}

Result<std::string> SyncEngine::createNewVault(const std::string& passphrase) {
  // Held in memory until finishActivation; nothing is uploaded or stored yet, and a second call
  // replaces the vault along with its phrase.
  pendingVault_ = createVault(passphrase);
  return pendingVault_->recoveryPhrase;
}

// Uploads first and enables afterwards, so a failed upload leaves sync off with the pending vault
// kept for another attempt. Edits, inventory and fingerprint are taken before the first cloud
// call, so changes made during it are noticed.
Result<Json> SyncEngine::finishActivation() {
  if (!pendingVault_) return Err("No hay ninguna bóveda nueva pendiente");
  const int64_t epoch = epoch_;
  const int64_t edits = editCounter_;
  auto inv = db::idInventory();
  if (!inv) return inv.error();
  std::string fingerprint = db::contentFingerprint();
  auto current = s_.cloud->vaultVersion();
  if (!current) return current.error();
  // resetAll may have run during the call and dropped the pending vault, which is read next.
  if (epoch != epoch_ || !pendingVault_) return Err("la activación se canceló");
  VaultSession session = pendingVault_->session;
  auto version = uploadLive(session, current->version, edits, *inv, fingerprint);
  if (!version) return version.error();
  Status st = storeSession(session);
  if (!st) return st.error();
  state_.enabled = true;
  st = saveState();
  if (!st) return st.error();
  pendingVault_.reset();
  lastFingerprint_ = state_.hash;
  setStatus("idle");
  startWatchers();
  db::RecordCounts counts = db::recordCounts();
  return Json{{"wallets", counts.wallets}, {"transactions", counts.transactions}, {"size", *state_.size}};
}

Result<std::string> SyncEngine::openCloudCopy(const std::string& passphrase) {
  const int64_t epoch = epoch_;
  auto cloud = s_.cloud->getVault();
  if (!cloud) return cloud.error();
  if (!*cloud) return Err("No hay ninguna copia en la nube");
  if (epoch != epoch_) return Err("se detuvo la sincronización");
  auto opened = openWithPassphrase((*cloud)->blob, passphrase);
  if (!opened) return opened.error();
  auto payload = readPayload(opened->plaintext);
  if (!payload) return payload.error();
  const int64_t size = int64_t((*cloud)->blob.size());
  db::InventoryDiff diff;
  // No ids are known yet on this path, so an empty set is passed.
  if (hasLocalOnly(payload->image, {}, &diff)) {
    Status st = storeSession(opened->session);
    if (!st) return st.error();
    // Enabled and dirty with no base: if the program restarts before a choice is made, the next
    // sync finds a differing version with pending edits and shows the conflict again.
    state_ = SyncState{true, std::nullopt, true, std::nullopt, size, state_.editedAt, std::nullopt, std::nullopt};
    (void)saveState();
    (void)showConflict((*cloud)->version, std::move(payload->image), payload->summary, size);
    startWatchers();
    return std::string("conflict");
  }
  Status st = replaceLive(payload->image, "antes-de-sincronizar");
  if (!st) return st.error();
  st = storeSession(opened->session);
  if (!st) return st.error();
  state_.enabled = true;
  st = adoptCloud(payload->image, payload->summary, (*cloud)->version, size);
  if (!st) return st.error();
  setStatus("idle");
  dataArrived();
  startWatchers();
  return std::string("applied");
}

// Checks the phrase by opening the copy, then keeps everything in memory. The stored session and
// the database stay unchanged until finishRecovery supplies a new passphrase.
Status SyncEngine::startRecovery(const std::string& phrase) {
  auto cloud = s_.cloud->getVault();
  if (!cloud) return cloud.error();
  if (!*cloud) return Err("No hay ninguna copia en la nube");
  auto opened = openWithRecoveryPhrase((*cloud)->blob, phrase);
  if (!opened) return opened.error();
  auto payload = readPayload(opened->plaintext);
  if (!payload) return payload.error();
  pendingRecovery_ = PendingRecovery{opened->session, (*cloud)->version, std::move(payload->image), payload->summary};
  return Status::Ok();
}

// Either way the vault is uploaded again under the new passphrase. With local-only records the
// cloud's own data is re-sealed and a conflict is shown; without them the local data is replaced
// first and then pushed.
Result<std::string> SyncEngine::finishRecovery(const std::string& newPassphrase) {
  if (!pendingRecovery_) return Err("No hay ninguna recuperación pendiente");
  PendingRecovery pending = *pendingRecovery_;
  VaultSession session = changePassphrase(pending.session, newPassphrase);
  db::InventoryDiff diff;
  if (hasLocalOnly(pending.image, {}, &diff)) {
    // Re-seal the cloud's own payload so other devices learn the new passphrase.
    std::string blob = sealVault(session, buildPayload(pending.summary, pending.image));
    if (blob.size() > kMaxVaultBlob) return Err(std::to_string(blob.size()), "too-large");
    // The upload gets a new version, and the conflict below has to carry that one, or resolving it
    // would expect an outdated version.
    auto version = s_.cloud->putVault(blob, pending.version);
    if (!version) return version.error();
    Status st = storeSession(session);
    if (!st) return st.error();
    state_ = SyncState{true,         std::nullopt, true, std::nullopt, int64_t(blob.size()), state_.editedAt,
                       std::nullopt, std::nullopt};
    (void)saveState();
    pendingRecovery_.reset();
    (void)showConflict(*version, pending.image, pending.summary, int64_t(blob.size()));
    startWatchers();
    return std::string("conflict");
  }
  Status st = replaceLive(pending.image, "antes-de-sincronizar");
  if (!st) return st.error();
  // Set in memory before push, which seals with `session_`; the secret is stored after the upload
  // succeeds.
  session_ = session;
  state_.enabled = true;
  // The size 0 is temporary: the push that follows records the real blob size.
  st = adoptCloud(pending.image, pending.summary, pending.version, 0);
  if (!st) return st.error();
  st = push(pending.version);
  if (!st) return st.error();
  st = storeSession(session);
  if (!st) return st.error();
  pendingRecovery_.reset();
  setStatus("idle");
  dataArrived();
  startWatchers();
  return std::string("applied");
}

// ---- Passphrase ----------------------------------------------------------------------------

bool SyncEngine::checkPassphrase(const std::string& passphrase) {
  // The `sync::` prefix is needed because inside the class the plain name means this method.
  return session_ && sync::checkPassphrase(*session_, passphrase);
}

Result<std::string> SyncEngine::showRecoveryCode(const std::string& passphrase) {
  if (!checkPassphrase(passphrase)) return Err("wrong-passphrase", kWrongKey);
  return showRecoveryPhrase(*session_);
}

// Syncs first so that the push starts from the latest cloud version, then uploads the vault sealed
// under the new passphrase. The new session is stored only after that upload; on failure the
// previous one returns, matching the stored secret.
Status SyncEngine::changeVaultPassphrase(const std::string& oldPassphrase, const std::string& newPassphrase) {
  if (!checkPassphrase(oldPassphrase)) return Err("wrong-passphrase", kWrongKey);
  (void)syncNow();
  if (status_.status == "conflict") return Err("conflict", "conflict");
  // The sync may have run while sync was being stopped, so the session is tested again before use.
  if (!session_) return Err("wrong-passphrase", kWrongKey);
  VaultSession previous = *session_;
  session_ = changePassphrase(previous, newPassphrase);
  Status st = push(state_.base.value_or(0));
  if (!st) {
    session_ = previous;
    return st;
  }
  return storeSession(*session_);
}

Status SyncEngine::discardCloudCopy() { return s_.cloud->deleteVault(); }

// The server's logout is tried while the session still exists, and its failure is ignored so that
// sync can be stopped offline. The local reset happens even if clearing the session fails; that
// error is returned at the end.
Status SyncEngine::stopSync() {
  stopWatchers();
  (void)s_.cloud->logout();
  Status st = s_.cloud->clearSession();
  resetAll();
  return st;
}

Status SyncEngine::deleteEverything() {
  Status st = s_.cloud->deleteAccount();
  // Unlike stopSync, a refused deletion leaves everything in place, so the person is still signed
  // in and can retry.
  if (!st) return st;
  st = s_.cloud->clearSession();
  resetAll();
  return st;
}

// ---- Watchers ------------------------------------------------------------------------------

void SyncEngine::onPersist() {
  if (applyingRemote_ || !state_.enabled || !watching_) return;
  std::string fingerprint = db::contentFingerprint();
  // Nothing new since the last look, or clean contents equal to the last match. When already
  // dirty, going back to the matched contents still counts as an edit, because an upload in
  // progress may hold something else.
  if (fingerprint == lastFingerprint_ || (!state_.dirty && fingerprint == state_.hash)) {
    lastFingerprint_ = fingerprint;
    return;
  }
  lastFingerprint_ = fingerprint;
  ++editCounter_;
  state_.dirty = true;
  state_.editedAt = nowMs();
  (void)saveState();
  // Each new edit moves the push later, so a burst of saves ends in one upload: edits at 1000 and
  // 1500 leave it due at 1500 plus the delay.
  pushDueAt_ = nowMs() + kPushDelayMs;
}

void SyncEngine::pageVisible() {
  if (!watching_) return;
  (void)syncNow();
  (void)refreshAccount();
}

void SyncEngine::networkBack() {
  if (watching_) (void)syncNow();
}

std::optional<int64_t> SyncEngine::nextDueMs() const {
  if (!watching_) return std::nullopt;
  // Whichever comes first; with no push due it is the periodic check.
  return pushDueAt_ ? std::min(*pushDueAt_, nextCheckAt_) : nextCheckAt_;
}

void SyncEngine::tick() {
  if (!watching_) return;
  const int64_t now = nowMs();
  if (pushDueAt_ && now >= *pushDueAt_) {
    // Cleared before the sync, so an edit made while it runs can set a new due time that isn't
    // lost.
    pushDueAt_.reset();
    (void)syncNow();
  }
  // Tests `watching_` again because sync may have been stopped during the push above.
  if (watching_ && now >= nextCheckAt_) {
    // Counted from now and not from the missed time, so a late tick causes one check instead of
    // several to catch up.
    nextCheckAt_ = now + kCheckEveryMs;
    (void)syncNow();
    (void)refreshAccount();
  }
}

}  // namespace corvena::sync
