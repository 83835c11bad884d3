#include "host/server.h"

#include <httplib.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include "core/api/answers.h"
#include "core/api/local_api.h"
#include "core/common/ids.h"
#include "core/common/json.h"
#include "core/common/json_check.h"
#include "core/common/log.h"
#include "core/common/settings.h"
#include "host/commands.h"
#include "host/events.h"
#include "host/host_waits.h"
#include "host/request_front.h"

namespace corvena::host {
namespace {

namespace fs = std::filesystem;

// An event stream holds one worker of the pool; a page that went away (reloaded, closed) is
// noticed only when a write to it fails, so the keep-alive comment is written often enough to hand
// that worker back soon.
constexpr auto kKeepAliveEvery = std::chrono::seconds(2);
// Workers: a page keeps up to six connections (one of them its event stream) and every reload opens
// new ones before the old stream is noticed gone. The library's default (eight on a two-core
// machine) lets two quick reloads queue the next page's requests behind dead streams.
constexpr size_t kWorkers = 32;

// Every answer leaves as it is, never compressed: on the loopback the bytes cost next to nothing,
// while the HTTP library would squeeze a text body with Brotli at its slowest level whenever the
// browser offers "br" (about 1.5 s for the interface bundle or a long activity answer). A body
// handed over as a provider of known length is sent as it stands.
void sendBody(httplib::Response& res, std::string body, const std::string& contentType) {
  if (body.empty()) {
    res.set_content(std::string(), contentType);
    return;
  }
  auto bytes = std::make_shared<const std::string>(std::move(body));
  res.set_content_provider(bytes->size(), contentType, [bytes](size_t offset, size_t length, httplib::DataSink& sink) {
    if (offset > bytes->size()) return false;
    return sink.write(bytes->data() + offset, std::min(length, bytes->size() - offset));
  });
}

void sendJson(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  sendBody(res, body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

// {"error": <text>, "code": <its code>}: the code is the error catalogue's for the text
// (core/api/error_codes.cc) unless one is given, as in every answer of the core.
void sendError(httplib::Response& res, int status, const std::string& message, const std::string& code = {}) {
  sendJson(res, status, api::errorBody(message, code));
}

// A 400 answer for a body that is not JSON or nests too deep; false when the body may go on.
bool refuseJsonBody(httplib::Response& res, const std::string& body) {
  switch (checkJson(body)) {
    case JsonCheck::kValid:
      return false;
    case JsonCheck::kInvalid:
      sendError(res, 400, "El cuerpo de la petición no es JSON válido");
      return true;
    case JsonCheck::kTooDeep:
      sendError(res, 400, tooDeepMessage());
      return true;
  }
  return true;
}

bool sameSecret(const std::string& given, const std::string& token) {
  return given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

std::optional<std::string> cookieValue(const httplib::Request& req, const std::string& name) {
  const size_t count = req.get_header_value_count("Cookie");
  for (size_t i = 0; i < count; ++i) {
    const std::string header = req.get_header_value("Cookie", i);
    size_t start = 0;
    while (start <= header.size()) {
      size_t end = header.find(';', start);
      if (end == std::string::npos) end = header.size();
      std::string pair = trim(header.substr(start, end - start));
      size_t eq = pair.find('=');
      if (eq != std::string::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
      start = end + 1;
    }
  }
  return std::nullopt;
}

// The raw query of the target without its `token` pairs.
std::string queryWithoutToken(const std::string& query) {
  std::string out;
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(start, end - start);
    std::string key = pair.substr(0, pair.find('='));
    if (!pair.empty() && key != "token") out += (out.empty() ? "" : "&") + pair;
    start = end + 1;
  }
  return out;
}

bool equalsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

bool isApiPath(const std::string& path) { return path == "/api" || path.starts_with("/api/"); }
bool isHostPath(const std::string& path) { return path == "/host" || path.starts_with("/host/"); }

std::string contentTypeFor(const fs::path& file) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".gz", "application/gzip"},
      {".wasm", "application/wasm"},
  };
  auto it = kTypes.find(file.extension().string());
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

std::optional<std::string> readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

const char* kNotBuiltPage =
    "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>Corvena</title></head>"
    "<body><h1>Corvena</h1><p>La interfaz no está compilada: ejecuta la compilación de ui/ "
    "(npm run build) y vuelve a abrir Corvena. La API local funciona igualmente.</p></body></html>";

// The answer to a page load without this launch's token, in both languages of the interface.
const char* kNoTokenPage =
    "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>Corvena</title>"
    "<style>body{font:16px/1.5 system-ui,sans-serif;max-width:36rem;margin:12vh auto;padding:0 1.5rem;"
    "color:#1f2430;background:#fff}@media (prefers-color-scheme:dark){body{color:#e6e8ee;background:#15171c}}"
    "h1{font-size:1.6rem;margin:0 0 1rem}section+section{margin-top:2rem}code{font-size:.95em}</style></head><body>"
    "<main><h1>Corvena</h1>"
    "<section lang=\"es\"><p>Esta dirección no abre Corvena por sí sola: cada arranque usa una clave nueva.</p>"
    "<p>Abre Corvena desde su ventana, o con la dirección completa (la que termina en "
    "<code>?token=…</code>) que escribe al arrancar <code>bash scripts/run.sh</code> o <code>corvena "
    "serve</code>.</p></section>"
    "<section lang=\"en\"><p>This address does not open Corvena on its own: every launch uses a new key.</p>"
    "<p>Open Corvena from its window, or with the full address (the one ending in <code>?token=…</code>) "
    "that <code>bash scripts/run.sh</code> or <code>corvena serve</code> prints when it starts.</p></section>"
    "</main></body></html>";

// "scheme://host[:port]" of a configured base URL (any path dropped).
std::string originOfBase(const std::string& base) {
  const size_t scheme = base.find("://");
  const size_t path = scheme == std::string::npos ? std::string::npos : base.find('/', scheme + 3);
  return base.substr(0, path);
}

}  // namespace

std::string contentSecurityPolicy() {
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
         "img-src 'self' data: blob: " +
         originOfBase(serviceUrl(Service::Brandfetch)) + "; connect-src 'self' " +
         originOfBase(serviceUrl(Service::Cloud)) +
         "; worker-src 'self' blob:; object-src 'none'; base-uri 'self'; form-action 'none'";
}

namespace {

// One open event stream: events queue here until its provider writes them.
struct EventStream {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> pending;
  bool closed = false;
  int64_t subscription = 0;
};

std::string formatEvent(const HostEvent& e) {
  return "event: " + e.name + "\ndata: " + e.payload.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n";
}

}  // namespace

struct LoopbackServer::Impl {
  ServerOptions options;
  std::unique_ptr<RequestFront> http;
  std::thread thread;
  int port = 0;
  std::string token;
  std::optional<std::string> uiDist;
  bool running = false;

