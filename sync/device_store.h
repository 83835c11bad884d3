// Where the sync engine keeps what outlives a run on this device: secrets (the cloud session
// "sync_session" and the vault session "sync_vault", in the keychain layer) and small JSON files
// in the data folder (the sync state and the known ids), each replaced atomically. Both are small
// interfaces so the engine can run on a folder and an in-memory box in tests.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/common/result.h"

namespace corvena::sync {

inline constexpr const char* kSessionSecret = "sync_session";
inline constexpr const char* kVaultSecret = "sync_vault";
inline constexpr const char* kStateFile = "corvena.sync.json";
inline constexpr const char* kKnownIdsFile = "corvena.sync.known.json";

// Named texts: get (nothing when absent), set (create or replace), remove (absent is success).
class NamedTexts {
 public:
  virtual ~NamedTexts() = default;
  virtual Result<std::optional<std::string>> get(const std::string& name) = 0;
  virtual Status set(const std::string& name, const std::string& value) = 0;
  virtual Status remove(const std::string& name) = 0;
};

// Files in one folder, written with writeFileAtomically.
std::shared_ptr<NamedTexts> folderTexts(std::string folder);

// Everything in memory; thread-safe.
class MemoryTexts : public NamedTexts {
 public:
  Result<std::optional<std::string>> get(const std::string& name) override;
  Status set(const std::string& name, const std::string& value) override;
  Status remove(const std::string& name) override;

 private:
  std::mutex m_;
  std::map<std::string, std::string> items_;
};

}  // namespace corvena::sync
