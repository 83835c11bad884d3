// Wiring of the desktop byte store into the core context the Local API starts in.
#include "core/api/local_api.h"
#include "host/encrypted_store.h"
#include "host/events.h"
#include "host/secret_store.h"

namespace corvena::host {

CoreOptions desktopCoreOptions() {
  CoreOptions options;
  options.byteStore = [](const std::optional<std::string>& seed) -> std::shared_ptr<ByteStore> {
    auto store = std::make_shared<EncryptedByteStore>(
        desktopDbFile(), seed, [](const std::string& message) { publishEvent("corvena:save-error", message); },
        [] { publishEvent("corvena:saved", nullptr); });
    rememberDesktopStore(store);
    return store;
  };
  return options;
}

void installDesktopCore() {
  makeCurrent(std::make_shared<CoreEnv>(desktopCoreOptions()));
  (void)secretStore();
}

}  // namespace corvena::host
