// Wiring of the desktop byte store into the Local API start-up.
#include "core/api/local_api.h"
#include "host/encrypted_store.h"
#include "host/events.h"

namespace corvena::host {

void installDesktopByteStore() {
  (void)secretStore();
  api::setByteStoreFactory([](const std::optional<std::string>& seed) -> std::shared_ptr<ByteStore> {
    auto store = std::make_shared<EncryptedByteStore>(desktopDbFile(), seed, [](const std::string& message) {
      publishEvent("corvena:save-error", message);
    });
    rememberDesktopStore(store);
    return store;
  });
}

}  // namespace corvena::host
