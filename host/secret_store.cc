#include "host/host_env.h"
#include "host/secret_store.h"

#include <libsecret/secret.h>

#include <map>
#include <mutex>

#include "core/common/log.h"
#include "core/common/settings.h"

namespace corvena::host {
namespace {

std::string takeError(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

class LibsecretStore : public SecretStore {
 public:
  ~LibsecretStore() override {
    for (auto& [name, schema] : schemas_) secret_schema_unref(schema);
  }
  std::string kind() const override { return "libsecret"; }

  Result<std::optional<std::string>> get(const std::string& service, const std::string& account) override {
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(schema(service), nullptr, &error, "account",
                                                            account.c_str(), nullptr);
    if (error) {
      if (value) secret_value_unref(value);
      return Err(takeError(error, "el almacén de secretos no respondió"));
    }
    if (!value) {
      auto locked = lockedItemExists(service, account);
      if (!locked) return locked.error();
      if (*locked) return Err(lockedText(service, account));
      return std::optional<std::string>();
    }
    gsize size = 0;
    const gchar* data = secret_value_get(value, &size);
    std::string bytes(data, size);
    secret_value_unref(value);
    return std::optional<std::string>(std::move(bytes));
  }

  Status set(const std::string& service, const std::string& account, const std::string& value) override {
    SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "application/octet-stream");
    GError* error = nullptr;
    std::string label = service + " " + account;
    gboolean ok = secret_password_store_binary_sync(schema(service), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                    secret, nullptr, &error, "account", account.c_str(), nullptr);
    secret_value_unref(secret);
    if (!ok || error) return Err(takeError(error, "el almacén de secretos no guardó el valor"));
    return Status::Ok();
  }

  Status remove(const std::string& service, const std::string& account) override {
    GError* error = nullptr;
    gboolean removed =
        secret_password_clear_sync(schema(service), nullptr, &error, "account", account.c_str(), nullptr);
    if (error) return Err(takeError(error, "el almacén de secretos no borró el valor"));
    if (removed) return Status::Ok();
    // FALSE without an error: nothing to delete, or an item that stayed locked.
    auto locked = lockedItemExists(service, account);
    if (!locked) return locked.error();
    if (*locked) return Err(lockedText(service, account));
    return Status::Ok();
  }

 private:
  static std::string lockedText(const std::string& service, const std::string& account) {
    return "el almacén de secretos está bloqueado: no se pudo usar «" + account + "» de " + service;
  }

  // The Secret Service answers a lookup or a delete of an item it could not unlock (the unlock
  // prompt dismissed, or no prompt possible) exactly as one of an absent item. A search that
  // neither prompts nor unlocks tells them apart: a matching item whose secret cannot be read.
  Result<bool> lockedItemExists(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!secrets) return Err(takeError(error, "el almacén de secretos no respondió"));
    GHashTable* attributes = secret_attributes_build(schema(service), "account", account.c_str(), nullptr);
    GList* items = secret_service_search_sync(secrets, schema(service), attributes,
                                              SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                              nullptr, &error);
    bool locked = false;
    for (GList* i = items; i; i = i->next) {
      SecretValue* value = secret_item_get_secret(SECRET_ITEM(i->data));
      if (value) {
        secret_value_unref(value);
      } else {
        locked = true;
      }
    }
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attributes);
    g_object_unref(secrets);
    if (error) return Err(takeError(error, "el almacén de secretos no respondió"));
    return locked;
  }

  // One schema per service name, so items of different services never match each other.
  const SecretSchema* schema(const std::string& service) {
    std::lock_guard lock(mutex_);
    auto it = schemas_.find(service);
    if (it == schemas_.end())
      it = schemas_
               .emplace(service, secret_schema_new(service.c_str(), SECRET_SCHEMA_NONE, "account",
                                                   SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr))
               .first;
    return it->second;
  }

  std::mutex mutex_;
  std::map<std::string, SecretSchema*> schemas_;
};


}  // namespace

std::shared_ptr<SecretStore> libsecretStore() { return std::make_shared<LibsecretStore>(); }

bool secretServiceAnswers() {
  GError* error = nullptr;
  // Opening a session is a round trip to the service itself, not only to the bus.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (error) g_error_free(error);
  if (!service) return false;
  g_object_unref(service);
  return true;
}

std::shared_ptr<SecretStore> secretStore() {
  HostServices& services = hostServices();
  std::lock_guard lock(services.mutex);
  auto& g_store = services.secrets;
  if (g_store) return g_store;
  if ((g_store = coreEnv().options().secrets)) return g_store;
  std::string path = dataDir() + "/" + kSecretsFileName;
  if (secretStoreKind() == "file") {
    g_store = fileSecretStore(path);
  } else if (secretServiceAnswers()) {
    g_store = libsecretStore();
  } else {
    logError("[host] no responde ningún Secret Service: los secretos se guardan en " + path +
             " (solo legible por este usuario)");
    g_store = fileSecretStore(path);
  }
  return g_store;
}

}  // namespace corvena::host
