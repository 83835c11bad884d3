// Reading the catalogue: gunzip, parse, the {etag, bytes} cache file and the once-per-run load.
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/common/core_lock.h"
#include "core/common/log.h"
#include "core/common/settings.h"
#include "core/db/atomic_file.h"
#include "core/market/catalog.h"
#include "core/market/catalog_json.h"
#include "core/market/feed.h"

namespace corvena::market {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> readWholeFile(const std::string& path) {
  // Binary mode keeps compressed bytes unchanged on platforms that translate line endings. An
  // empty file gives an empty text, not nullopt.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

bool gzipped(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
         static_cast<unsigned char>(bytes[1]) == 0x8B;
}

}  // namespace

Result<std::string> gunzip(std::string_view bytes, size_t maxBytes) {
  z_stream zs{};
  // Adding 16 to the window bits tells zlib to expect a gzip header and trailer instead of its own
  // format. Once this succeeds, each way out must call inflateEnd to release the state.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return Err("gzip: no se pudo iniciar");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  char buffer[1 << 16];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      return Err("gzip dañado");
    }
    out.append(buffer, sizeof buffer - zs.avail_out);
    // Checked after each chunk of up to 64 KiB, so a small input that expands enormously is
    // stopped at most one chunk past the limit.
    if (out.size() > maxBytes) {
      inflateEnd(&zs);
      return Err("gzip demasiado grande");
    }
    // All input is used and the output buffer still has room, yet the stream has not ended: more
    // bytes were needed. With a full buffer there may be pending output, so the loop goes round
    // again.
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
      inflateEnd(&zs);
      return Err("gzip truncado");
    }
  }
  inflateEnd(&zs);
  return out;
}

Result<Catalog> parseCatalog(std::string_view bytes) {
  // Declared outside the branch because `bytes` is pointed at it and must stay valid while the
  // document is read.
  std::string plain;
  if (gzipped(bytes)) {
    auto inflated = gunzip(bytes);
    if (!inflated.ok()) return inflated.error();
    plain = std::move(*inflated);
    bytes = plain;
  }
  detail::CatalogJson doc;
  if (!detail::readCatalogJson(bytes, doc)) return Err("catálogo no válido");
  if (!doc.hasRows) return Err("catálogo sin filas");
  std::vector<CatalogRow> out;
  out.reserve(doc.rows.size());
  for (auto& f : doc.rows) {
    // Rows of another length or with an empty first text are dropped silently, so the result can
    // be a valid but empty catalogue. A row of five texts gets an empty sixth value.
    if (f.size() < 5 || f.size() > 6 || f[0].empty()) continue;
    out.push_back(CatalogRow{std::move(f[0]), std::move(f[1]), std::move(f[2]), std::move(f[3]), std::move(f[4]),
                             f.size() == 6 ? std::move(f[5]) : std::string()});
  }
  return Catalog(std::move(out), std::move(doc.built));
}

std::optional<CachedCatalog> readCatalogCache(const std::string& path) {
  if (path.empty()) return std::nullopt;
  auto bytes = readWholeFile(path);
  if (!bytes) return std::nullopt;
  // The first line is the etag as a JSON string and the rest is the body untouched. JSON escapes
  // line breaks inside the string, so the first raw one is the separator even when the body is
  // binary.
  size_t nl = bytes->find('\n');
  if (nl == std::string::npos) return std::nullopt;
  // Parsing without exceptions turns a damaged line into a non-string value, which is treated as
  // no cache.
  nlohmann::json etag = nlohmann::json::parse(bytes->substr(0, nl), nullptr, false);
  if (!etag.is_string()) return std::nullopt;
  CachedCatalog cache{etag.get<std::string>(), bytes->substr(nl + 1)};
  if (cache.bytes.empty()) return std::nullopt;
  return cache;
}

Status writeCatalogCache(const std::string& path, const CachedCatalog& cache) {
  std::string bytes = nlohmann::json(cache.etag).dump() + "\n" + cache.bytes;
  return writeFileAtomically(path, bytes);
}

