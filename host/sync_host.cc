/*
 * Builds the callbacks through which the sync engine reaches this host: SyncSecrets forwards each
 * call to the secret store under one service name, and two lambdas publish events and run the
 * browser sign-in.
 */
#include "host/sync_host.h"

#include "host/events.h"
#include "host/secret_store.h"
#include "host/sign_in.h"
#include "host/url_opener.h"

namespace corvena::host {
namespace {

class SyncSecrets : public sync::NamedTexts {
 public:
  Result<std::optional<std::string>> get(const std::string& name) override {
    return secretStore()->get(kSecretsService, name);
  }
  Status set(const std::string& name, const std::string& value) override {
    return secretStore()->set(kSecretsService, name, value);
  }
  Status remove(const std::string& name) override { return secretStore()->remove(kSecretsService, name); }
};

}  // namespace

api::SyncHost syncHost() {
  api::SyncHost h;
  h.secrets = std::make_shared<SyncSecrets>();
  h.notify = [](const std::string& name, const Json& payload) { publishEvent(name, payload); };
  // The temporary shared_ptr from urlOpener() lives until appleWebLogin returns, so the reference
  // stays valid throughout the wait.
  h.browserSignIn = [](const std::string& challenge) { return appleWebLogin(challenge, *urlOpener()); };
  return h;
}

}  // namespace corvena::host
