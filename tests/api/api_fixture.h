// A Local API over an in-memory store with the clock pinned, for route tests: requests go
// through atenderLocal exactly as the interface sends them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/api/local_api.h"
#include "core/common/clock.h"
#include "core/common/core_lock.h"
#include "core/common/dates.h"
#include "core/common/json.h"
#include "core/db/byte_store.h"

namespace corvena::testing {

struct Reply {
  int status = 0;
  Json body;  // null when the answer had no body
};

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<ManualClock>(*msFromIso("2024-06-15T10:00:00.000Z"));
    store_ = std::make_shared<MemoryByteStore>();
    ASSERT_TRUE(api::arrancarApiLocal(options()).ok());
  }
  void TearDown() override { api::resetApiLocal(); }

  // The core context of the test: the pinned clock, the memory store, no seed.
  CoreOptions options() {
    CoreOptions options;
    options.clock = clock_;
    options.seedPaths = std::vector<std::string>();
    options.byteStore = [store = store_](const std::optional<std::string>&) { return store; };
    return options;
  }

  Reply call(const std::string& method, const std::string& url, const std::optional<Json>& body = std::nullopt) {
    api::FetchOptions options;
    options.method = method;
    if (body) options.body = body->dump();
    auto response = api::atenderLocal(url, options);
    EXPECT_TRUE(response.ok()) << method << " " << url;
    if (!response.ok()) return {};
    Reply r;
    r.status = response->status;
    if (response->body) r.body = Json::parse(*response->body);
    return r;
  }
  // POST with a JSON body, expecting 201; the created record.
  Json create(const std::string& url, const Json& body) {
    Reply r = call("POST", url, body);
    EXPECT_EQ(r.status, 201) << url << " " << body.dump() << " → " << r.body.dump();
    return r.body;
  }
  std::string wallet(const std::string& name, const Json& extra = Json::object()) {
    Json body = {{"name", name}, {"currency", "EUR"}, {"color", "#123456"}, {"iconType", "acciones"}};
    body.update(extra);
    return create("/api/wallets", body)["id"].get<std::string>();
  }
  Json tx(const std::string& walletId, const Json& body) {
    return create("/api/wallets/" + walletId + "/transactions", body);
  }
  Json buy(const std::string& walletId, const std::string& ticker, double qty, double price,
           const std::string& date = "2024-01-10") {
    return tx(walletId, {{"date", date}, {"type", "Compra"}, {"ticker", ticker}, {"qty", qty}, {"price", price}});
  }

  std::shared_ptr<ManualClock> clock_;
  std::shared_ptr<MemoryByteStore> store_;
};

}  // namespace corvena::testing