// Tries the cloud, then the cache, then the shipped file, and ends with an empty catalogue. The
// pointer is never null, which CatalogOnce::get depends on.
std::shared_ptr<const Catalog> loadCatalogFrom(const CatalogSources& sources) {
  try {
    std::optional<CachedCatalog> cache = readCatalogCache(sources.cachePath);
    if (sources.fetch && !sources.cloudUrl.empty()) {
      net::HttpRequest req;
      req.url = sources.cloudUrl + "/instruments";
      req.timeoutMs = sources.timeoutMs;
      // With a matching etag the server can answer 304 without a body; that is not a 200, so
      // control falls through to the cached copy.
      if (cache) req.headers.emplace_back("If-None-Match", cache->etag);
      auto res = sources.fetch(req);
      if (res.ok() && res->status == 200) {
        // A body that does not read as a catalogue is not kept: the previous cache stays.
        auto fresh = parseCatalog(res->body);
        if (fresh.ok() && !fresh->empty()) {
          CachedCatalog got{res->header("etag").value_or(""), std::move(res->body)};
          if (!sources.cachePath.empty()) {
            // A failed save is only logged, as the fresh catalogue is still good for this run.
            if (auto st = writeCatalogCache(sources.cachePath, got); !st.ok())
              logLine("[core] catálogo: no se pudo guardar la copia: " + st.message());
          }
          return std::make_shared<const Catalog>(std::move(*fresh));
        }
      }
    }
    if (cache) {
      auto cached = parseCatalog(cache->bytes);
      if (cached.ok() && !cached->empty()) return std::make_shared<const Catalog>(std::move(*cached));
    }
    if (auto shipped = readWholeFile(sources.shippedPath)) {
      auto parsed = parseCatalog(*shipped);
      if (parsed.ok()) return std::make_shared<const Catalog>(std::move(*parsed));
    }
  } catch (const std::exception& e) {
    logLine(std::string("[core] catálogo: ") + e.what());
  }
  return std::make_shared<const Catalog>();
}

std::shared_ptr<const Catalog> CatalogOnce::get() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (catalog_) return catalog_;
  }
  // The load, or the wait for another caller's load, runs without the core lock.
  return waitUnlocked([&] {
    std::unique_lock<std::mutex> lock(mutex_);
    // Checked again because another thread may have finished the load after the first lock was
    // released.
    if (catalog_) return catalog_;
    if (loading_) {
      // The predicate covers spurious wake-ups; a null load result would leave the waiters here
      // for good.
      done_.wait(lock, [&] { return catalog_ != nullptr; });
      return catalog_;
    }
    loading_ = true;
    // The mutex is released during the load so that other callers can reach the wait above and
    // loaded() can answer at once.
    lock.unlock();
    auto loaded = loadCatalogFrom(sources_);
    lock.lock();
    catalog_ = std::move(loaded);
    loading_ = false;
    done_.notify_all();
    return catalog_;
  });
}

// Answers without starting a load or waiting for one in progress.
bool CatalogOnce::loaded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return catalog_ != nullptr;
}

std::string shippedCatalogPath() {
  auto candidates = shippedCandidates("data/instruments.json.gz");
  std::error_code ec;
  for (const auto& c : candidates) {
    if (fs::is_regular_file(c, ec)) return c;
  }
  // When no candidate exists the last path is returned anyway; reading it later fails and the load
  // goes on without a shipped copy.
  return candidates.back();
}

namespace {
std::mutex& runMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<CatalogOnce>& runCatalog() {
  static std::shared_ptr<CatalogOnce> once;
  return once;
}
}  // namespace

std::shared_ptr<const Catalog> loadCatalog() {
  std::shared_ptr<CatalogOnce> once;
  {
    std::lock_guard<std::mutex> lock(runMutex());
    if (!runCatalog()) {
      // The sources are fixed when the holder is created; a changed service URL or folder takes
      // effect after resetCatalog().
      CatalogSources sources;
      sources.fetch = feedFetch();
      sources.cloudUrl = serviceUrl(Service::Cloud);
      sources.cachePath = (fs::path(dataDir()) / "instruments.cache").string();
      sources.shippedPath = shippedCatalogPath();
      runCatalog() = std::make_shared<CatalogOnce>(std::move(sources));
    }
    once = runCatalog();
  }
  // Runs outside runMutex, so a slow load does not block resetCatalog(). The local shared_ptr
  // keeps the holder alive if it is reset meanwhile.
  return once->get();
}

void resetCatalog() {
  std::lock_guard<std::mutex> lock(runMutex());
  runCatalog().reset();
}

}  // namespace corvena::market
