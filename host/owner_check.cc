/*
 * Asks polkit whether the user at the machine may carry out the unlock action, and turns its
 * answer into a Status. availability checks beforehand that the service runs and knows the action;
 * authenticate shows the prompt and blocks until it is answered or the host stops. ownerCheck
 * picks the implementation on first use and keeps it in the host services.
 */
#include "host/owner_check.h"

#include <polkit/polkit.h>
#include <unistd.h>

#include <mutex>

#include "host/host_env.h"
#include "host/host_waits.h"

namespace corvena::host {
namespace {

constexpr const char* kUnavailable = "la comprobación del propietario no está disponible en este equipo";

// Drops one GObject reference at the end of the scope, so the early returns need no clean-up of
// their own.
template <class T>
struct GObjectRef {
  T* p = nullptr;
  ~GObjectRef() {
    if (p) g_object_unref(p);
  }
};

// Takes over the error and frees it, so the caller must not touch it afterwards. With no error it
// gives the fallback.
std::string takeError(GError* error, const std::string& fallback) {
  std::string text = error ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

class PolkitOwnerCheck : public OwnerCheck {
 public:
  OwnerCheckAvailability availability() override {
    GError* error = nullptr;
    GObjectRef<PolkitAuthority> authority{polkit_authority_get_sync(nullptr, &error)};
    if (!authority.p) return {false, std::string(kUnavailable) + ": " + takeError(error, "polkit no responde")};
    // The authority object can exist with no polkit service behind it; a null owner shows that
    // case.
    gchar* owner = polkit_authority_get_owner(authority.p);
    if (!owner) return {false, std::string(kUnavailable) + ": polkit no está en marcha"};
    g_free(owner);
    GList* actions = polkit_authority_enumerate_actions_sync(authority.p, nullptr, &error);
    // A null list may just mean there are no actions, so failure is read from error instead.
    if (error) return {false, std::string(kUnavailable) + ": " + takeError(error, "")};
    bool found = false;
    for (GList* a = actions; a; a = a->next) {
      auto* d = static_cast<PolkitActionDescription*>(a->data);
      if (g_strcmp0(polkit_action_description_get_action_id(d), kUnlockAction) == 0) found = true;
    }
    g_list_free_full(actions, g_object_unref);
    if (!found) return {false, std::string(kUnavailable) + ": falta la acción de polkit " + kUnlockAction};
    return {true, ""};
  }

  // The prompt shows the action's own message ("Desbloquea Corvena", localised by polkit):
  // polkit lets only privileged callers replace it, so `reason` is not sent.
  Status authenticate(const std::string& /*reason*/) override {
    GError* error = nullptr;
    GObjectRef<PolkitAuthority> authority{polkit_authority_get_sync(nullptr, &error)};
    if (!authority.p) return Err(std::string(kUnavailable) + ": " + takeError(error, "polkit no responde"));
    // The subject is this very process; a start time of 0 lets polkit look it up.
    GObjectRef<PolkitSubject> subject{polkit_unix_process_new_for_owner(getpid(), 0, getuid())};
    GObjectRef<PolkitDetails> details{polkit_details_new()};
    // The host stopping withdraws the prompt instead of waiting for the user to answer it.
    GObjectRef<GCancellable> cancellable{g_cancellable_new()};
    // Declared after cancellable, so it is destroyed first: the callback is unregistered before
    // the pointer it holds is released.
    HostWait hostWait([c = cancellable.p] { g_cancellable_cancel(c); });
    GObjectRef<PolkitAuthorizationResult> result{polkit_authority_check_authorization_sync(
        authority.p, subject.p, kUnlockAction, details.p, POLKIT_CHECK_AUTHORIZATION_FLAGS_ALLOW_USER_INTERACTION,
        cancellable.p, &error)};
    if (!result.p) {
      if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return Err(kWaitCancelled);
      }
      return Err(takeError(error, kUnavailable));
    }
    if (polkit_authorization_result_get_is_authorized(result.p)) return Status::Ok();
    // Closing the prompt gives the same text as a host cancel, which the interface treats as
    // silent.
    if (polkit_authorization_result_get_dismissed(result.p)) return Err("cancel");
    // Interaction was allowed, so a challenge still open means that no agent could ask for the
    // password.
    if (polkit_authorization_result_get_is_challenge(result.p))
      return Err("no hay ningún agente de polkit que pueda pedir la contraseña");
    return Err("no se ha podido comprobar que eres el propietario del equipo");
  }
};

}  // namespace

std::shared_ptr<OwnerCheck> polkitOwnerCheck() { return std::make_shared<PolkitOwnerCheck>(); }

// The context's own option wins, with polkit as the fallback. The lock makes concurrent first
// calls share one object.
std::shared_ptr<OwnerCheck> ownerCheck() {
  HostServices& services = hostServices();
  std::lock_guard lock(services.mutex);
  if (!services.ownerCheck) services.ownerCheck = coreEnv().options().ownerCheck;
  if (!services.ownerCheck) services.ownerCheck = polkitOwnerCheck();
  return services.ownerCheck;
}

}  // namespace corvena::host
