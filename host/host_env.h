// Internal to the host layer: its part of the core context — the secret store, URL opener and
// owner check in use (the context's options where given, else each chosen on first use) and the
// desktop byte store the context's start-up made (restart_app flushes it).
#pragma once

#include <memory>
#include <mutex>

#include "core/common/core_env.h"

namespace corvena::host {

class SecretStore;
class UrlOpener;
class OwnerCheck;

struct HostServices {
  std::mutex mutex;
  std::shared_ptr<SecretStore> secrets;
  std::shared_ptr<UrlOpener> urlOpener;
  std::shared_ptr<OwnerCheck> ownerCheck;
  std::weak_ptr<ByteStore> desktopStore;
};

inline HostServices& hostServices() { return coreEnv().host.get<HostServices>(); }

}  // namespace corvena::host
