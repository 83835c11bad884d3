#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "core/api/local_api.h"
#include "core/common/core_env.h"
#include "core/common/core_lock.h"
#include "core/db/db.h"
#include "host/encrypted_store.h"
#include "host/events.h"
#include "host/secret_store.h"
#include "support.h"

namespace corvena::host {
namespace {

// The installed factory: the Local API keeps its database in the encrypted file of the data
// folder, a failed background write reaches the interface as "corvena:save-error" (and
// GET /api/status says so to a page opened later), and the write that stores the changes again
// as "corvena:saved".
TEST(DesktopByteStore, StartsTheApiOnTheEncryptedFileAndPublishesSaveErrorsAndRecovery) {
  testing::TempDir dir;
  testing::ScopedEnv data("CORVENA_DATA_DIR", dir.path().c_str());
  testing::ScopedEnv kind("CORVENA_SECRET_STORE", "file");
  CoreOptions options = desktopCoreOptions();
  options.seedPaths = std::vector<std::string>();
  ScopedCoreEnv context(options);
  std::mutex mutex;
  std::vector<HostEvent> events;
  int64_t subscription = subscribeEvents([&](const HostEvent& e) {
    std::lock_guard lock(mutex);
    events.push_back(e);
  });

  ASSERT_TRUE(api::arrancarApiLocal());
  {
    CoreLock core;
    auto store = db::currentStore();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->name(), "escritorio:fondario.db.enc");
    store->flush();
    EXPECT_TRUE(std::filesystem::exists(dir.file(kDbFileName)));
    EXPECT_FALSE(std::filesystem::exists(dir.file("corvena.db")));
    std::filesystem::create_directory(dir.file(std::string(kDbFileName) + ".tmp"));
    store->save(db::serialize());
    store->flush();
  }
  {
    std::lock_guard lock(mutex);
    auto it = std::find_if(events.begin(), events.end(), [](auto& e) { return e.name == "corvena:save-error"; });
    ASSERT_NE(it, events.end());
    ASSERT_TRUE(it->payload.is_string());
    EXPECT_NE(it->payload.get<std::string>().find(".tmp"), std::string::npos) << it->payload;
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e.name == "corvena:saved"; }), 0);
  }
  // A page opened now learns the same from the start-up route.
  auto status = [] {
    auto r = api::atenderLocal("/api/status");
    EXPECT_TRUE(r.ok());
    return r.ok() && r->body ? Json::parse(*r->body) : Json();
  };
  Json failed = status();
  EXPECT_EQ(failed["saved"], false) << failed;
  ASSERT_TRUE(failed["saveError"].is_string()) << failed;
  EXPECT_NE(failed["saveError"].get<std::string>().find(".tmp"), std::string::npos) << failed;
  {
    CoreLock core;
    std::filesystem::remove(dir.file(std::string(kDbFileName) + ".tmp"));
    ASSERT_TRUE(db::currentStore()->drain());
  }
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e.name == "corvena:saved"; }), 1);
  }
  EXPECT_EQ(status(), Json({{"saved", true}, {"saveError", nullptr}}));
  unsubscribeEvents(subscription);
  api::resetApiLocal();
}

}  // namespace
}  // namespace corvena::host
