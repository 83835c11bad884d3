// corvena: the desktop app (no arguments), `serve`, `api`, `import` and `export` subcommands.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/file_commands.h"
#include "app/store_exit.h"
#include "core/api/local_api.h"
#include "core/api/warm_up.h"
#include "core/common/core_lock.h"
#include "core/common/settings.h"
#include "core/db/db.h"
#include "host/encrypted_store.h"
#include "host/instance_lock.h"
#include "host/server.h"
#include "host/stable_port.h"
#include "host/sync_host.h"

#ifdef CORVENA_HAVE_DESKTOP
#include "host/desktop/window.h"
#endif

extern char** environ;

namespace corvena {
namespace {

constexpr const char* kUsage =
    "Uso:\n"
    "  corvena                                 abre la aplicación\n"
    "  corvena serve [--port N] [--no-browser] sirve la interfaz en 127.0.0.1 (sin --port, el puerto\n"
    "                                          fijo de la carpeta de datos; 0, uno libre)\n"
    "  corvena api METODO RUTA [JSON]          una petición a la API local\n"
    "  corvena import ARCHIVO [--wallet ID] [--dry-run]\n"
    "                                          importa un archivo (Corvena, QIF, Yahoo, precios)\n"
    "  corvena export --format F [--wallet ID]... [--out CARPETA] [--lang es|en]\n"
    "                                          exporta (corvena, transacciones, yahoo, quicken)\n";

int usageError(const std::string& message) {
  std::cerr << "corvena: " << message << "\n" << kUsage;
  return 2;
}

// The Local API, and with `withSync` the sync engine's start and timer (long-running modes).
bool startCore(bool withSync) {
  api::setSyncHost(host::syncHost());
  if (Status s = api::arrancarApiLocal(); !s.ok()) {
    std::cerr << "Corvena: no se pudo arrancar: " << s.message() << "\n";
    return false;
  }
  if (withSync) {
    api::initSyncEngine();
    api::startWarmUp();  // the first screen's reads, while the interface loads
  }
  return true;
}

// Starts the user's browser on `url` without letting the opener write to the terminal, and, when
// no browser could be started, ends the output with the address to open by hand. The wait runs
// on its own thread: an opener may stay until the browser it started is closed.
void openBrowser(const std::string& url) {
  std::thread([url] {
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    std::vector<char*> argv = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
    const bool started = posix_spawnp(&pid, "xdg-open", &quiet, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&quiet);
    int status = 0;
    const bool opened = started && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!opened) std::cout << "Corvena: no se pudo abrir el navegador; abre esta dirección: " << url << std::endl;
  }).detach();
}

// The server of a launch: `port` when given (0 for any), else the data folder's own port, or any
// free one when another program holds it (said on standard error: the device preferences of
// the interface then stay apart for this launch).
std::unique_ptr<host::LoopbackServer> startServer(std::optional<int> port) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::weakly_canonical(dataDir(), ec);
  const int wanted = port.value_or(host::stablePort(ec ? dataDir() : folder.string()));
  host::ServerOptions options;
  options.port = wanted;
  options.anyPortIfTaken = !port.has_value();
  auto server = std::make_unique<host::LoopbackServer>(options);
  if (Status s = server->start(); !s.ok()) {
    std::cerr << "Corvena: " << s.message() << "\n";
    return nullptr;
  }
  if (server->port() != wanted && !port) {
    std::cerr << "Corvena: el puerto " << wanted << " de esta carpeta de datos está ocupado; se usa el "
              << server->port() << " (las preferencias de este dispositivo no se comparten con esta sesión)\n";
  }
  return server;
}

// Blocks SIGINT and SIGTERM in every thread started afterwards, so that waitForStop receives them.
sigset_t blockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

