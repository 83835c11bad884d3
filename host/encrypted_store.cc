/*
 * Keeps the database image in a file by passing saves to a background writer and doing the opening
 * on the caller's thread. save and saveImage only queue an image; load, backup and writeNow first
 * flush the writer where an earlier image could still be pending, then use the file directly. The
 * functions at the end build the file object and keep a weak record of the store in the host
 * services.
 */
#include "host/encrypted_store.h"

#include "core/common/log.h"
#include "core/common/settings.h"
#include "host/host_env.h"

namespace corvena::host {

// The writer's callbacks use file_ and on_save_error_ through this, so writer_ is declared last:
// it is built after them and destroyed before them.
EncryptedByteStore::EncryptedByteStore(std::shared_ptr<DbFile> file, std::optional<std::string> seed,
                                       SaveErrorFn onSaveError, SavedFn onSaved, std::chrono::milliseconds retryEvery)
    : file_(std::move(file)),
      seed_(std::move(seed)),
      on_save_error_(std::move(onSaveError)),
      writer_([this](const DbImage& image) { return file_->saveImage(image); },
              [this](const Error& error) {
                logError("[db] no se pudo guardar en este equipo: " + error.message);
                if (on_save_error_) on_save_error_(error.message);
              },
              [onSaved = std::move(onSaved)] {
                logLine("[db] los cambios vuelven a estar guardados en este equipo");
                if (onSaved) onSaved();
              },
              retryEvery) {}

EncryptedByteStore::~EncryptedByteStore() { writer_.flush(); }

Result<std::optional<std::string>> EncryptedByteStore::load() {
  std::lock_guard lock(mutex_);
  if (opened_) {
    // Not a second opening: the newest image is the one the writer has put in the file.
    writer_.flush();
    auto stored = file_->load();
    if (!stored) return stored.error();
    // An empty image means nothing is stored, reported as no value rather than as an empty string.
    if (stored->empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(*stored));
  }
  auto stored = file_->load();
  if (!stored) return stored.error();
  std::optional<std::string> image;
  if (!stored->empty()) {
    image = std::move(*stored);
  } else if (seed_) {
    // A failure here leaves opened_ false and the seed in place, so the next load() tries again.
    if (auto written = file_->save(*seed_); !written) return written.error();
    image = std::move(seed_);
  }
  seed_.reset();
  // Also set when there was neither a file nor a seed; the caller then gets no value.
  opened_ = true;
  return image;
}

// The image is handed over without a copy: a write request pays only for the hand-over.
void EncryptedByteStore::save(std::string bytes) { writer_.submit(std::move(bytes)); }

void EncryptedByteStore::saveImage(DbImage image) { writer_.submit(std::move(image)); }

Result<std::optional<std::string>> EncryptedByteStore::backup(const std::string& suffix) {
  writer_.flush();
  return file_->backup(suffix);
}

void EncryptedByteStore::flush() { writer_.flush(); }

Status EncryptedByteStore::drain() { return writer_.drain(); }

Status EncryptedByteStore::writeNow(std::string_view image) {
  // Flushing first keeps an older queued image from landing on top of this one.
  writer_.flush();
  return file_->save(image);
}

std::shared_ptr<EncryptedDbFile> desktopDbFile() {
  const std::string folder = dataDir();
  return std::make_shared<EncryptedDbFile>(folder, databaseKey(folder, keyStoresFor(folder)));
}

// Held weakly, so this record does not keep the store alive; activeDesktopStore gives null once it
// is gone.
void rememberDesktopStore(std::weak_ptr<ByteStore> store) {
  HostServices& services = hostServices();
  std::lock_guard lock(services.mutex);
  services.desktopStore = std::move(store);
}

std::shared_ptr<ByteStore> activeDesktopStore() {
  HostServices& services = hostServices();
  std::lock_guard lock(services.mutex);
  return services.desktopStore.lock();
}

}  // namespace corvena::host
