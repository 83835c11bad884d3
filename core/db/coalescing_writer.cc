#include "core/db/coalescing_writer.h"

#include <exception>
#include <utility>

namespace corvena {

CoalescingWriter::CoalescingWriter(WriteFn write, FailureFn onFailure)
    : write_(std::move(write)), on_failure_(std::move(onFailure)) {
  thread_ = std::thread([this] { run(); });
}

CoalescingWriter::~CoalescingWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void CoalescingWriter::submit(std::string bytes) {
  {
    std::lock_guard lock(mutex_);
    pending_ = std::move(bytes);
    stalled_ = false;
  }
  wake_.notify_all();
}

void CoalescingWriter::flush() {
  std::unique_lock lock(mutex_);
  settled_.wait(lock, [this] { return !writing_ && (stalled_ || !pending_); });
}

int CoalescingWriter::writesStarted() const {
  std::lock_guard lock(mutex_);
  return writes_started_;
}

void CoalescingWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || (pending_ && !stalled_); });
    if (!pending_ || stalled_) break;  // stopping with nothing (writable) left
    std::string image = std::move(*pending_);
    pending_.reset();
    writing_ = true;
    ++writes_started_;
    lock.unlock();
    Status status;
    try {
      status = write_(image);
    } catch (const std::exception& e) {
      status = Err(e.what());
    }
    if (!status.ok() && on_failure_) on_failure_(status.error());
    lock.lock();
    writing_ = false;
    if (!status.ok()) stalled_ = true;
    if (stalled_ || !pending_) settled_.notify_all();
  }
  settled_.notify_all();
}

}  // namespace corvena