int serve(std::optional<int> port, bool browser) {
  auto lock = host::InstanceLock::acquire(dataDir());
  if (!lock.ok()) {
    std::cerr << lock.message() << "\n";
    return 1;
  }
  // Blocked before the core starts its threads (the warm-up, the sync timer), so that only
  // sigwait below receives a stop.
  sigset_t stopSignals = blockStopSignals();
  if (!startCore(true)) return 1;
  auto server = startServer(port);
  if (!server) return 1;
  std::cout << "Corvena: " << server->url() << std::endl;  // flushed: scripts wait for this line
  if (browser) openBrowser(server->url());
  int signal = 0;
  sigwait(&stopSignals, &signal);
  server->stop();
  api::stopWarmUp();
  api::resetSyncEngine();
  return app::storeSaved() ? 0 : 1;
}

int desktop() {
#ifdef CORVENA_HAVE_DESKTOP
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((display && *display) || (wayland && *wayland)) {
    auto lock = host::InstanceLock::acquire(dataDir());
    if (!lock.ok()) {
      std::cerr << lock.message() << "\n";
      return 1;
    }
    if (!startCore(true)) return 1;
    auto server = startServer(std::nullopt);
    if (!server) return 1;
    const int status = desktop::runWindow(server->url());
    server->stop();
    api::stopWarmUp();
    api::resetSyncEngine();
    const bool saved = app::storeSaved();
    return saved ? status : 1;
  }
#endif
  return serve(std::nullopt, true);
}

int apiRequest(const std::vector<std::string>& args) {
  if (args.size() < 3 || args.size() > 4) return usageError("api necesita METODO RUTA [JSON]");
  auto lock = host::InstanceLock::acquire(dataDir());
  if (!lock.ok()) {
    std::cerr << lock.message() << "\n";
    return 1;
  }
  api::FetchOptions options;
  options.method = args[1];
  if (args.size() == 4) options.body = args[3];
  api::setSyncHost(host::syncHost());
  auto res = api::atenderLocal(args[2], options);
  api::resetSyncEngine();
  if (!res.ok()) {
    std::cerr << "Corvena: " << res.message() << "\n";
    (void)app::storeSaved();
    return 1;
  }
  if (res->body) std::cout << *res->body << "\n";
  std::cout.flush();
  std::cerr << res->status << "\n";
  const bool saved = app::storeSaved();
  return saved && res->status >= 200 && res->status < 300 ? 0 : 1;
}

int run(const std::vector<std::string>& args) {
  // The desktop app, serve and api all keep the database in the encrypted file.
  host::installDesktopCore();
  if (args.empty()) return desktop();
  const std::string& command = args[0];
  if (command == "serve") {
    std::optional<int> port;
    bool browser = true;
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--no-browser") {
        browser = false;
      } else if (args[i] == "--port" && i + 1 < args.size()) {
        const std::string& text = args[++i];
        char* end = nullptr;
        long value = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || value < 0 || value > 65535) return usageError("puerto inválido: " + text);
        port = static_cast<int>(value);
      } else {
        return usageError("opción desconocida: " + args[i]);
      }
    }
    return serve(port, browser);
  }
  if (command == "api") return apiRequest(args);
  if (command == "import") return app::importCommand(args);
  if (command == "export") return app::exportCommand(args);
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << kUsage;
    return 0;
  }
  return usageError("orden desconocida: " + command);
}

}  // namespace
}  // namespace corvena

int main(int argc, char** argv) {
  // Every request runs under the one core lock, so per-thread malloc arenas buy no speed: each
  // server worker would keep its own arena with what it freed, and a long-running server would
  // hold several times the memory of one request. One arena keeps the resident set near one
  // request's at unchanged times. A MALLOC_ARENA_MAX in the environment still wins.
  if (!std::getenv("MALLOC_ARENA_MAX")) mallopt(M_ARENA_MAX, 1);
  // glibc's thresholds stay dynamic: fixed ones (large blocks mapped on their own, the heap's
  // top trimmed past 128 KiB) bring the long-running resident set from about 1.4 to 1.2 times one
  // request's, but every large allocation of a request then maps and zeroes fresh pages, and the
  // heavy reads take 1.3-1.7 times as long.
  return corvena::run(std::vector<std::string>(argv + 1, argv + argc));
}
