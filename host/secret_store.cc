#include "host/secret_store.h"

#include <libsecret/secret.h>
#include <openssl/evp.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/common/log.h"
#include "core/common/settings.h"
#include "host/host_env.h"
#include "host/host_waits.h"

namespace corvena::host {
namespace {

constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kNoAnswer = "el llavero (Secret Service) no respondió";

// Bounds one operation on the Secret Service: the wait ends, and its cancellable is cancelled,
// when the service's owner leaves the bus or changes (a daemon that died, with or without its
// prompt up), when the limit passes, or when the host stops. The watch runs on a thread of its
// own with its own main context, because libsecret's blocking calls iterate a private one.
class KeyringWait {
 public:
  enum Reason { kNone, kTimeout, kVanished, kStopping };

  KeyringWait()
      : cancellable_(g_cancellable_new()),
        context_(g_main_context_new()),
        loop_(g_main_loop_new(context_, FALSE)),
        // On the calling thread, before any other starts: GLib can deadlock when two threads
        // set up the same GObject types at once.
        bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)),
        host_wait_([this] { end(kStopping); }) {
    thread_ = std::thread([this] { watch(); });
  }
  ~KeyringWait() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    if (bus_) g_object_unref(bus_);
    g_object_unref(cancellable_);
  }
  KeyringWait(const KeyringWait&) = delete;
  KeyringWait& operator=(const KeyringWait&) = delete;

  GCancellable* cancellable() const { return cancellable_; }

  // Runs `op` on a worker thread and waits for its answer or for the end of the wait, whichever
  // comes first: libsecret does not return from a prompt whose daemon died, even when cancelled,
  // so a worker caught there is left behind (it owns what it uses) and the caller gets the reason.
  template <class R>
  static R bounded(std::function<R(KeyringWait&)> op) {
    auto wait = std::make_shared<KeyringWait>();
    auto answer = std::make_shared<std::optional<R>>();
    std::thread([wait, answer, op = std::move(op)] {
      R result = op(*wait);
      {
        std::lock_guard lock(wait->mutex_);
        answer->emplace(std::move(result));
      }
      wait->done_.notify_all();
    }).detach();
    std::unique_lock lock(wait->mutex_);
    wait->done_.wait(lock, [&] { return answer->has_value() || wait->reason_.load() != kNone; });
    if (answer->has_value()) return std::move(**answer);
    return Err(wait->explain(nullptr, kNoAnswer));
  }

  // The text for a call that failed with `error` (consumed): why the wait was ended, when it was.
  std::string explain(GError* error, const char* fallback) {
    std::string own = error && error->message ? error->message : fallback;
    if (error) g_error_free(error);
    switch (reason_.load()) {
      case kTimeout:
        return std::string(kNoAnswer) + " en " + std::to_string(kKeyringWaitSeconds) +
               " s (¿una petición de contraseña sin contestar?): " + kUnlockHint + " y vuelve a abrir Corvena";
      case kVanished:
        return "el llavero (Secret Service) se cerró sin contestar, quizá con su petición de contraseña abierta: "
               "vuelve a abrir Corvena y " +
               std::string(kUnlockHint) + " cuando lo pida";
      case kStopping:
        return "cancel: Corvena se está cerrando";
      default:
        return own;
    }
  }

 private:
  void end(Reason reason) {
    int none = kNone;
    if (!reason_.compare_exchange_strong(none, reason)) return;
    g_cancellable_cancel(cancellable_);
    { std::lock_guard lock(mutex_); }
    done_.notify_all();
  }

  void watch() {
    g_main_context_push_thread_default(context_);
    guint watcher = 0;
    if (bus_)
      watcher = g_bus_watch_name_on_connection(
          bus_, kBusName, G_BUS_NAME_WATCHER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
            auto* wait = static_cast<KeyringWait*>(self);
            // A new owner is a new daemon: whatever the old one was asked is lost.
            if (wait->owner_.empty())
              wait->owner_ = owner;
            else if (wait->owner_ != owner)
              wait->end(kVanished);
          },
          [](GDBusConnection*, const gchar*, gpointer self) {
            auto* wait = static_cast<KeyringWait*>(self);
            // Before it first appears the service may still be starting on demand.
            if (!wait->owner_.empty()) wait->end(kVanished);
          },
          this, nullptr);
    GSource* timer = g_timeout_source_new_seconds(kKeyringWaitSeconds);
    g_source_set_callback(
        timer,
        [](gpointer self) -> gboolean {
          static_cast<KeyringWait*>(self)->end(kTimeout);
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(timer, context_);
    g_main_loop_run(loop_);
    g_source_destroy(timer);
    g_source_unref(timer);
    if (watcher) g_bus_unwatch_name(watcher);
    // Lets the watcher's last callbacks be released in this context.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
  }

  GCancellable* cancellable_;
  GMainContext* context_;
  GMainLoop* loop_;
  GDBusConnection* bus_;
  std::string owner_;  // touched only on the watch thread
  std::atomic<int> reason_{kNone};
  std::mutex mutex_;
  std::condition_variable done_;
  HostWait host_wait_;
  std::thread thread_;
};

