// Secrets kept outside the database, addressed by (service, account): the database key and the
// interface's secrets. Two backends: the Secret Service through libsecret (one schema per
// service name, values stored as bytes), and a JSON file readable only by the user in the data
// folder, used when CORVENA_SECRET_STORE=file or when no Secret Service answers (one warning
// line then). An absent item is an answer (nothing); any other refusal, including an item that
// exists but stays locked, is an error text.
//
// The libsecret backend finds items by their account alone and then keeps those of the service:
// gnome-keyring cannot match the schema name on items of a collection it loaded locked from disk
// (it shows them only with hashed attributes), so a lookup that includes the schema name takes a
// locked item for an absent one. Every call on the Secret Service is bounded: it ends with an
// error when the service leaves the bus (a daemon that dies with its unlock prompt up), when it
// has not answered within kKeyringWaitSeconds, or when the host stops (host_waits.h).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/common/result.h"

namespace corvena::host {

inline constexpr const char* kSecretsService = "com.tesselwork.corvena.secrets";
inline constexpr const char* kSecretsFileName = "secretos.json";
// The longest wait on one Secret Service call, an unlock prompt included.
inline constexpr int kKeyringWaitSeconds = 180;
// Part of every error text about a keyring that stays locked.
inline constexpr const char* kUnlockHint = "desbloquea el llavero";

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual std::string kind() const = 0;  // "libsecret" or "file"
  // The stored bytes, nothing when there is no such item.
  virtual Result<std::optional<std::string>> get(const std::string& service, const std::string& account) = 0;
  // Creates or replaces the item.
  virtual Status set(const std::string& service, const std::string& account, const std::string& value) = 0;
  // Creates the item only when the account has none: any item of the account that is there,
  // readable or locked, makes it fail and nothing is written.
  virtual Status create(const std::string& service, const std::string& account, const std::string& value) = 0;
  // Deletes the item; an absent item is success.
  virtual Status remove(const std::string& service, const std::string& account) = 0;
};

std::shared_ptr<SecretStore> libsecretStore();
// The file backend on `path` (created 0600 on the first write).
std::shared_ptr<SecretStore> fileSecretStore(std::string path);
// True when a Secret Service answers on the session bus.
bool secretServiceAnswers();

// The core context's store (CoreOptions::secrets) when given; otherwise the store chosen by the
// settings, made once per context: the file backend in the data folder
// when CORVENA_SECRET_STORE=file or when no Secret Service answers (with one warning line),
// otherwise libsecret.
std::shared_ptr<SecretStore> secretStore();
// Replaces the process's store (nullptr: choose again from the settings on next use).

}  // namespace corvena::host
