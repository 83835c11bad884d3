// The process's sync engine behind the /api/sync routes: made on first use from the platform
// services the host hands in (secrets, notices, the browser sign-in), the cloud base URL setting
// and the data folder; started by initSyncEngine once the Local API is up, with a timer thread
// that runs the engine's due work every second under the core lock. Owns no sync rule itself.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/common/json.h"
#include "core/common/result.h"
#include "sync/device_store.h"

namespace corvena::api {

struct SyncHost {
  std::shared_ptr<sync::NamedTexts> secrets;
  std::function<void(const std::string& name, const Json& payload)> notify;
  std::function<Result<std::string>(const std::string& challenge)> browserSignIn;
};

// REQUIRES: called before the first sync route or initSyncEngine.
void setSyncHost(SyncHost host);

// Starts the timer thread, whose first work is initSync (a failure is logged as
// "[sync] no arrancó: …"). REQUIRES: the Local API has started.
void initSyncEngine();
// Stops the timer thread and forgets the engine (restarts and tests).
void resetSyncEngine();

}  // namespace corvena::api
