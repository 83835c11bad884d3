#include "host/commands.h"

namespace corvena::host {

Result<CommandReply> runHostCommand(const std::string& name, const Json& /*args*/, const std::string& /*rawBody*/) {
  return Err("orden desconocida del anfitrión: " + name);
}

}  // namespace corvena::host
