// One run at a time of a piece of work that waits on the network: a caller that arrives while a
// run is in flight waits for that run (with the core lock released, so the run can take it back
// after its own waits) and gets the same result instead of starting a second one.
#pragma once

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "core/common/core_lock.h"
#include "core/common/result.h"

namespace corvena::sync {

// T must be constructible from an Error (Status, Result<…>): a run that throws hands its
// followers that error and rethrows.
template <class T>
class SingleFlight {
 public:
  template <class Work>
  T run(Work&& work) {
    std::shared_ptr<Flight> flight;
    bool leader = false;
    {
      std::lock_guard lock(m_);
      if (!flight_) {
        flight_ = std::make_shared<Flight>();
        leader = true;
      }
      flight = flight_;
    }
    if (!leader) {
      return waitUnlocked([&] {
        std::unique_lock lock(flight->m);
        flight->cv.wait(lock, [&] { return flight->result.has_value(); });
        return *flight->result;
      });
    }
    try {
      T result = work();
      finish(flight, result);
      return result;
    } catch (const std::exception& e) {
      finish(flight, T(Err(e.what())));
      throw;
    }
  }

  bool running() const {
    std::lock_guard lock(m_);
    return flight_ != nullptr;
  }

 private:
  struct Flight {
    std::mutex m;
    std::condition_variable cv;
    std::optional<T> result;
  };

  void finish(const std::shared_ptr<Flight>& flight, const T& result) {
    {
      std::lock_guard lock(m_);
      flight_.reset();
    }
    {
      std::lock_guard lock(flight->m);
      flight->result = result;
    }
    flight->cv.notify_all();
  }

  mutable std::mutex m_;
  std::shared_ptr<Flight> flight_;
};

}  // namespace corvena::sync
