// The fixture of the market suites: the Yahoo and EODHD fakes on 127.0.0.1, the service settings
// pointed at them, a pinned clock and a fresh feed module.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "core/common/clock.h"
#include "core/common/core_env.h"
#include "core/common/dates.h"
#include "core/market/feed.h"
#include "tests/fakes/fake_eodhd.h"
#include "tests/fakes/fake_yahoo.h"

namespace corvena::market {

class MarketEnv : public testing::Test {
 protected:
  void SetUp() override {
    yahoo = std::make_unique<fakes::FakeYahoo>();
    eodhd = std::make_unique<fakes::FakeEodhd>();
    yahoo->useInEnvironment();
    eodhd->useInEnvironment();
    clock = std::make_shared<ManualClock>(*msFromIso("2024-06-05T12:00:00Z"));
    env = std::make_unique<ScopedCoreEnv>(options());
  }
  void TearDown() override {
    env.reset();
    yahoo.reset();
    eodhd.reset();
  }

  static fakes::FakeBar bar(const std::string& date, Json close, std::optional<Json> adj = std::nullopt) {
    return fakes::FakeBar{date, std::move(close), std::move(adj)};
  }

  std::unique_ptr<fakes::FakeYahoo> yahoo;
  std::unique_ptr<fakes::FakeEodhd> eodhd;
  // The suite's core context: the pinned clock (a test may add its own fetch, then renew `env`).
  CoreOptions options() {
    CoreOptions options;
    options.clock = clock;
    return options;
  }

  std::shared_ptr<ManualClock> clock;
  std::unique_ptr<ScopedCoreEnv> env;
};

}  // namespace corvena::market
