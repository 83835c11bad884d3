// The Local API's start-up (arrancarApiLocal) and its single request entry (atenderLocal).
// Start-up state machine:
//   NotStarted --arrancar--> Starting --ok--> Ready
//                                     \-fail--> NotStarted (the next call starts over)
// Concurrent callers during Starting wait for the same outcome. Ready is final for the process
// (resetApiLocal returns to NotStarted, for tests).
// Start-up runs in the current core context (core/common/core_env.h): the process-wide services
// and state. arrancarApiLocal(options) first makes a context of those options current. Each
// request gets a RequestScope of its own (request_scope.h).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/api/router.h"
#include "core/common/core_env.h"
#include "core/common/result.h"
#include "core/db/byte_store.h"

namespace corvena::api {

struct FetchOptions {
  std::string method;               // default "GET"
  std::optional<std::string> body;  // JSON text
  std::map<std::string, std::string> headers;
};

struct FetchResponse {
  int status = 200;
  std::optional<std::string> body;  // JSON text; absent when the answer had no body
  std::map<std::string, std::string> headers;
};

// REQUIRES: the calling thread does not hold the core lock while another thread may be starting.
// Starts in the current context. The byte store is CoreOptions::byteStore (default: the store of
// the data folder) and the seed is read from CoreOptions::seedPaths (default:
// <exe dir>/../data/semilla.db and the source tree's data/semilla.db).
Status arrancarApiLocal();
// Unless started or starting: makes a new context of `options` current, then starts in it.
// Started or starting already: the running context stays and this waits like the call above.
Status arrancarApiLocal(CoreOptions options);
// Fails only when start-up fails or the body text is not valid JSON (no response record then).
Result<FetchResponse> atenderLocal(const std::string& url, const FetchOptions& options = {});

// The two halves of atenderLocal around the router. buildRequest splits the URL at the first "?",
// decodes the query (a repeated key keeps its last value, "+" is a space), parses the body text as
// JSON (an error, code "invalid-json", when it is not), upper-cases the method ("GET" when empty)
// and lower-cases header names. toFetchResponse turns the router's outcome into the answer:
// nothing → 404 {"error": "Sin ruta: <path>"}; Content-Type application/json plus the handler's
// headers; no body text when the record has no body.
Result<Request> buildRequest(const std::string& url, const FetchOptions& options);
FetchResponse toFetchResponse(std::optional<Response> response, const std::string& path);

// The resolved local user (valid once started).
std::string localUser();
// Back to NotStarted, closing the database and making a fresh default context current (tests).
void resetApiLocal();

}  // namespace corvena::api