  std::mutex streamsMu;
  std::set<std::shared_ptr<EventStream>> streams;
  bool stopping = false;

  std::string cookieName() const { return "corvena_token_" + std::to_string(port); }

  // Host, Origin and token checks; true when the request was refused or answered here.
  bool refuse(const httplib::Request& req, httplib::Response& res) {
    const std::string portText = std::to_string(port);
    // A second Host header could name another site than the one checked.
    if (req.get_header_value_count("Host") > 1) {
      sendError(res, 400, "La petición lleva más de una cabecera Host");
      return true;
    }
    const std::string host = req.get_header_value("Host");
    if (host != "127.0.0.1:" + portText && host != "localhost:" + portText) {
      sendError(res, 403, "Host no permitido");
      return true;
    }
    if (req.has_header("Origin")) {
      const std::string origin = req.get_header_value("Origin");
      if (origin != "http://127.0.0.1:" + portText && origin != "http://localhost:" + portText) {
        sendError(res, 403, "Origen no permitido");
        return true;
      }
    }
    if (auto cookie = cookieValue(req, cookieName()); cookie && sameSecret(*cookie, token)) return false;
    const std::string auth = req.get_header_value("Authorization");
    if (auth.starts_with("Bearer ") && sameSecret(trim(auth.substr(7)), token)) return false;

    // The first page load carries the token in the query: trade it for the cookie.
    const bool pageLoad = req.method == "GET" && !isApiPath(req.path) && !isHostPath(req.path);
    if (pageLoad && req.has_param("token") && sameSecret(req.get_param_value("token"), token)) {
      const size_t q = req.target.find('?');
      // Always a path of this server: "//evil.test/" or "/\\evil.test/" would leave it.
      std::string location = req.target.substr(0, q);
      location = "/" + location.substr(std::min(location.find_first_not_of("/\\"), location.size()));
      std::string rest = q == std::string::npos ? "" : queryWithoutToken(req.target.substr(q + 1));
      if (!rest.empty()) location += "?" + rest;
      res.status = 302;
      res.set_header("Location", location);
      res.set_header("Set-Cookie", cookieName() + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
      res.set_header("Cache-Control", "no-store");
      return true;
    }
    if (pageLoad) {
      // A bookmark or an old address: a page that says how to open Corvena, not an API error.
      res.status = 401;
      res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
      res.set_header("Cache-Control", "no-store");
      sendBody(res, kNoTokenPage, "text/html; charset=utf-8");
      return true;
    }
    sendError(res, 401, "No autorizado");
    return true;
  }

  // The HTTP library caps a body of declared length but reads a chunked one without any limit,
  // so a body must come with its length.
  bool refuseBody(const httplib::Request& req, httplib::Response& res) {
    if (!req.has_header("Transfer-Encoding")) return false;
    sendError(res, 411, "El cuerpo de la petición tiene que llegar con su longitud (Content-Length)");
    return true;
  }

  void handleApi(const httplib::Request& req, httplib::Response& res) {
    api::FetchOptions options;
    options.method = req.method;
    if (!req.body.empty()) {
      if (refuseJsonBody(res, req.body)) return;
      options.body = req.body;
    }
    for (const auto& [name, value] : req.headers) options.headers[name] = value;
    auto answer = api::atenderLocal(req.target, options);
    if (!answer.ok()) {
      const bool invalid = answer.error().code == "invalid-json";
      return sendError(res, invalid ? 400 : 500, answer.message(), invalid ? "invalid-json" : "unexpected");
    }
    res.status = answer->status;
    std::string contentType = "application/json";
    for (const auto& [name, value] : answer->headers) {
      if (equalsNoCase(name, "Content-Type")) {
        contentType = value;
      } else {
        res.set_header(name, value);
      }
    }
    if (answer->body) sendBody(res, std::move(*answer->body), contentType);
  }

  void handleHostCommand(const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.path.substr(std::string("/host/").size());
    Json args = Json::object();
    std::string raw;
    if (req.get_header_value("Content-Type").starts_with("application/octet-stream")) {
      raw = req.body;
      for (const auto& [key, value] : req.params) args[key] = value;
    } else if (!req.body.empty()) {
      if (refuseJsonBody(res, req.body)) return;
      args = Json::parse(req.body);
    }
    Result<CommandReply> reply = Err("");
    try {
      reply = runHostCommand(name, args, raw);
    } catch (const std::exception& e) {
      reply = Err(std::string("Error: ") + e.what());
    }
    if (!reply.ok()) return sendError(res, 500, reply.message(), "command-failed");
    if (reply->binary) {
      res.status = 200;
      sendBody(res, std::move(*reply->binary), "application/octet-stream");
      return;
    }
    sendJson(res, 200, reply->value);
  }

  void handleEvents(httplib::Response& res) {
    auto stream = std::make_shared<EventStream>();
    {
      std::lock_guard l(streamsMu);
      if (stopping) return sendError(res, 503, "El servidor se está cerrando");
      streams.insert(stream);
    }
    stream->pending.push_back(": conectado\n\n");
    std::weak_ptr<EventStream> weak = stream;
    stream->subscription = subscribeEvents([weak](const HostEvent& e) {
      if (auto s = weak.lock()) {
        std::lock_guard l(s->mu);
        s->pending.push_back(formatEvent(e));
        s->cv.notify_one();
      }
    });
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [stream](size_t, httplib::DataSink& sink) {
          std::unique_lock l(stream->mu);
          stream->cv.wait_for(l, kKeepAliveEvery, [&] { return !stream->pending.empty() || stream->closed; });
          if (stream->closed) {
            l.unlock();
            sink.done();
            return true;
          }
          std::deque<std::string> out;
          out.swap(stream->pending);
          l.unlock();
          if (out.empty()) out.push_back(": \n\n");  // keep-alive; also finds a gone client
          for (const auto& chunk : out) {
            if (!sink.write(chunk.data(), chunk.size())) return false;
          }
          return true;
        },
        [this, stream](bool) {
          unsubscribeEvents(stream->subscription);
          std::lock_guard l(streamsMu);
          streams.erase(stream);
        });
  }

