// The Local API's start-up (arrancarApiLocal) and its single request entry (atenderLocal).
// Start-up state machine:
//   NotStarted --arrancar--> Starting --ok--> Ready
//                                     \-fail--> NotStarted (the next call starts over)
// Concurrent callers during Starting wait for the same outcome. Ready is final for the process
// (resetApiLocal returns to NotStarted, for tests).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/common/result.h"
#include "core/db/byte_store.h"

namespace corvena::api {

struct FetchOptions {
  std::string method;  // default "GET"
  std::optional<std::string> body;  // JSON text
  std::map<std::string, std::string> headers;
};

struct FetchResponse {
  int status = 200;
  std::optional<std::string> body;  // JSON text; absent when the answer had no body
  std::map<std::string, std::string> headers;
};

// Makes the byte store at start-up, given the accepted seed database (if any). The default
// factory is the store of the data folder.
using ByteStoreFactory = std::function<std::shared_ptr<ByteStore>(const std::optional<std::string>& seed)>;
void setByteStoreFactory(ByteStoreFactory factory);

// Where the optional seed database is read from (default: <exe dir>/../data/semilla.db and the
// source tree's data/semilla.db); tests point it elsewhere.
void setSeedPath(std::optional<std::string> path);

Status arrancarApiLocal();
// Fails only when start-up fails or the body text is not valid JSON (no response record then).
Result<FetchResponse> atenderLocal(const std::string& url, const FetchOptions& options = {});

// The resolved local user (valid once started).
std::string localUser();
// Back to NotStarted, closing the database (tests).
void resetApiLocal();

}  // namespace corvena::api
