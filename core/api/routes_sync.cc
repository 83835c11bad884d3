// /api/sync/…: the sync engine's operations and the encrypted backup file. Failures answer 400
// (409 for a cloud that changed meanwhile) with the failure's message and code, and `detail`.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/api/answers.h"
#include "core/api/local_api.h"
#include "core/api/portfolio_scope.h"
#include "core/api/route_table.h"
#include "core/api/sync_service.h"
#include "core/common/clock.h"
#include "core/common/core_lock.h"
#include "core/common/log.h"
#include "core/common/settings.h"
#include "core/db/db.h"
#include "core/market/feed.h"
#include "core/net/http.h"
#include "sync/backup.h"
#include "sync/engine.h"
#include "sync/failure.h"

namespace corvena::api {
namespace {

// Refuses everything: the state of a process whose host gave no secret store.
class NoSecrets : public sync::NamedTexts {
 public:
  // An error and not an empty optional, so that a process without a store is not taken for one
  // where the secret was simply never saved.
  Result<std::optional<std::string>> get(const std::string&) override { return Err(kMessage); }
  Status set(const std::string&, const std::string&) override { return Err(kMessage); }
  // Nothing can have been stored here, so there is nothing left to remove, and code that only
  // clears secrets does not fail.
  Status remove(const std::string&) override { return Status::Ok(); }

