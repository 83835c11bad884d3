// The encrypted database file "fondario.db.enc" in the data folder: a fresh 12-byte nonce, the
// AES-256-GCM ciphertext of the image and the 16-byte tag, nothing else (always image + 28
// bytes). Loading never mistakes an unreadable file for a missing one; saving goes through
// "fondario.db.enc.tmp", flushed, renamed over the file and the folder flushed, so a failure or
// a crash leaves the previous file whole. The key is 32 bytes from a KeyProvider.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/common/json.h"
#include "core/common/result.h"
#include "core/db/atomic_file.h"
#include "core/db/db_image.h"
#include "host/secret_store.h"

namespace corvena::host {

inline constexpr const char* kDbFileName = "fondario.db.enc";
inline constexpr const char* kDbKeyService = "com.tesselwork.corvena";
inline constexpr const char* kDbKeyAccount = "db-key";
inline constexpr const char* kTruncated = "la base guardada está truncada";
inline constexpr const char* kUndecryptable = "no se pudo descifrar la base: ¿otra clave o fichero tocado?";
inline constexpr const char* kNotBinary = "la base tiene que llegar en binario";

// Returns the 32-byte key or an error text.
using KeyProvider = std::function<Result<std::string>()>;

// Error texts of the database key; each names where the key is looked for and what to do.
inline constexpr const char* kKeyAbsent = "la clave no está en el llavero";
inline constexpr const char* kNoKeyring = "no responde ningún llavero (Secret Service)";

// Where one data folder's key may be: the Secret Service (nullptr when none answers or the file
// backend was chosen) and the folder's own secrets file.
struct KeyStores {
  std::shared_ptr<SecretStore> keyring;
  std::shared_ptr<SecretStore> file;
};

// The record, in the data folder, of where its key lives: {"almacen": "llavero" | "fichero",
// "cuenta": account}. Written before a folder without a database uses its key.
inline constexpr const char* kKeyPlaceFileName = "clave-de-la-base.json";

// The account of a new folder's key (service "com.tesselwork.corvena"): "db-key" for the
// default data folder, "db-key-" and 16 hex digits of the SHA-256 of the canonical path for any
// other, so two folders never share an item by accident.
std::string databaseKeyAccount(const std::string& folder);

// The database key of `folder`. When the folder holds "fondario.db.enc" the key is only ever
// read: from where its record says, or for a folder without a record (made before records were
// kept) under "db-key" in its secrets file, else in the keyring; any answer but 32 bytes (absent,
// locked, no service, an error) is an error and nothing is written anywhere. Only a folder
// without a database gets a new key: 32 random bytes stored with SecretStore::create in the
// keyring (or, when none answers, the secrets file), never over an item that is already there,
// whose 32 bytes are used instead. The provider remembers the key once known.
KeyProvider databaseKey(std::string folder, KeyStores stores);
// The stores the settings give `folder`: the file backend alone when CORVENA_SECRET_STORE=file or
// when no Secret Service answers, else the process's Secret Service and the folder's file.
KeyStores keyStoresFor(const std::string& folder);

// nonce ‖ ciphertext ‖ tag under a fresh random nonce.
Result<std::string> sealImage(std::string_view key, std::string_view image);
// The same bytes handed to `put` in order as they are made (the image is never joined); answers
// the first error of put or of the cipher.
Status sealImageTo(std::string_view key, const DbImage& image, const PutBytes& put);
// The image, or kTruncated (12 bytes or fewer) / kUndecryptable (any authentication failure).
Result<std::string> openImage(std::string_view key, std::string_view file);

// What a save request carried: the raw image, or a JSON argument object in its place.
using SaveBody = std::variant<std::string, Json>;

// The file operations behind the desktop byte store (db_load, db_save, db_backup). An
// interface so tests can watch or hold the writes.
class DbFile {
 public:
  virtual ~DbFile() = default;
  // The decrypted image; empty when there is no file.
  virtual Result<std::string> load() = 0;
  // Encrypts the image and replaces the file.
  virtual Status save(std::string_view image) = 0;
  // The same for an image in pieces; by default the pieces are joined and handed to save.
  virtual Status saveImage(const DbImage& image) { return save(image.bytes()); }
  // A byte-for-byte copy "fondario.db.enc.<suffix>" next to the file: its full path, or nothing
  // when there is no file yet. A suffix with a path separator or a parent step is refused, and so
  // is "tmp" or one ending in ".tmp" (the names of files being written).
  virtual Result<std::optional<std::string>> backup(const std::string& suffix) = 0;
};

class EncryptedDbFile : public DbFile {
 public:
  EncryptedDbFile(std::string folder, KeyProvider key);
  Result<std::string> load() override;
  Status save(std::string_view image) override;
  // Encrypts and writes the pieces as they come: no joined image, no whole sealed copy.
  Status saveImage(const DbImage& image) override;
  Result<std::optional<std::string>> backup(const std::string& suffix) override;
  // db_save as a request: refuses anything but raw bytes with kNotBinary, writing nothing.
  Status saveRequest(const SaveBody& body);

  const std::string& folder() const { return folder_; }
  std::string path() const { return folder_ + "/" + kDbFileName; }

 private:
  std::string folder_;
  KeyProvider key_;
};

}  // namespace corvena::host
