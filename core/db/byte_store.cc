/*
 * Keeps the newest save either as joined text in bytes_ or as an image in image_, which wins while
 * it is set. bytes() joins the image on first use, and load and backup read through it.
 */
#include "core/db/byte_store.h"

namespace corvena {

MemoryByteStore::MemoryByteStore(std::optional<std::string> initial) : bytes_(std::move(initial)) {}

Result<std::optional<std::string>> MemoryByteStore::load() { return bytes(); }

void MemoryByteStore::save(std::string bytes) {
  // An older image left here would hide the new bytes from bytes().
  image_.reset();
  bytes_ = std::move(bytes);
  ++saves_;
}

void MemoryByteStore::saveImage(DbImage image) {
  image_ = std::move(image);
  ++saves_;
}

const std::optional<std::string>& MemoryByteStore::bytes() const {
  if (image_) {
    bytes_ = image_->bytes();
    image_.reset();
  }
  return bytes_;
}

Result<std::optional<std::string>> MemoryByteStore::backup(const std::string& suffix) {
  if (backup_failure_) return Err(*backup_failure_);
  const auto& current = bytes();
  if (!current) return std::optional<std::string>();
  // A repeated suffix overwrites its earlier copy instead of adding a second one.
  for (auto& [name, copy] : backups_) {
    if (name == suffix) {
      copy = *current;
      return std::optional<std::string>(this->name() + "." + suffix);
    }
  }
  backups_.emplace_back(suffix, *current);
  return std::optional<std::string>(this->name() + "." + suffix);
}

}  // namespace corvena
