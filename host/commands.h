// The host command table: named requests from the interface to the host (database file,
// secrets, owner check, browser sign-in, links, restart), each answered with a JSON value or
// one error text. The loopback server forwards POST /host/<command> here.
#pragma once

#include <optional>
#include <string>

#include "core/common/json.h"
#include "core/common/result.h"

namespace corvena::host {

struct CommandReply {
  Json value;                         // the JSON result (null when the command returns nothing)
  std::optional<std::string> binary;  // raw bytes for commands that answer bytes
};

// Runs one host command. `args` is the JSON argument object; `rawBody` is the request body as
// bytes for the commands that take raw bytes. Unknown names fail with a clear text.
Result<CommandReply> runHostCommand(const std::string& name, const Json& args, const std::string& rawBody);

}  // namespace corvena::host
