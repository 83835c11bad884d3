// The background writer behind every file-backed byte store: one thread, at most one write in
// flight, and while a write runs any number of new images collapse into the newest one, which
// is written next. It knows nothing of files; it calls the write function it is given.
//
// States and transitions (the image in flight is never replaced; `pending` is the newest image
// not yet in the file):
//
//   Idle      --submit(b)-->            Writing(b)            [worker wakes, calls write(b)]
//   Writing   --submit(b)-->            Writing + pending=b
//   Writing + pending --submit(b)-->    Writing + pending=b   [older pending image dropped]
//   Writing(x) --write ok, pending p--> Writing(p)
//   Writing(x) --write ok, no pending-> Idle                  [flush waiters released; after a
//                                                              failure, onRecovered()]
//   Writing(x) --write fails-->         onFailure(error), then Stalled with pending = the newest
//                                       image (one that arrived meanwhile, else x itself)
//   Stalled   --submit(b)-->            Writing(b)            [retry on the next write]
//   Stalled   --retry interval-->       Writing(pending)      [retry on a timer]
//   Stalled   --drain()-->              the pending image is written on the caller's thread
//
// A failed image is never dropped: it stays pending until a write of it, or of a newer image,
// succeeds. flush() treats Stalled as settled (a full disk must not hang a caller); drain() is
// the quit path: it retries at once and answers whether everything handed over is in the file.
// Destruction waits for the image in flight, tries a pending one once more, then joins.
//
// Images are DbImages: handing one over and keeping it pending copies no bytes (a snapshot of the
// live database shares its chunks), and the write function reads it piece by piece.
//
// Thread-safety: submit, flush, drain and unsaved may be called from any thread. The write
// function and the callbacks run on the writer thread (drain: on its caller's) and must not call
// back into this writer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/common/result.h"
#include "core/db/db_image.h"

namespace corvena {

class CoalescingWriter {
 public:
  using WriteFn = std::function<Status(const DbImage& image)>;
  using WriteBytesFn = std::function<Status(const std::string& bytes)>;
  using FailureFn = std::function<void(const Error& error)>;
  using RecoveredFn = std::function<void()>;

  static constexpr std::chrono::milliseconds kRetryEvery{5000};

  CoalescingWriter(WriteFn write, FailureFn onFailure, RecoveredFn onRecovered = nullptr,
                   std::chrono::milliseconds retryEvery = kRetryEvery);
  // A write function that takes the image joined into one string.
  CoalescingWriter(WriteBytesFn write, FailureFn onFailure, RecoveredFn onRecovered = nullptr,
                   std::chrono::milliseconds retryEvery = kRetryEvery);
  ~CoalescingWriter();
  CoalescingWriter(const CoalescingWriter&) = delete;
  CoalescingWriter& operator=(const CoalescingWriter&) = delete;

  // Records the image as the newest one and returns at once.
  void submit(DbImage image);
  void submit(std::string bytes) { submit(DbImage(std::move(bytes))); }
  // Blocks until no write is in flight and none is due (Idle or Stalled).
  void flush();
  // Blocks until no write is in flight; when the newest image is not in the file (a failed
  // write), writes it now on the caller's thread. Ok when every image handed over is written,
  // else the error of the last attempt.
  Status drain();
  // True while the newest image handed over is not in the file because a write failed.
  bool unsaved() const;
  // The error of that failed write while unsaved() holds, else nothing.
  std::optional<Error> failure() const;
  // Number of calls made to the write function so far.
  int writesStarted() const;

 private:
  void run();
  // Runs the write function on an image taken out of pending_ (lock released meanwhile) and
  // records the outcome; called with the lock held, returns with it held.
  Status writeTaken(std::unique_lock<std::mutex>& lock, DbImage image);

  WriteFn write_;
  FailureFn on_failure_;
  RecoveredFn on_recovered_;
  std::chrono::milliseconds retry_every_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;     // worker: something to write, or stop
  std::condition_variable settled_;  // flush: the writer went Idle or Stalled
  std::optional<DbImage> pending_;
  std::optional<Error> failed_;  // the last write failed with this, and nothing since succeeded
  bool writing_ = false;
  bool stalled_ = false;
  bool stopping_ = false;
  int writes_started_ = 0;
  std::thread thread_;
};

}  // namespace corvena
