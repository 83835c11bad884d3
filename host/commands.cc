/*
 * Looks a command name up in a fixed map and runs its handler, which reads its text arguments from
 * the JSON, calls the host service behind it and wraps the outcome as a reply. Failures travel as
 * return values: the first step that fails ends the handler and its error becomes the answer, so
 * arguments are checked before a service is called. The secret commands also pass a filter on the
 * key name before they reach the store. Handlers that wait on a person do so through waitUnlocked,
 * so the core lock is not held during the wait.
 */
#include "host/commands.h"

#include <functional>
#include <map>
#include <set>

#include "core/common/core_lock.h"
#include "host/encrypted_store.h"
#include "host/owner_check.h"
#include "host/restart.h"
#include "host/secret_store.h"
#include "host/sign_in.h"
#include "host/url_opener.h"

namespace corvena::host {
namespace {

// Reads a text argument, or says which one is missing or mistyped.
Result<std::string> textArg(const std::string& command, const Json& args, const char* name) {
  // The order matters: operator[] on a const Json must not be asked for an absent key, so contains
  // has to pass first. An empty string is accepted; a number or null is refused.
  if (!args.is_object() || !args.contains(name) || !args[name].is_string())
    return Err("argumentos no válidos para " + command + ": falta el texto «" + std::string(name) + "»");
  return args[name].get<std::string>();
}

Result<CommandReply> reply(Json value) { return CommandReply{std::move(value), std::nullopt}; }

// An error passes through unchanged; success has no data to carry and is answered as null.
Result<CommandReply> replyStatus(const Status& status) {
  if (!status) return status.error();
  return reply(nullptr);
}

using Handler = std::function<Result<CommandReply>(const std::string& name, const Json& args)>;

Result<CommandReply> dbBackup(const std::string& name, const Json& args) {
  auto suffix = textArg(name, args, "suffix");
  if (!suffix) return suffix.error();
  auto copy = desktopDbFile()->backup(*suffix);
  if (!copy) return copy.error();
  // An empty inner optional means there is no database file to copy yet. That is a success
  // answered with null, not an error.
  return reply(copy->has_value() ? Json(**copy) : Json(nullptr));
}

// The secrets the interface keeps through the secret commands. The sync sessions
// ("sync_session", "sync_vault") belong to the core's sync engine, which reads them itself
// (host/sync_host.cc), and the database key lives under another service: a page never reads,
// replaces or removes them, nor anything else in the store.
const std::set<std::string> kInterfaceSecrets = {"pf_price_key"};

// Runs before the store is asked for, so a refused name causes no lookup. The match is exact,
// including case.
Status interfaceSecret(const std::string& command, const std::string& key) {
  if (kInterfaceSecrets.count(key)) return Status::Ok();
  return Err(command + ": el secreto «" + key + "» no es de la interfaz");
}

Result<CommandReply> secretGet(const std::string& name, const Json& args) {
  auto key = textArg(name, args, "key");
  if (!key) return key.error();
  if (Status allowed = interfaceSecret(name, *key); !allowed) return allowed.error();
  auto value = secretStore()->get(kSecretsService, *key);
  if (!value) return value.error();
  // An absent secret answers null, while a stored empty string answers "", so the two stay
  // distinguishable.
  if (!value->has_value()) return reply(nullptr);
  Json text = **value;
  // The store may hold arbitrary bytes, but a JSON string must be UTF-8. dump() is called only
  // because it throws on invalid text: here that becomes an error reply instead of an exception
  // when the reply is serialized.
  try {
    (void)text.dump();
  } catch (const Json::exception&) {
    return Err("el secreto guardado en «" + *key + "» no es texto UTF-8");
  }
  return reply(std::move(text));
}

Result<CommandReply> secretSet(const std::string& name, const Json& args) {
  auto key = textArg(name, args, "key");
  if (!key) return key.error();
  auto value = textArg(name, args, "value");
  if (!value) return value.error();
  if (Status allowed = interfaceSecret(name, *key); !allowed) return allowed.error();
  return replyStatus(secretStore()->set(kSecretsService, *key, *value));
}

Result<CommandReply> secretRemove(const std::string& name, const Json& args) {
  auto key = textArg(name, args, "key");
  if (!key) return key.error();
  if (Status allowed = interfaceSecret(name, *key); !allowed) return allowed.error();
  return replyStatus(secretStore()->remove(kSecretsService, *key));
}

Result<CommandReply> authenticate(const std::string& name, const Json& args) {
  auto reason = textArg(name, args, "reason");
  if (!reason) return reason.error();
  auto check = ownerCheck();
  // The prompt may stay up for minutes.
  return replyStatus(waitUnlocked([&] { return check->authenticate(*reason); }));
}

Result<CommandReply> ownerCheckStatus(const std::string&, const Json&) {
  auto state = ownerCheck()->availability();
  // Both keys are present in either case; the reason is null exactly when the check is available.
  return reply(Json{{"available", state.available}, {"reason", state.available ? Json(nullptr) : Json(state.reason)}});
}

Result<CommandReply> appleWebLoginCommand(const std::string& name, const Json& args) {
  auto challenge = textArg(name, args, "challenge");
  if (!challenge) return challenge.error();
  // The opener is obtained before waitUnlocked, so only the sign-in itself runs without the core
  // lock.
  auto opener = urlOpener();
  // The wait lasts until the browser comes back, up to 180 s.
  auto query = waitUnlocked([&] { return appleWebLogin(*challenge, *opener); });
  if (!query) return query.error();
  return reply(*query);
}

Result<CommandReply> openUrlCommand(const std::string& name, const Json& args) {
  auto url = textArg(name, args, "url");
  if (!url) return url.error();
  return replyStatus(openUrl(*url));
}

Result<CommandReply> restartAppCommand(const std::string&, const Json&) { return replyStatus(restartApp()); }

const std::map<std::string, Handler>& table() {
  // Built on the first call, which the language makes thread-safe, and const afterwards, so
  // lookups need no lock.
  static const std::map<std::string, Handler> commands = {
      {"db_backup", dbBackup},
      {"secret_get", secretGet},
      {"secret_set", secretSet},
      {"secret_remove", secretRemove},
      {"authenticate", authenticate},
      {"owner_check_status", ownerCheckStatus},
      {"apple_web_login", appleWebLoginCommand},
      {"open_url", openUrlCommand},
      {"restart_app", restartAppCommand},
  };
  return commands;
}

}  // namespace

Result<CommandReply> runHostCommand(const std::string& name, const Json& args, const std::string& /*rawBody*/) {
  auto it = table().find(name);
  if (it == table().end()) return Err("orden desconocida del anfitrión: " + name);
  // The name goes along so that a handler's argument errors can say which command they belong to.
  return it->second(name, args);
}

}  // namespace corvena::host
