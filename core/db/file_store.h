// A byte store that keeps the database image as one plain file, "corvena.db", in a data folder
// (for tests, tools and platforms without the encrypted store). Saves go through the
// coalescing writer and replace the file atomically; backups are byte-for-byte copies
// "corvena.db.<suffix>" next to it. It does not encrypt anything.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/db/byte_store.h"
#include "core/db/coalescing_writer.h"

namespace corvena {

inline constexpr const char* kPlainDbFileName = "corvena.db";

class FileByteStore : public ByteStore {
 public:
  explicit FileByteStore(std::string dir);
  ~FileByteStore() override;  // waits for the write in flight

  std::string name() const override { return path_; }
  // Nothing when the file does not exist; an error when it exists but cannot be read.
  Result<std::optional<std::string>> load() override;
  void save(std::string bytes) override;
  void saveImage(DbImage image) override;
  // Waits for pending writes, then copies the file; refuses a suffix that could leave the folder.
  Result<std::optional<std::string>> backup(const std::string& suffix) override;
  void flush() override;
  Status drain() override;
  std::optional<Error> saveFailure() const override { return writer_.failure(); }

  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
  CoalescingWriter writer_;
};

// Reads a whole file: nothing when it does not exist, an error text when it exists but cannot
// be read (permissions, a folder in its place, an I/O error).
Result<std::optional<std::string>> readWholeFile(const std::string& path);
// Creates the folder with every missing parent; an existing folder is fine.
Status ensureFolder(const std::string& dir);

}  // namespace corvena
