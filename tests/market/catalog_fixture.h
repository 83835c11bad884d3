// Small catalogues for the catalogue suites: rows written as the service ships them, gzip
// included, and a temporary folder for the cache and shipped files.
#pragma once

#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "core/common/json.h"

namespace corvena::market {

inline std::string gzipBytes(const std::string& plain) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&zs, plain.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  zs.avail_in = static_cast<uInt>(plain.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// {"built": …, "rows": rows} as text.
inline std::string catalogText(const Json& rows, const std::string& built = "2024-05-01") {
  return Json{{"built", built}, {"rows", rows}}.dump();
}

// A fresh folder under the temporary directory, removed with the object.
struct TempFolder {
  TempFolder() {
    path = std::filesystem::temp_directory_path() /
           ("corvena-catalog-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::create_directories(path);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string file(const std::string& name) const { return (path / name).string(); }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path / name, std::ios::binary) << bytes;
  }
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path path;
};

}  // namespace corvena::market
