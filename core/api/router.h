// The request router of the Local API (Enrutador): ordered layers of three kinds (routes,
// middleware, mounted sub-routers), parameter handlers, pattern compilation and resolution.
// Requests are plain records; there is no socket here (host/server carries them over HTTP).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/common/json.h"

namespace corvena::api {

class RequestScope;

struct Request {
  std::string method = "GET";
  std::string path;
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> params;
  std::optional<Json> body;
  std::map<std::string, std::string> headers;  // lower-cased names
  std::string userId;
  // What belongs to this request only (request_scope.h); set by atenderLocal.
  RequestScope* scope = nullptr;
};

struct Response {
  int status = 200;
  std::optional<Json> body;
  std::map<std::string, std::string> headers;
  // A body already written as JSON text (JsonWriter), sent as it stands in place of `body`.
  std::optional<std::string> text;
};

// The answer object handed to every handler. Only the first answer counts.
class Answer {
 public:
  Answer& status(int code);
  void json(Json value);
  // Answers JSON already written as text (JsonWriter): large answers skip the value tree.
  void jsonText(std::string text);
  void send(Json value);
  void end();
  Answer& setHeader(const std::string& name, const std::string& value);

  bool answered() const { return answered_; }
  const Response& response() const { return response_; }
  // Hands the response over (the answer keeps an empty one).
  Response take() { return std::exchange(response_, Response{}); }

 private:
  bool answered_ = false;
  Response response_;
};

using Next = std::function<void()>;
using Handler = std::function<void(Request&, Answer&)>;
using Middleware = std::function<void(Request&, Answer&, const Next&)>;
using ParamHandler = std::function<void(Request&, Answer&, const Next&, const std::string& value)>;

struct RouteInfo {
  std::string method;
  std::string pattern;
};

class Enrutador {
 public:
  struct Capa;  // a layer: "ruta", "mw" or "router"

  Enrutador();
  ~Enrutador();

  Enrutador& ruta(const std::string& method, const std::string& pattern, Handler fn);
  Enrutador& get(const std::string& pattern, Handler fn) { return ruta("GET", pattern, std::move(fn)); }
  Enrutador& post(const std::string& pattern, Handler fn) { return ruta("POST", pattern, std::move(fn)); }
  Enrutador& put(const std::string& pattern, Handler fn) { return ruta("PUT", pattern, std::move(fn)); }
  Enrutador& patch(const std::string& pattern, Handler fn) { return ruta("PATCH", pattern, std::move(fn)); }
  Enrutador& del(const std::string& pattern, Handler fn) { return ruta("DELETE", pattern, std::move(fn)); }
  Enrutador& use(const std::string& prefix, std::shared_ptr<Enrutador> router);
  Enrutador& use(const std::string& prefix, Middleware fn);
  Enrutador& use(Middleware fn) { return use("", std::move(fn)); }
  Enrutador& param(const std::string& name, ParamHandler fn);

  std::vector<RouteInfo> rutas(const std::string& prefix = "") const;
  // Resolves the request; nothing when no layer answered.
  std::optional<Response> atender(Request& request) const;

 private:
  std::vector<std::unique_ptr<Capa>> capas_;
  std::map<std::string, ParamHandler> params_;
};

// A compiled pattern: anchored regex (PCRE2, compiled once) plus parameter names in order of
// appearance. Every path the regex matches starts with literalPrefix, a cheap test run first.
struct CompiledPattern {
  struct Regex;
  std::shared_ptr<const Regex> regex;
  std::string source;  // the regular expression text
  std::vector<std::string> claves;
  std::string literalPrefix;
  // The captured groups (still encoded) when the whole path matches; nothing otherwise.
  std::optional<std::vector<std::string>> match(const std::string& path) const;
};
CompiledPattern compilePattern(const std::string& pattern);

// Decodes %XX escapes; a malformed escape is kept as it stands.
std::string percentDecode(const std::string& text);

}  // namespace corvena::api
