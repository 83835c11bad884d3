/*
 * Hands images to one worker thread through a single slot, pending_. submit fills the slot; run or
 * drain takes the image out and passes it to writeTaken, which calls the write function without
 * the lock and records the outcome. The shared state is guarded by mutex_: wake_ tells the worker
 * to look again, and settled_ releases flush and drain.
 */
#include "core/db/coalescing_writer.h"

#include <exception>
#include <utility>

namespace corvena {

CoalescingWriter::CoalescingWriter(WriteFn write, FailureFn onFailure, RecoveredFn onRecovered,
                                   std::chrono::milliseconds retryEvery)
    : write_(std::move(write)),
      on_failure_(std::move(onFailure)),
      on_recovered_(std::move(onRecovered)),
      retry_every_(retryEvery) {
  thread_ = std::thread([this] { run(); });
}

CoalescingWriter::CoalescingWriter(WriteBytesFn write, FailureFn onFailure, RecoveredFn onRecovered,
                                   std::chrono::milliseconds retryEvery)
    : CoalescingWriter([write = std::move(write)](const DbImage& image) { return write(image.bytes()); },
                       std::move(onFailure), std::move(onRecovered), retryEvery) {}

CoalescingWriter::~CoalescingWriter() {
  {
    // Set under the lock so that the worker cannot miss it between testing its condition and going
    // to sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void CoalescingWriter::submit(DbImage image) {
  {
    std::lock_guard lock(mutex_);
    pending_ = std::move(image);
    // Ends the wait for the retry timer, so the new image is written without that delay.
    stalled_ = false;
  }
  wake_.notify_all();
}

void CoalescingWriter::flush() {
  std::unique_lock lock(mutex_);
  settled_.wait(lock, [this] { return !writing_ && (stalled_ || !pending_); });
}

Status CoalescingWriter::drain() {
  std::unique_lock lock(mutex_);
  settled_.wait(lock, [this] { return !writing_ && (stalled_ || !pending_); });
  // An image still pending after the wait means the writer is stalled, so this thread takes it
  // instead of waiting for the timer.
  if (pending_) {
    DbImage image = std::move(*pending_);
    pending_.reset();
    return writeTaken(lock, std::move(image));
  }
  if (failed_) return *failed_;
  return Status::Ok();
}

bool CoalescingWriter::unsaved() const {
  std::lock_guard lock(mutex_);
  return failed_.has_value();
}

std::optional<Error> CoalescingWriter::failure() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

int CoalescingWriter::writesStarted() const {
  std::lock_guard lock(mutex_);
  return writes_started_;
}

Status CoalescingWriter::writeTaken(std::unique_lock<std::mutex>& lock, DbImage image) {
  writing_ = true;
  ++writes_started_;
  // Released so that submit can replace pending_ while the write runs; writing_ keeps another
  // thread from starting a second write.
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
  // Recovery needs an earlier failure and no newer image waiting; it is worked out before failed_
  // is cleared below.
  const bool recovered = status.ok() && failed_ && !pending_;
  if (!status.ok()) {
    failed_ = status.error();
    stalled_ = true;
    if (!pending_) pending_ = std::move(image);  // kept until it, or a newer image, is written
  } else if (!pending_) {
    failed_.reset();
  }
  if (recovered && on_recovered_) {
    lock.unlock();
    on_recovered_();
    lock.lock();
  }
  if (stalled_ || !pending_) settled_.notify_all();
  wake_.notify_all();  // a write on drain()'s thread may have left a newer image to the worker
  return status;
}

void CoalescingWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    const bool due = [&] {
      auto ready = [this] { return stopping_ || (!writing_ && pending_ && !stalled_); };
      // A failed image is due once the interval passes without a submit or a stop; the last check
      // rules out one that drain has taken meanwhile.
      if (stalled_ && pending_) return wake_.wait_for(lock, retry_every_, ready) || (!writing_ && pending_);
      wake_.wait(lock, ready);
      return true;
    }();
    if (stopping_) break;
    if (!due || !pending_ || writing_) continue;
    stalled_ = false;
    DbImage image = std::move(*pending_);
    pending_.reset();
    (void)writeTaken(lock, std::move(image));
  }
  // Stopping: a pending image (a failed one included) gets one last attempt.
  settled_.wait(lock, [this] { return !writing_; });
  if (pending_) {
    DbImage image = std::move(*pending_);
    pending_.reset();
    (void)writeTaken(lock, std::move(image));
  }
  settled_.notify_all();
}

}  // namespace corvena
