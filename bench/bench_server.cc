// The loopback server end to end over real HTTP on 127.0.0.1: a small authenticated request
// (GET /api/me), a 1 MB raw body to the host command table (the shape of a database image on its
// way in) and the same small request while 200 idle connections are open. Each request opens its
// own connection, as the server closes every connection after one answer.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "core/api/local_api.h"
#include "core/common/core_env.h"
#include "core/common/log.h"
#include "core/db/byte_store.h"
#include "host/server.h"

namespace corvena {
namespace {

struct Running {
  Running() {
    setLogQuiet(true);
    api::resetApiLocal();
    CoreOptions options;
    options.seedPaths = std::vector<std::string>();
    options.byteStore = [](const std::optional<std::string>&) { return std::make_shared<MemoryByteStore>(); };
    env = std::make_unique<ScopedCoreEnv>(options);
    server = std::make_unique<host::LoopbackServer>(host::ServerOptions{0, std::nullopt});
    if (!server->start().ok()) std::abort();
    auth = {{"Authorization", "Bearer " + server->token()}};
  }
  ~Running() {
    server->stop();
    api::resetApiLocal();
  }
  std::unique_ptr<ScopedCoreEnv> env;
  std::unique_ptr<host::LoopbackServer> server;
  httplib::Headers auth;
};

void smallRequests(benchmark::State& state, Running& r) {
  for (auto _ : state) {
    httplib::Client client("127.0.0.1", r.server->port());
    auto me = client.Get("/api/me", r.auth);
    if (!me || me->status != 200) state.SkipWithError("no answer");
  }
}

void BM_ServerSmallRequest(benchmark::State& state) {
  Running r;
  smallRequests(state, r);
}

void BM_ServerRawBody1MB(benchmark::State& state) {
  Running r;
  const std::string body(size_t{1} << 20, 'x');
  for (auto _ : state) {
    httplib::Client client("127.0.0.1", r.server->port());
    // An unknown command: the body is read whole, then refused (500) without touching a file.
    auto res = client.Post("/host/nada", r.auth, body, "application/octet-stream");
    if (!res || res->status != 500) state.SkipWithError("no answer");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_ServerSmallRequestWith200IdleConnections(benchmark::State& state) {
  Running r;
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(r.server->port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
    idle.push_back(fd);
  }
  smallRequests(state, r);
  for (int fd : idle) ::close(fd);
}

BENCHMARK(BM_ServerSmallRequest)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ServerRawBody1MB)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ServerSmallRequestWith200IdleConnections)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(20);

}  // namespace
}  // namespace corvena
