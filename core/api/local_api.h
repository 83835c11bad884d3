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

#include "core/api/router.h"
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
// source tree's data/semilla.db); tests point it elsewhere, or give nothing for no seed at all.
void setSeedPath(std::optional<std::string> path);

// REQUIRES: the calling thread does not hold the core lock while another thread may be starting.
Status arrancarApiLocal();
// Fails only when start-up fails or the body text is not valid JSON (no response record then).
Result<FetchResponse> atenderLocal(const std::string& url, const FetchOptions& options = {});

// The two halves of atenderLocal around the router. buildRequest splits the URL at the first "?",
// decodes the query (a repeated key keeps its last value, "+" is a space), parses the body text as
// JSON (an error, code "invalid-json", when it is not), upper-cases the method ("GET" when empty)
// and lower-cases header names. toFetchResponse turns the router's outcome into the answer:
// nothing → 404 {"error": "Sin ruta: <path>"}; Content-Type application/json plus the handler's
// headers; no body text when the record has no body.
Result<Request> buildRequest(const std::string& url, const FetchOptions& options);
FetchResponse toFetchResponse(const std::optional<Response>& response, const std::string& path);

// The resolved local user (valid once started).
std::string localUser();
// Back to NotStarted, closing the database (tests).
void resetApiLocal();

}  // namespace corvena::api
