#include "core/common/core_env.h"

#include <vector>

namespace corvena {
namespace {

struct Current {
  std::mutex mutex;
  std::shared_ptr<CoreEnv> env;
  std::atomic<CoreEnv*> raw{nullptr};
  // Contexts that were current once: threads started under them (a spot download, a writer)
  // may still reach them, so they live for the process.
  std::vector<std::shared_ptr<CoreEnv>> retired;
};

Current& current() {
  static Current* c = new Current();  // lives for the process: threads may read it during exit
  return *c;
}

void install(Current& c, std::shared_ptr<CoreEnv> env) {
  if (c.env) c.retired.push_back(c.env);
  c.env = std::move(env);
  c.raw.store(c.env.get(), std::memory_order_release);
}

}  // namespace

CoreEnv::CoreEnv(CoreOptions options) : options_(std::move(options)) {
  clock_ = options_.clock ? options_.clock : defaultClock();
}

CoreEnv& coreEnv() {
  Current& c = current();
  if (CoreEnv* env = c.raw.load(std::memory_order_acquire)) return *env;
  std::lock_guard lock(c.mutex);
  if (!c.env) install(c, std::make_shared<CoreEnv>());
  return *c.env;
}

std::shared_ptr<CoreEnv> sharedCoreEnv() {
  coreEnv();
  Current& c = current();
  std::lock_guard lock(c.mutex);
  return c.env;
}

void makeCurrent(std::shared_ptr<CoreEnv> env) {
  Current& c = current();
  std::lock_guard lock(c.mutex);
  install(c, env ? std::move(env) : std::make_shared<CoreEnv>());
}

ScopedCoreEnv::ScopedCoreEnv(CoreOptions options)
    : env_(std::make_shared<CoreEnv>(std::move(options))), previous_(sharedCoreEnv()) {
  makeCurrent(env_);
}

ScopedCoreEnv::~ScopedCoreEnv() { makeCurrent(previous_); }

}  // namespace corvena