std::string md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) out += {hex[digest[i] >> 4], hex[digest[i] & 15]};
  return out;
}

std::string lockedText(const std::string& service, const std::string& account) {
  return "el llavero está bloqueado y no se pudo usar «" + account + "» de " + service + ": " + kUnlockHint +
         " (la contraseña de la sesión o la de «Contraseñas y claves») y vuelve a abrir Corvena";
}

// The items of one search, released with it.
struct Items {
  GList* list = nullptr;
  Items() = default;
  Items(const Items&) = delete;
  Items& operator=(const Items&) = delete;
  ~Items() { g_list_free_full(list, g_object_unref); }
  void reset(GList* items) {
    g_list_free_full(list, g_object_unref);
    list = items;
  }
};

class LibsecretStore : public SecretStore, public std::enable_shared_from_this<LibsecretStore> {
 public:
  ~LibsecretStore() override {
    for (auto& [name, schema] : schemas_) secret_schema_unref(schema);
  }
  std::string kind() const override { return "libsecret"; }

  Result<std::optional<std::string>> get(const std::string& service, const std::string& account) override {
    return KeyringWait::bounded<Result<std::optional<std::string>>>(
        [self = shared_from_this(), service, account](KeyringWait& wait) {
          return self->read(wait, service, account);
        });
  }
  Status set(const std::string& service, const std::string& account, const std::string& value) override {
    return KeyringWait::bounded<Status>([self = shared_from_this(), service, account, value](KeyringWait& wait) {
      return self->store(wait, service, account, value);
    });
  }
  Status create(const std::string& service, const std::string& account, const std::string& value) override {
    return KeyringWait::bounded<Status>([self = shared_from_this(), service, account, value](KeyringWait& wait) {
      return self->add(wait, service, account, value);
    });
  }
  Status remove(const std::string& service, const std::string& account) override {
    return KeyringWait::bounded<Status>([self = shared_from_this(), service, account](KeyringWait& wait) {
      return self->erase(wait, service, account);
    });
  }

 private:
  Result<std::optional<std::string>> read(KeyringWait& wait, const std::string& service, const std::string& account) {
    Items items;
    if (auto found = findUnlocked(wait, service, account, items); !found) return found.error();
    for (GList* i = items.list; i; i = i->next) {
      SecretValue* value = secret_item_get_secret(SECRET_ITEM(i->data));
      if (!value) continue;
      gsize size = 0;
      const gchar* data = secret_value_get(value, &size);
      std::string bytes(data, size);
      secret_value_unref(value);
      return std::optional<std::string>(std::move(bytes));
    }
    if (items.list) return Err(lockedText(service, account));
    return std::optional<std::string>();
  }

