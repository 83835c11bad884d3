#include "host/restart.h"

#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/common/core_lock.h"
#include "core/db/db.h"
#include "host/encrypted_store.h"

namespace corvena::host {

std::vector<std::string> ownCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

Status restartApp(const ExecFn& exec) {
  // Held until the process image is replaced, so no write slips in after the last save.
  CoreLock lock;
  if (auto store = activeDesktopStore()) {
    store->flush();
    // A background save that failed is only retried by the next write; a restart now would drop
    // what is in memory. The live image is written here, and a failure keeps the process running.
    auto encrypted = std::dynamic_pointer_cast<EncryptedByteStore>(store);
    if (encrypted && db::isOpen()) {
      if (auto saved = encrypted->writeNow(db::serialize()); !saved)
        return Err("no se pudo guardar la base antes de reiniciar: " + saved.message());
    }
  }
  std::vector<std::string> args = ownCommandLine();
  if (args.empty()) return Err("no se pudo leer la línea de órdenes del proceso");
  if (exec) return exec("/proc/self/exe", args);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execv("/proc/self/exe", argv.data());
  return Err(std::string("no se pudo reiniciar: ") + std::strerror(errno));
}

}  // namespace corvena::host