  void handleStatic(const httplib::Request& req, httplib::Response& res) {
    res.set_header("Content-Security-Policy", contentSecurityPolicy());
    if (!uiDist) {
      res.status = 200;
      sendBody(res, kNotBuiltPage, "text/html; charset=utf-8");
      return;
    }
    const fs::path root = fs::weakly_canonical(*uiDist);
    std::error_code ec;
    fs::path wanted = fs::weakly_canonical(root / fs::path(req.path).relative_path(), ec);
    const bool inside =
        !ec && std::mismatch(root.begin(), root.end(), wanted.begin(), wanted.end()).first == root.end();
    if (inside && fs::is_regular_file(wanted, ec)) {
      if (auto bytes = readFile(wanted)) {
        res.status = 200;
        // The bundler names every asset after its content: a name never changes meaning.
        if (const fs::path rel = wanted.lexically_relative(root); !rel.empty() && *rel.begin() == "assets") {
          res.set_header("Cache-Control", "public, max-age=31536000, immutable");
        }
        sendBody(res, std::move(*bytes), contentTypeFor(wanted));
        return;
      }
    }
    // A missing file (a name with an extension) is not found; any other path is a client-side
    // route of the interface and gets its page.
    const std::string last = fs::path(req.path).filename().string();
    if (last.find('.') != std::string::npos) return sendError(res, 404, "No encontrado: " + req.path);
    auto index = readFile(root / "index.html");
    if (!index) return sendError(res, 500, "No se puede leer index.html");
    res.status = 200;
    res.set_header("Cache-Control", "no-cache");
    sendBody(res, std::move(*index), "text/html; charset=utf-8");
  }

