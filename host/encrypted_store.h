// The desktop byte store: the live database's bytes kept in the encrypted file (host/db_file.h).
//
//   Unopened --load()--> Open        load() is the opening: the file's image; when there is no
//                                    file, the seed (if any) is saved at once and waited for, so
//                                    the file exists from the first start. A failure fails load().
//                                    A later load() waits for the writer and reads the file back.
//   Open: save(image) hands the image to one background writer (core/db/coalescing_writer.h):
//         at most one write in flight, the newest image wins. A failed write is logged
//         ("[db] no se pudo guardar en este equipo: …") and reported to onSaveError; the image
//         is kept and written again on the next save, every few seconds, and by drain() at quit;
//         the first write that succeeds after a failure calls onSaved.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/common/core_env.h"
#include "core/db/byte_store.h"
#include "core/db/coalescing_writer.h"
#include "host/db_file.h"

namespace corvena::host {

class EncryptedByteStore : public ByteStore {
 public:
  using SaveErrorFn = std::function<void(const std::string& message)>;
  using SavedFn = std::function<void()>;

  // onSaved runs when a write succeeds after a failed one (the changes are stored again).
  EncryptedByteStore(std::shared_ptr<DbFile> file, std::optional<std::string> seed, SaveErrorFn onSaveError,
                     SavedFn onSaved = nullptr, std::chrono::milliseconds retryEvery = CoalescingWriter::kRetryEvery);
  ~EncryptedByteStore() override;  // waits for the write in flight

  std::string name() const override { return std::string("escritorio:") + kDbFileName; }
  Result<std::optional<std::string>> load() override;
  void save(std::string bytes) override;
  void saveImage(DbImage image) override;
  // Waits for the writes handed so far, then copies the file.
  Result<std::optional<std::string>> backup(const std::string& suffix) override;
  void flush() override;
  Status drain() override;
  std::optional<Error> saveFailure() const override { return writer_.failure(); }
  // Waits for the writes handed so far, then writes `image` at once on the caller's thread: the
  // answer says whether this image is in the file (restart_app will not leave without it).
  Status writeNow(std::string_view image);

 private:
  std::shared_ptr<DbFile> file_;
  std::optional<std::string> seed_;
  SaveErrorFn on_save_error_;
  std::mutex mutex_;  // guards the opening
  bool opened_ = false;
  CoalescingWriter writer_;
};

// Makes the desktop's core context current: the encrypted store of the data folder is the one
// the Local API opens at start-up (key in the context's secret store, save errors published as
// "corvena:save-error"). Chooses the secret store at once, so its warning line, if any, comes
// at start.
void installDesktopCore();
// The core options of the desktop (the encrypted byte store); the other services default.
CoreOptions desktopCoreOptions();

// The encrypted file of the data folder, for the host commands.
std::shared_ptr<EncryptedDbFile> desktopDbFile();
// The store made by the installed factory, if it is alive (restart_app flushes it).
std::shared_ptr<ByteStore> activeDesktopStore();
void rememberDesktopStore(std::weak_ptr<ByteStore> store);

}  // namespace corvena::host
