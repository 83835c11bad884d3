// The byte store: where the serialised database lives between runs. The database layer only
// asks it for the stored bytes, hands it new bytes and asks it for named backup copies; it never
// touches a file itself. Implementations: in memory (tests), plain file, encrypted file.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/common/result.h"
#include "core/db/db_image.h"

namespace corvena {

class ByteStore {
 public:
  virtual ~ByteStore() = default;

  // Text used only in log lines.
  virtual std::string name() const = 0;
  // The stored database bytes, nothing when the store is empty, or an error when stored bytes
  // exist but cannot be read. Called once, during initDb.
  virtual Result<std::optional<std::string>> load() = 0;
  // Takes a complete serialised database and returns at once; writing happens in the
  // background and only the newest pending image is kept.
  virtual void save(std::string bytes) = 0;
  // The same for an image held in pieces (the live database hands over snapshots this way). A
  // store that keeps or writes the pieces as they are overrides it; by default they are joined.
  virtual void saveImage(DbImage image) { save(image.bytes()); }
  // Keeps a copy of the currently stored bytes under a name built from `suffix`; the text names
  // the copy, nothing when there was nothing to copy.
  virtual Result<std::optional<std::string>> backup(const std::string& suffix) = 0;
  // Blocks until every image handed to save has been written (or failed). For tests.
  virtual void flush() {}
  // The quit path: waits for the write in flight and writes now, on the caller's thread, an image
  // whose background write failed. Ok when every image handed to save is stored.
  virtual Status drain() {
    flush();
    return Status::Ok();
  }
  // The error of the last background write when it failed and nothing has been written since:
  // the newest changes are not in the store. Nothing otherwise (and for stores that cannot fail).
  virtual std::optional<Error> saveFailure() const { return std::nullopt; }
};

// A store that keeps everything in memory; counts saves for tests. A saved snapshot is kept as
// it came and joined the first time its bytes are asked for. Not thread-safe.
class MemoryByteStore : public ByteStore {
 public:
  explicit MemoryByteStore(std::optional<std::string> initial = std::nullopt);
  std::string name() const override { return "memoria"; }
  Result<std::optional<std::string>> load() override;
  void save(std::string bytes) override;
  void saveImage(DbImage image) override;
  Result<std::optional<std::string>> backup(const std::string& suffix) override;

  int saveCount() const { return saves_; }
  const std::optional<std::string>& bytes() const;
  const std::vector<std::pair<std::string, std::string>>& backups() const { return backups_; }
  // When set, backup() fails with this text.
  void failBackups(std::optional<std::string> message) { backup_failure_ = std::move(message); }

 private:
  mutable std::optional<std::string> bytes_;
  mutable std::optional<DbImage> image_;  // the newest save when not yet joined into bytes_
  std::vector<std::pair<std::string, std::string>> backups_;
  std::optional<std::string> backup_failure_;
  int saves_ = 0;
};

}  // namespace corvena
