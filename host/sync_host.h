// The platform services the sync engine runs on in this host: its secrets in the secret store
// (the interface's service, accounts "sync_session" and "sync_vault"), its notices on
// /host/events, and the browser sign-in hand-off.
#pragma once

#include "core/api/sync_service.h"

namespace corvena::host {

api::SyncHost syncHost();

}  // namespace corvena::host
