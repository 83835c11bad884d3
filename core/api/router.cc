// Resolves a request by trying a router's layers in the order they were added until one answers.
// Middleware runs and lets the search go on unless it answers, a mounted router gets a copy of the
// request with its prefix removed, and a route runs its parameter handlers and then its own
// handler. Answer collects the result and ignores changes after the first answer, which is how the
// loop knows when to stop. Patterns are compiled once at registration and only matched afterwards.
// The macro must come before pcre2.h, which uses it to choose the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/api/router.h"

#include <pcre2.h>

#include <exception>
#include <stdexcept>
#include <utility>

#include "core/api/answers.h"

namespace corvena::api {

// ---- Answer --------------------------------------------------------------------------------

Answer& Answer::status(int code) {
  // A status set after the answer is ignored, so callers write status(201).json(...) and not the
  // reverse.
  if (!answered_) response_.status = code;
  return *this;
}

void Answer::json(Json value) {
  if (answered_) return;
  answered_ = true;
  response_.body = std::move(value);
}

// Shares the answered flag with json: whichever is called first decides whether `body` or `text`
// is filled.
void Answer::jsonText(std::string text) {
  if (answered_) return;
  answered_ = true;
  response_.text = std::move(text);
}

void Answer::send(Json value) { json(std::move(value)); }

// Answers without a body, keeping the status and headers set so far.
void Answer::end() {
  if (answered_) return;
  answered_ = true;
  response_.body.reset();
  response_.text.reset();
}

Answer& Answer::setHeader(const std::string& name, const std::string& value) {
  if (!answered_) response_.headers[name] = value;
  return *this;
}

// ---- Layers --------------------------------------------------------------------------------

struct Enrutador::Capa {
  // The kind tells which of the fields below are filled; the others keep their empty defaults and
  // must not be used.
  enum class Kind { kRuta, kMw, kRouter };
  Kind kind;
  // "ruta"
  std::string metodo;
  // The pattern as registered, kept for rutas(); matching uses `compiled`.
  std::string patron;
  CompiledPattern compiled;
  Handler fn;
  // "mw" and "router"
  std::string prefijo;
  Middleware mw;
  std::shared_ptr<Enrutador> router;
};

Enrutador::Enrutador() = default;
// Defined here because the header only declares Capa, and destroying the unique_ptr layers needs
// the complete type.
Enrutador::~Enrutador() = default;

Enrutador& Enrutador::ruta(const std::string& method, const std::string& pattern, Handler fn) {
  auto capa = std::make_unique<Capa>();
  capa->kind = Capa::Kind::kRuta;
  capa->metodo = method;
  capa->patron = pattern;
  // Compiled before the layer is added, so a pattern that fails to compile throws and leaves the
  // router as it was.
  capa->compiled = compilePattern(pattern);
  capa->fn = std::move(fn);
  capas_.push_back(std::move(capa));
  return *this;
}

Enrutador& Enrutador::use(const std::string& prefix, std::shared_ptr<Enrutador> router) {
  auto capa = std::make_unique<Capa>();
  capa->kind = Capa::Kind::kRouter;
  capa->prefijo = prefix;
  // The router is shared and not copied, so routes added to it after mounting are reached too.
  capa->router = std::move(router);
  capas_.push_back(std::move(capa));
  return *this;
}

Enrutador& Enrutador::use(const std::string& prefix, Middleware fn) {
  auto capa = std::make_unique<Capa>();
  capa->kind = Capa::Kind::kMw;
  capa->prefijo = prefix;
  capa->mw = std::move(fn);
  capas_.push_back(std::move(capa));
  return *this;
}

Enrutador& Enrutador::param(const std::string& name, ParamHandler fn) {
  // A second handler for the same name replaces the first.
  params_[name] = std::move(fn);
  return *this;
}

std::vector<RouteInfo> Enrutador::rutas(const std::string& prefix) const {
  std::vector<RouteInfo> out;
  for (const auto& capa : capas_) {
    if (capa->kind == Capa::Kind::kRuta) {
      // A mounted "/" is listed as the mount itself: prefix "/api/wallets" with "/" gives
      // "/api/wallets", without a final slash.
      std::string full = (capa->patron == "/" && !prefix.empty()) ? prefix : prefix + capa->patron;
      out.push_back({capa->metodo, std::move(full)});
    } else if (capa->kind == Capa::Kind::kRouter) {
      auto inner = capa->router->rutas(prefix + capa->prefijo);
      out.insert(out.end(), inner.begin(), inner.end());
    }
  }
  return out;
}

namespace {

// Runs one handler or middleware; a failure escaping it before it answered becomes a 500 whose
// error text is the failure's kind and message.
template <class F>
void guarded(Answer& answer, F&& run) {
  try {
    run();
  } catch (const std::exception& e) {
    // Replaces a status the handler had already set. If the handler answered before it failed,
    // that answer stands and the failure is dropped.
    if (!answer.answered()) answer.status(500).json(errorBody(std::string("Error: ") + e.what(), "unexpected"));
  } catch (...) {
    if (!answer.answered()) answer.status(500).json(errorBody("Error: fallo desconocido", "unexpected"));
  }
}

// Passed as `next` to middleware and parameter handlers. Calling it does nothing: they continue
// the search by returning without an answer.
const Next kNothing = [] {};

}  // namespace

std::optional<Response> Enrutador::atender(Request& request) const {
  Answer answer;
  for (const auto& capa : capas_) {
    switch (capa->kind) {
      case Capa::Kind::kMw: {
        // An empty prefix matches any path.
        if (!capa->prefijo.empty() && !request.path.starts_with(capa->prefijo)) break;
        guarded(answer, [&] { capa->mw(request, answer, kNothing); });
        if (answer.answered()) return answer.take();
        break;
      }
      case Capa::Kind::kRouter: {
        if (!request.path.starts_with(capa->prefijo)) break;
        // Works on a copy so that, when the sub-router does not answer, later layers still see the
        // full path and unchanged params.
        Request inner = request;
        inner.path = request.path.substr(capa->prefijo.size());
        if (inner.path.empty()) inner.path = "/";
        auto response = capa->router->atender(inner);
        if (response) {
          // Only userId comes back from the copy, and only with an answer; changes to params or
          // other fields stay inside.
          request.userId = inner.userId;
          return response;
        }
        break;
      }
      case Capa::Kind::kRuta: {
        if (capa->metodo != request.method) break;
        const CompiledPattern& cp = capa->compiled;
        if (!request.path.starts_with(cp.literalPrefix)) break;
        auto groups = cp.match(request.path);
        if (!groups) break;
        request.params.clear();
        // Decoding comes after matching, so an encoded slash does not split a segment: "AB%2FC"
        // matches one parameter and reaches the handler as "AB/C".
        for (size_t i = 0; i < cp.claves.size(); ++i) request.params[cp.claves[i]] = percentDecode((*groups)[i]);
        for (const auto& clave : cp.claves) {
          auto it = params_.find(clave);
          if (it == params_.end()) continue;
          // A copy, so the handler's value does not change if it rewrites request.params.
          const std::string value = request.params[clave];
          guarded(answer, [&] { it->second(request, answer, kNothing, value); });
          if (answer.answered()) return answer.take();
        }
        guarded(answer, [&] { capa->fn(request, answer); });
        if (answer.answered()) return answer.take();
        // A matching route that leaves the request unanswered ends the search in this router; a
        // parent router goes on with its next layer.
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

// ---- Patterns ------------------------------------------------------------------------------

namespace {

bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }
bool isMeta(char c) {
  static const std::string kMeta = ".*+?^${}()|[]\\";
  return kMeta.find(c) != std::string::npos;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

CompiledPattern compilePattern(const std::string& pattern) {
  CompiledPattern out;
  std::string re = "^";
  bool literal = true;
  for (size_t i = 0; i < pattern.size();) {
    // A colon starts a parameter only right after a slash and before a letter or underscore;
    // elsewhere it is plain text.
    if (pattern[i] == '/' && i + 2 < pattern.size() && pattern[i + 1] == ':' && isNameStart(pattern[i + 2])) {
      size_t j = i + 2;
      while (j < pattern.size() && isNameChar(pattern[j])) ++j;
      out.claves.push_back(pattern.substr(i + 2, j - i - 2));
      re += "/([^/]+)";
      if (literal) out.literalPrefix += '/';
      // The literal prefix ends at the first parameter: "/:ticker/close" gives the prefix "/" and
      // the expression "^/([^/]+)/close/?$".
      literal = false;
      i = j;
      continue;
    }
    if (isMeta(pattern[i])) re += '\\';
    re += pattern[i];
    if (literal) out.literalPrefix += pattern[i];
    ++i;
  }
  re += "/?$";
  out.source = re;
  out.regex = std::make_shared<const CompiledPattern::Regex>(re);
  return out;
}

struct CompiledPattern::Regex {
  explicit Regex(const std::string& source) {
    int code = 0;
    PCRE2_SIZE offset = 0;
    compiled =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), PCRE2_UTF, &code, &offset, nullptr);
    if (!compiled) throw std::logic_error("patrón de ruta inválido: " + source);
    pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);  // falls back to the interpreter when unavailable
  }
  ~Regex() { pcre2_code_free(compiled); }
  // Copying is ruled out because both copies would free the same compiled pattern.
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  pcre2_code* compiled = nullptr;
};

std::optional<std::vector<std::string>> CompiledPattern::match(const std::string& path) const {
  // The match data is made for each call, so calls share only the compiled pattern, which matching
  // does not change.
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(regex->compiled, nullptr);
  // Paths may carry any bytes; matching without the UTF check keeps invalid UTF-8 from failing.
  int rc = pcre2_match(regex->compiled, reinterpret_cast<PCRE2_SPTR>(path.data()), path.size(), 0, PCRE2_NO_UTF_CHECK,
                       md, nullptr);
  std::optional<std::vector<std::string>> out;
  if (rc > 0) {
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    std::vector<std::string> groups;
    // Offsets come in start and end pairs, pair 0 being the whole match. For "/:ticker/close" on
    // "/AB/close", pair 1 is 1 and 3, which cuts out "AB".
    for (size_t i = 1; i <= claves.size(); ++i) groups.emplace_back(path.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
    out = std::move(groups);
  }
  pcre2_match_data_free(md);
  return out;
}

std::string percentDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hexValue(text[i + 1]);
      int lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // For example "%41" gives 4 * 16 + 1 = 65, the letter A. The result is a byte, so a UTF-8
        // character takes several escapes. A plus sign is not turned into a space.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace corvena::api