 private:
  static constexpr const char* kMessage = "No hay almacén de secretos en este proceso";
};

// Each wallet's value in its own currency (a summary states a value only when all wallets share
// one), without waiting for spot rates: sealing also runs outside any request.
std::vector<sync::WalletValue> walletValues() {
  // Built from the local user's id and not from a request, because the engine also calls this from
  // work that no request started.
  PortfolioScope scope(localUser());
  engine::PortfolioView view(scope.user.txs, std::nullopt, &scope.order);
  engine::PortfolioInput in = scope.input(view, false);
  in.recent = false;
  in.positionCagrs = false;
  std::vector<sync::WalletValue> out;
  for (const auto& wallet : scope.user.wallets) {
    // A summary without a "value" member counts as 0.0, so the wallet and its currency still
    // appear in the list.
    Json j = engine::walletSummaryJson(engine::walletFigures(wallet, in, scope.prices));
    out.push_back({j.value("value", 0.0), wallet.currency});
  }
  return out;
}

// The process's one sync engine, what the host supplies to it, and the thread that drives it. The
// core lock guards the engine; `m` guards only `stopping`, and `cv` wakes the timer when that
// changes. The code here never holds both locks at once: each is released before the other is
// taken, which keeps the timer and the shutdown from blocking each other.
struct SyncModule {
  SyncHost host;
  std::unique_ptr<sync::SyncEngine> engine;
  // Removes the database listener. Empty until an engine has been built, and again after a reset.
  std::function<void()> unlisten;
  std::thread timer;
  std::mutex m;
  std::condition_variable cv;
  bool stopping = false;
};

// Created on first use and shared by the routes, the timer and the host calls. A std::thread
// destroyed while still joinable ends the process, so once the timer has started, resetSyncEngine
// has to run before static objects are destroyed.
SyncModule& module() {
  static SyncModule m;
  return m;
}

// REQUIRES the core lock.
sync::SyncEngine& engine() {
  SyncModule& m = module();
  // Built on first use, by a route or by the timer thread. The host's members are copied into the
  // services at this point, so setSyncHost has to come earlier: a host set later does not reach an
  // engine that already exists.
  if (!m.engine) {
    sync::SyncServices s;
    // One store serves both the cloud client and the engine. Without one from the host, the engine
    // can still be built and report its status, and only work that needs a secret fails.
    auto secrets = m.host.secrets ? m.host.secrets : std::make_shared<NoSecrets>();
    s.cloud = std::make_shared<sync::CloudClient>(serviceUrl(Service::Cloud), market::feedFetch(), secrets,
                                                  [] { return nowMs(); });
    s.secrets = secrets;
    s.files = sync::folderTexts(dataDir());
    s.walletValues = walletValues;
    s.userId = [] { return localUser(); };
    s.notify = m.host.notify;
    s.browserSignIn = m.host.browserSignIn;
    m.engine = std::make_unique<sync::SyncEngine>(std::move(s));
    // The listener looks the engine up at each call and holds no pointer to it, so a reset cannot
    // leave it with a dangling one. It is registered together with the engine, hence once per
    // engine built.
    m.unlisten = db::onPersist([] {
      if (module().engine) module().engine->onPersist();
    });
  }
  return *m.engine;
}

void sendFailure(Answer& answer, const Error& error) {
  sync::SyncFailure f = sync::toFailure(error);
  // A known code gets its fixed text, and "unknown" keeps the error's own message. If that leaves
  // nothing, the code itself serves as the message, so the client never gets an empty one unless
  // the code is empty too.
  std::string message = f.code == "unknown" ? error.message : sync::failureMessage(f.code);
  Json body = errorBody(message.empty() ? f.code : message, f.code);
  body["detail"] = f.detail;
  answer.status(f.code == "conflict" ? 409 : 400).json(std::move(body));
}

// An absent text becomes "", so the operation called has to deal with empty input itself.
std::string field(const Request& req, const char* name) { return bodyText(req, name).value_or(""); }

// A route whose work is one Status.
Handler statusRoute(std::function<Status(sync::SyncEngine&, const Request&)> work) {
  return [work](Request& req, Answer& answer) {
    Status st = work(engine(), req);
    if (!st) return sendFailure(answer, st.error());
    // Read after the work is done, so the client sees the state that the operation left and needs
    // no second request.
    answer.json(engine().statusJson());
  };
}

// A route whose work answers a JSON value.
template <class Work>
Handler jsonRoute(Work work) {
  // The handler keeps its own copy of the work, since it is called long after registration. The
  // copy is const inside this lambda, so the work must be callable without changing itself.
  return [work](Request& req, Answer& answer) {
    Result<Json> r = work(engine(), req);
    if (!r) return sendFailure(answer, r.error());
    answer.json(std::move(*r));
  };
}

// A route whose work answers a text, sent as {member: text}.
template <class Work>
Handler textRoute(const char* member, Work work) {
  // Built on jsonRoute, so failures take the same path through sendFailure. Only the pointer
  // `member` is captured, so it must outlive the routes; the callers pass string literals.
  return jsonRoute([member, work](sync::SyncEngine& e, const Request& req) -> Result<Json> {
    Result<std::string> r = work(e, req);
    if (!r) return r.error();
    return Json{{member, *r}};
  });
}

void backupRoute(Request& req, Answer& answer) {
  // Does not go through engine(): the wallet values are handed over directly, so a backup can be
  // made without building the sync engine.
  auto file = sync::makeBackup(field(req, "passphrase"), walletValues);
  if (!file) return sendError(answer, 400, file.error());
  answer.json(Json{{"name", file->name}, {"text", file->text}});
}

void restoreRoute(Request& req, Answer& answer) {
  Status st = sync::restoreBackup(field(req, "text"), field(req, "passphrase"), localUser());
  if (!st) return sendFailure(answer, st.error());
  // Sent only after a successful restore, and through the host itself, so it works even when no
  // engine exists.
  if (module().host.notify) module().host.notify("data-changed", Json{{"source", "backup"}});
  answer.json(Json{{"ok", true}});
}

}  // namespace

void setSyncHost(SyncHost host) { module().host = std::move(host); }

// Does nothing while a timer thread exists, so a second call is harmless, and after a reset it
// starts a new thread. No lock guards `timer`, so this and resetSyncEngine must not run at the
// same time.
void initSyncEngine() {
  SyncModule& m = module();
  if (m.timer.joinable()) return;
  // Written without the lock because no timer thread exists yet to read it. It clears the flag a
  // former reset left, which would otherwise end the new loop at once.
  m.stopping = false;
  // The start may wait on the account server: it runs on the timer thread, not in the start-up.
  m.timer = std::thread([&m] {
    {
      // Held only for this block. A failed start is logged and the loop still begins, so later
      // ticks go on.
      CoreLock core;
      Status st = engine().initSync();
      if (!st) logError("[sync] no arrancó: " + st.message());
    }
    std::unique_lock lock(m.m);
    // wait_for gives false on a timeout, which runs the body about once a second, and true once
    // `stopping` is set, which ends the loop. The predicate is tested before sleeping, so a stop
    // requested during initSync or a tick is seen without another wait.
    while (!m.cv.wait_for(lock, std::chrono::seconds(1), [&] { return m.stopping; })) {
      // Released before the core lock is taken, so a reset can set `stopping` even while a tick is
      // long or waiting its turn.
      lock.unlock();
      {
        CoreLock core;
        // Tests the pointer and does not call engine(), so a tick never builds an engine.
        if (m.engine) m.engine->tick();
      }
      lock.lock();
    }
  });
}

void resetSyncEngine() {
  SyncModule& m = module();
  {
    std::lock_guard lock(m.m);
    m.stopping = true;
  }
  m.cv.notify_all();
  // The join must come before the core lock is taken: the thread may be waiting for that lock to
  // finish its tick, and the two would block each other. For the same reason the caller must not
  // hold the core lock.
  if (m.timer.joinable()) m.timer.join();
  CoreLock core;
  // The listener goes before the engine it serves. Clearing it lets a later engine() register a
  // fresh one, and a second reset skips this step.
  if (m.unlisten) m.unlisten();
  m.unlisten = nullptr;
  m.engine.reset();
}

void addSyncRoutes(RouteSet& set) {
  set.add("GET", "/api/sync/status", [](Request&, Answer& answer) { answer.json(engine().statusJson()); });
  set.add("POST", "/api/sync/now", statusRoute([](sync::SyncEngine& e, const Request&) { return e.syncNow(); }));
  set.add("POST", "/api/sync/sign-in", jsonRoute([](sync::SyncEngine& e, const Request&) { return e.signIn(); }));
  set.add("POST", "/api/sync/vault", textRoute("recoveryPhrase", [](sync::SyncEngine& e, const Request& req) {
            return e.createNewVault(field(req, "passphrase"));
          }));
  set.add("POST", "/api/sync/activate",
          jsonRoute([](sync::SyncEngine& e, const Request&) { return e.finishActivation(); }));
  set.add("POST", "/api/sync/open", textRoute("result", [](sync::SyncEngine& e, const Request& req) {
            return e.openCloudCopy(field(req, "passphrase"));
          }));
  set.add("POST", "/api/sync/recovery",
          statusRoute([](sync::SyncEngine& e, const Request& req) { return e.startRecovery(field(req, "phrase")); }));
  set.add("POST", "/api/sync/recovery/finish", textRoute("result", [](sync::SyncEngine& e, const Request& req) {
            return e.finishRecovery(field(req, "passphrase"));
          }));
  // Only the dialog's three choices: a mistyped one must not push this device over the cloud.
  set.add("POST", "/api/sync/conflict", [](Request& req, Answer& answer) {
    const std::string choice = field(req, "choice");
    if (choice != "local" && choice != "cloud" && choice != "both")
      return sendError(answer, 400, Err("La elección tiene que ser \"local\", \"cloud\" o \"both\"", "invalid"));
    Status st = engine().resolveConflict(choice);
    if (!st) return sendFailure(answer, st.error());
    answer.json(engine().statusJson());
  });
  set.add("DELETE", "/api/sync/cloud-copy",
          statusRoute([](sync::SyncEngine& e, const Request&) { return e.discardCloudCopy(); }));
  set.add("POST", "/api/sync/passphrase/check", [](Request& req, Answer& answer) {
    // The outcome of the check travels in `ok` with a normal answer, not as a failure status.
    answer.json(Json{{"ok", engine().checkPassphrase(field(req, "passphrase"))}});
  });
  set.add("POST", "/api/sync/recovery-code", textRoute("recoveryPhrase", [](sync::SyncEngine& e, const Request& req) {
            return e.showRecoveryCode(field(req, "passphrase"));
          }));
  set.add("POST", "/api/sync/passphrase", statusRoute([](sync::SyncEngine& e, const Request& req) {
            return e.changeVaultPassphrase(field(req, "old"), field(req, "new"));
          }));
  set.add("POST", "/api/sync/stop", statusRoute([](sync::SyncEngine& e, const Request&) { return e.stopSync(); }));
  set.add("DELETE", "/api/sync/account",
          statusRoute([](sync::SyncEngine& e, const Request&) { return e.deleteEverything(); }));
  set.add("POST", "/api/sync/signal", [](Request& req, Answer& answer) {
    // A missing kind arrives as "" and is refused with 400 like any unknown one, before the engine
    // is touched.
    std::string kind = field(req, "kind");
    if (kind == "visible")
      engine().pageVisible();
    else if (kind == "online")
      engine().networkBack();
    else
      return sendError(answer, 400, Err("La señal tiene que ser \"visible\" u \"online\"", "invalid"));
    answer.json(engine().statusJson());
  });
  set.add("POST", "/api/sync/backup", backupRoute);
  set.add("POST", "/api/sync/backup/restore", restoreRoute);
}

}  // namespace corvena::api