  Status store(KeyringWait& wait, const std::string& service, const std::string& account, const std::string& value) {
    SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "application/octet-stream");
    GError* error = nullptr;
    std::string label = service + " " + account;
    gboolean ok = secret_password_store_binary_sync(schema(service), SECRET_COLLECTION_DEFAULT, label.c_str(), secret,
                                                    wait.cancellable(), &error, "account", account.c_str(), nullptr);
    secret_value_unref(secret);
    if (!ok || error) return Err(wait.explain(error, "el llavero no guardó el valor"));
    return Status::Ok();
  }

  Status add(KeyringWait& wait, const std::string& service, const std::string& account, const std::string& value) {
    auto collection = defaultCollection(wait, service, account);
    if (!collection) return collection.error();
    Status made = createIn(wait, *collection, service, account, value);
    g_object_unref(*collection);
    return made;
  }

  // The collection new items go to, as the service shows it now (a new reference).
  Result<SecretCollection*> defaultCollection(KeyringWait& wait, const std::string& service,
                                              const std::string& account) {
    GError* error = nullptr;
    SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, wait.cancellable(), &error);
    if (!secrets) return Err(wait.explain(error, kNoAnswer));
    SecretCollection* collection = secret_collection_for_alias_sync(secrets, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, wait.cancellable(), &error);
    g_object_unref(secrets);
    if (collection) return collection;
    if (error) return Err(wait.explain(error, kNoAnswer));
    return Err("el llavero no tiene colección predeterminada donde guardar «" + account + "» de " + service);
  }

  Status erase(KeyringWait& wait, const std::string& service, const std::string& account) {
    Items items;
    if (auto found = findUnlocked(wait, service, account, items); !found) return found.error();
    for (GList* i = items.list; i; i = i->next) {
      SecretItem* item = SECRET_ITEM(i->data);
      if (secret_item_get_locked(item)) return Err(lockedText(service, account));
      GError* error = nullptr;
      if (!secret_item_delete_sync(item, wait.cancellable(), &error))
        return Err(wait.explain(error, "el llavero no borró el valor"));
    }
    return Status::Ok();
  }

  // The items of `account` that are (or, locked and unnamed, may be) of `service`, found without
  // the schema name.
  Result<GList*> search(KeyringWait& wait, const std::string& service, const std::string& account) {
    GError* error = nullptr;
    SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, wait.cancellable(), &error);
    if (!secrets) return Err(wait.explain(error, kNoAnswer));
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    GList* found = secret_service_search_sync(secrets, nullptr, attributes,
                                              SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                              wait.cancellable(), &error);
    g_hash_table_unref(attributes);
    g_object_unref(secrets);
    if (error) {
      g_list_free_full(found, g_object_unref);
      return Err(wait.explain(error, kNoAnswer));
    }
    const std::string hashed = md5Hex(service);
    GList* ours = nullptr;
    for (GList* i = found; i; i = i->next) {
      auto* item = SECRET_ITEM(i->data);
      GHashTable* attrs = secret_item_get_attributes(item);
      auto value = [&](const char* name) -> std::string {
        auto* v = attrs ? static_cast<const char*>(g_hash_table_lookup(attrs, name)) : nullptr;
        return v ? v : "";
      };
      std::string schemaName = value("xdg:schema");
      std::string schemaHash = value("gkr:compat:hashed:xdg:schema");
      bool mine = schemaName == service || schemaHash == hashed ||
                  (secret_item_get_locked(item) && schemaHash.empty() &&
                   (schemaName.empty() || schemaName == "org.freedesktop.Secret.Generic"));
      if (attrs) g_hash_table_unref(attrs);
      if (mine) ours = g_list_append(ours, g_object_ref(item));
    }
    g_list_free_full(found, g_object_unref);
    return ours;
  }

  // The service's items of the account, after asking the Secret Service to unlock the locked
  // ones (its prompt, where one can show) and reading them again. Locked items that remain are
  // kept in the list.
  Status findUnlocked(KeyringWait& wait, const std::string& service, const std::string& account, Items& items) {
    auto first = search(wait, service, account);
    if (!first) return first.error();
    items.reset(*first);
    GList* locked = nullptr;
    for (GList* i = items.list; i; i = i->next)
      if (secret_item_get_locked(SECRET_ITEM(i->data))) locked = g_list_append(locked, i->data);
    if (!locked) return Status::Ok();
    Status unlocked = unlock(wait, locked);
    g_list_free(locked);
    if (!unlocked) return unlocked;
    // An item unlocked after it was loaded shows its real attributes only when read again.
    auto again = search(wait, service, account);
    if (!again) return again.error();
    items.reset(*again);
    return Status::Ok();
  }

  // Asks for `objects` (items or collections) to be unlocked; a refused or impossible prompt is
  // no error here (the objects stay locked), a service that fails is.
  Status unlock(KeyringWait& wait, GList* objects) {
    GError* error = nullptr;
    SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, wait.cancellable(), &error);
    if (!secrets) return Err(wait.explain(error, kNoAnswer));
    secret_service_unlock_sync(secrets, objects, wait.cancellable(), nullptr, &error);
    g_object_unref(secrets);
    if (error) return Err(wait.explain(error, kNoAnswer));
    return Status::Ok();
  }

  Status createIn(KeyringWait& wait, SecretCollection* collection, const std::string& service,
                  const std::string& account, const std::string& value) {
    // Unlocked first: only then does a search see the collection's items with their names.
    if (secret_collection_get_locked(collection)) {
      GList* objects = g_list_append(nullptr, collection);
      Status unlocked = unlock(wait, objects);
      g_list_free(objects);
      if (!unlocked) return unlocked;
      // The proxy's cached state is refreshed by loading the collection again.
      auto fresh = defaultCollection(wait, service, account);
      if (!fresh) return fresh.error();
      bool stillLocked = secret_collection_get_locked(*fresh);
      g_object_unref(*fresh);
      if (stillLocked) return Err(lockedText(service, account));
    }
    Items items;
    if (auto found = findUnlocked(wait, service, account, items); !found) return found;
    if (items.list)
      return Err("el llavero ya tiene un elemento «" + account + "» de " + service +
                 " y no se sustituye: si sobra, bórralo tú con «Contraseñas y claves»");
    GHashTable* attributes = secret_attributes_build(schema(service), "account", account.c_str(), nullptr);
    SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "application/octet-stream");
    std::string label = service + " " + account;
    GError* error = nullptr;
    // Never with the replace flag: an item that appeared meanwhile is kept next to the new one.
    SecretItem* item = secret_item_create_sync(collection, schema(service), attributes, label.c_str(), secret,
                                               SECRET_ITEM_CREATE_NONE, wait.cancellable(), &error);
    secret_value_unref(secret);
    g_hash_table_unref(attributes);
    if (!item) return Err(wait.explain(error, "el llavero no guardó el valor"));
    g_object_unref(item);
    return Status::Ok();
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
  auto answered = KeyringWait::bounded<Status>([](KeyringWait& wait) -> Status {
    GError* error = nullptr;
    // Opening a session is a round trip to the service itself, not only to the bus.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, wait.cancellable(), &error);
    if (!service) return Err(wait.explain(error, kNoAnswer));
    if (error) g_error_free(error);
    g_object_unref(service);
    return Status::Ok();
  });
  return answered.ok();
}

std::shared_ptr<SecretStore> secretStore() {
  HostServices& services = hostServices();
  std::lock_guard lock(services.mutex);
  auto& store = services.secrets;
  if (store) return store;
  if ((store = coreEnv().options().secrets)) return store;
  std::string path = dataDir() + "/" + kSecretsFileName;
  if (secretStoreKind() == "file") {
    store = fileSecretStore(path);
  } else if (secretServiceAnswers()) {
    store = libsecretStore();
  } else {
    logError("[host] no responde ningún Secret Service: los secretos se guardan en " + path +
             " (solo legible por este usuario)");
    store = fileSecretStore(path);
  }
  return store;
}

}  // namespace corvena::host