  void dispatch(const httplib::Request& req, httplib::Response& res) {
    if (isApiPath(req.path)) return handleApi(req, res);
    if (req.path == "/host/events" && req.method == "GET") return handleEvents(res);
    if (req.path.starts_with("/host/") && req.method == "POST" && req.path.size() > 6)
      return handleHostCommand(req, res);
    if (isHostPath(req.path)) return sendError(res, 404, "Sin ruta: " + req.path);
    if (req.method != "GET") return sendError(res, 405, "Método no permitido");
    handleStatic(req, res);
  }
};

LoopbackServer::LoopbackServer(ServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->token = toHex(randomBytes(32));
  if (!impl_->options.uiDist) {
    impl_->uiDist = findUiDist();
  } else if (std::error_code ec; fs::is_regular_file(fs::path(*impl_->options.uiDist) / "index.html", ec)) {
    impl_->uiDist = impl_->options.uiDist;
  }
}

LoopbackServer::~LoopbackServer() { stop(); }

Status LoopbackServer::start() {
  Impl& s = *impl_;
  if (s.running) return Status::Ok();
  FrontLimits limits;
  limits.maxBodyBytes = s.options.maxBodyBytes;
  limits.maxHeadBytes = s.options.maxHeadBytes;
  limits.maxWaiting = s.options.maxWaitingConnections;
  limits.headDeadline = s.options.headDeadline;
  limits.bodyDeadline = s.options.bodyDeadline;
  // Only a request that passes the guards has its body read; any other is answered from its head.
  s.http = std::make_unique<RequestFront>(
      limits,
      [&s](const httplib::Request& head) {
        httplib::Response ignored;
        return !s.refuse(head, ignored) && !s.refuseBody(head, ignored);
      },
      kWorkers);
  httplib::Server& http = *s.http;
  http.set_payload_max_length(s.options.maxBodyBytes);
  // Headers and body leave in separate writes; without this the body waits for the browser's
  // delayed acknowledgement (about 40 ms per answer). (The front sets it on every connection.)
  // The front's listening socket takes SO_REUSEADDR only, never SO_REUSEPORT: a port is this
  // server's alone, never shared with another Corvena that would split the connections.
  http.set_tcp_nodelay(true);
  http.set_pre_routing_handler([&s](const httplib::Request& req, httplib::Response& res) {
    return s.refuse(req, res) || s.refuseBody(req, res) ? httplib::Server::HandlerResponse::Handled
                                                        : httplib::Server::HandlerResponse::Unhandled;
  });
  // The library answers a declared body over the cap with an empty 413; give it the usual text.
  // (Answers of this server carry a Content-Type even when their body is a provider.)
  http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.status == 413 && res.body.empty() && !res.has_header("Content-Type"))
      res.set_content(api::errorBody("El cuerpo de la petición es demasiado grande").dump(), "application/json");
  });
  auto handler = [&s](const httplib::Request& req, httplib::Response& res) { s.dispatch(req, res); };
  http.Get(".*", handler);
  http.Post(".*", handler);
  http.Put(".*", handler);
  http.Patch(".*", handler);
  http.Delete(".*", handler);
  http.Options(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    std::string text = "fallo desconocido";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      text = e.what();
    } catch (...) {
    }
    sendError(res, 500, "Error: " + text, "unexpected");
  });

  s.port = s.http->listenLoopback(s.options.port);
  // Another program holds the wanted port: with anyPortIfTaken this launch runs on another one.
  if (s.port <= 0 && s.options.port != 0 && s.options.anyPortIfTaken) s.port = s.http->listenLoopback(0);
  if (s.port <= 0) {
    s.http.reset();
    return Err(s.options.port == 0 ? std::string("No se pudo abrir un puerto en 127.0.0.1")
                                   : "No se pudo abrir el puerto " + std::to_string(s.options.port) + " en 127.0.0.1");
  }
  s.running = true;
  s.thread = std::thread([&s] { s.http->runFront(); });
  return Status::Ok();
}

void LoopbackServer::stop() {
  Impl& s = *impl_;
  if (!s.running) return;
  // A command waiting on the user (a browser sign-in, the owner check) would otherwise keep its
  // worker, and so the whole process, alive after the window closed.
  cancelHostWaits();
  {
    std::lock_guard l(s.streamsMu);
    s.stopping = true;
    for (const auto& stream : s.streams) {
      std::lock_guard sl(stream->mu);
      stream->closed = true;
      stream->cv.notify_all();
    }
  }
  s.http->stopFront();
  if (s.thread.joinable()) s.thread.join();
  s.running = false;
}

int LoopbackServer::port() const { return impl_->port; }
const std::string& LoopbackServer::token() const { return impl_->token; }
std::string LoopbackServer::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}
std::string LoopbackServer::cookieName() const { return impl_->cookieName(); }

std::optional<std::string> findUiDist() {
  std::error_code ec;
  for (const auto& c : shippedCandidates("ui/dist")) {
    if (fs::is_regular_file(fs::path(c) / "index.html", ec)) return fs::weakly_canonical(c, ec).string();
  }
  return std::nullopt;
}

}  // namespace corvena::host
