#include "core/db/byte_store.h"

namespace corvena {

MemoryByteStore::MemoryByteStore(std::optional<std::string> initial) : bytes_(std::move(initial)) {}

Result<std::optional<std::string>> MemoryByteStore::load() { return bytes_; }

void MemoryByteStore::save(std::string bytes) {
  bytes_ = std::move(bytes);
  ++saves_;
}

Result<std::optional<std::string>> MemoryByteStore::backup(const std::string& suffix) {
  if (backup_failure_) return Err(*backup_failure_);
  if (!bytes_) return std::optional<std::string>();
  for (auto& [name, copy] : backups_) {
    if (name == suffix) {
      copy = *bytes_;
      return std::optional<std::string>(this->name() + "." + suffix);
    }
  }
  backups_.emplace_back(suffix, *bytes_);
  return std::optional<std::string>(this->name() + "." + suffix);
}

}  // namespace corvena
