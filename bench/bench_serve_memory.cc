// The resident set of the real `corvena serve` on the heavy portfolio (monthly and daily
// closes): one fresh server after a single dashboard request, then the same server after 200
// mixed heavy reads (dashboard, wallet detail, analytics, wallets, lots) sent by 8 clients at
// once over loopback HTTP, so that the server's workers serve them as they would the interface.
// The binary is the release flavour's (build/release/app/corvena beside this build folder;
// CORVENA_BENCH_SERVE names another one). Counters: rss_one_MiB, rss_after_200_MiB, their ratio
// and the peak (VmHWM).
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/portfolio_gen.h"
#include "core/api/local_api.h"
#include "core/common/clock.h"
#include "core/common/core_env.h"
#include "core/common/dates.h"
#include "core/common/log.h"
#include "host/encrypted_store.h"

extern char** environ;

namespace corvena {
namespace {

namespace fs = std::filesystem;

std::string serveBinary() {
  if (const char* given = std::getenv("CORVENA_BENCH_SERVE")) return given;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  const fs::path release = exe.parent_path() / ".." / ".." / "release" / "app" / "corvena";
  return fs::exists(release) ? release.string() : (exe.parent_path() / ".." / "app" / "corvena").string();
}

// The environment of the server and of the folder's writing: the folder, the file secret store,
// the pinned clock and quote hosts that refuse at once.
std::vector<std::pair<std::string, std::string>> serveEnv(const std::string& dir) {
  return {{"CORVENA_DATA_DIR", dir},
          {"CORVENA_SECRET_STORE", "file"},
          {"CORVENA_NOW", std::string(bench::kGeneratedEndDate) + "T12:00:00.000Z"},
          {"CORVENA_URL_YAHOO_QUERY1", "http://127.0.0.1:9"},
          {"CORVENA_URL_YAHOO_QUERY2", "http://127.0.0.1:9"},
          {"CORVENA_URL_YAHOO_COOKIE", "http://127.0.0.1:9"}};
}

// A new data folder holding the shape's portfolio as the app stores it (the encrypted file, its
// key in the file secret store), written by the app's own start-up from the image as a seed.
std::string dataFolderOf(const bench::PortfolioShape& shape) {
  const std::string& image = bench::generatedImage(shape);
  char tmpl[] = "/tmp/corvena-serve-bench-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string seed = dir + "/semilla-bench.db";
  std::ofstream(seed, std::ios::binary) << image;
  for (const auto& [name, value] : serveEnv(dir)) setenv(name.c_str(), value.c_str(), 1);
  setLogQuiet(true);
  api::resetApiLocal();
  CoreOptions options = host::desktopCoreOptions();
  options.seedPaths = std::vector<std::string>{seed};
  makeCurrent(std::make_shared<CoreEnv>(options));
  if (!api::arrancarApiLocal().ok()) std::abort();
  api::resetApiLocal();  // flushes the store: the file is written
  for (const auto& [name, value] : serveEnv(dir)) unsetenv(name.c_str());
  fs::remove(seed);
  return dir;
}

struct Server {
  pid_t pid = 0;
  int port = 0;
  std::string token;
};

// Starts `corvena serve --port 0 --no-browser` on the folder and reads its address line.
Server startServe(const std::string& dir) {
  int out[2];
  if (pipe(out) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) envText.emplace_back(*e);
  for (const auto& [name, value] : serveEnv(dir)) envText.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string binary = serveBinary();
  std::vector<char*> argv = {const_cast<char*>(binary.c_str()), const_cast<char*>("serve"),
                             const_cast<char*>("--port"),       const_cast<char*>("0"),
                             const_cast<char*>("--no-browser"), nullptr};
  Server s;
  if (posix_spawn(&s.pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  FILE* lines = fdopen(out[0], "r");
  char line[1024];
  while (std::fgets(line, sizeof line, lines)) {
    const char* at = std::strstr(line, "http://127.0.0.1:");
    const char* token = std::strstr(line, "token=");
    if (at && token) {
      s.port = std::atoi(at + std::strlen("http://127.0.0.1:"));
      s.token = std::string(token + 6);
      while (!s.token.empty() && (s.token.back() == '\n' || s.token.back() == '\r')) s.token.pop_back();
      break;
    }
  }
  std::fclose(lines);
  if (s.port == 0) std::abort();
  return s;
}

void stopServe(const Server& s) {
  kill(s.pid, SIGTERM);
  int status = 0;
  waitpid(s.pid, &status, 0);
}

bool get(const Server& s, const std::string& path) {
  httplib::Client client("127.0.0.1", s.port);
  client.set_read_timeout(300, 0);
  auto res = client.Get(path, httplib::Headers{{"Authorization", "Bearer " + s.token}});
  return res && res->status == 200;
}

void BM_ServeResidentAfterMixedReads(benchmark::State& state, const bench::PortfolioShape& shape) {
  const std::string dir = dataFolderOf(shape);
  const std::vector<std::string> routes = {"/api/dashboard", "/api/wallets/" + bench::largestWallet(shape),
                                           "/api/analytics", "/api/wallets", "/api/lots"};
  for (auto _ : state) {
    Server s = startServe(dir);
    if (!get(s, "/api/dashboard")) state.SkipWithError("the first request failed");
    const double one = bench::statusMiB(s.pid, "VmRSS:");
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c) {
      clients.emplace_back([&] {
        for (int i = next++; i < 200; i = next++) {
          if (!get(s, routes[static_cast<size_t>(i) % routes.size()])) failed = true;
        }
      });
    }
    for (std::thread& t : clients) t.join();
    if (failed) state.SkipWithError("a read failed");
    const double after = bench::statusMiB(s.pid, "VmRSS:");
    state.counters["rss_one_MiB"] = one;
    state.counters["rss_after_200_MiB"] = after;
    state.counters["ratio"] = after / one;
    state.counters["peak_MiB"] = bench::statusMiB(s.pid, "VmHWM:");
    stopServe(s);
  }
  fs::remove_all(dir);
}

BENCHMARK_CAPTURE(BM_ServeResidentAfterMixedReads, heavy, bench::kHeavy)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
// The same with a close for every day (2.74 million price rows): what the price memo holds.
BENCHMARK_CAPTURE(BM_ServeResidentAfterMixedReads, heavy_daily, bench::kHeavyDaily)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace corvena
