// The background writer behind every file-backed byte store: one thread, at most one write in
// flight, and while a write runs any number of new images collapse into the newest one, which
// is written next. No timer. It knows nothing of files; it calls the write function it is given.
//
// States and transitions (the image in flight is never replaced; `pending` is the newest image
// not yet handed to the write function):
//
//   Idle      --submit(b)-->            Writing(b)            [worker wakes, calls write(b)]
//   Writing   --submit(b)-->            Writing + pending=b
//   Writing + pending --submit(b)-->    Writing + pending=b   [older pending image dropped]
//   Writing(x) --write ok, pending p--> Writing(p)
//   Writing(x) --write ok, no pending-> Idle                  [flush waiters released]
//   Writing(x) --write fails-->         onFailure(error), then Stalled (pending kept, if any)
//   Stalled   --submit(b)-->            Writing(b)            [a kept pending image is dropped]
//
// Stalled behaves as Idle for flush(): after a failure nothing is retried until the next
// submit, which hands a complete image again. Destruction waits for the image in flight and
// writes a pending one (unless stalled), then joins the thread.
//
// Thread-safety: submit, flush and idle may be called from any thread. The write function and
// the failure callback run on the writer thread and must not call back into this writer.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/common/result.h"

namespace corvena {

class CoalescingWriter {
 public:
  using WriteFn = std::function<Status(const std::string& bytes)>;
  using FailureFn = std::function<void(const Error& error)>;

  CoalescingWriter(WriteFn write, FailureFn onFailure);
  ~CoalescingWriter();
  CoalescingWriter(const CoalescingWriter&) = delete;
  CoalescingWriter& operator=(const CoalescingWriter&) = delete;

  // Records the image as the newest one and returns at once.
  void submit(std::string bytes);
  // Blocks until no write is in flight and none will start by itself (Idle or Stalled).
  void flush();
  // Number of calls made to the write function so far.
  int writesStarted() const;

 private:
  void run();

  WriteFn write_;
  FailureFn on_failure_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;     // worker: something to write, or stop
  std::condition_variable settled_;  // flush: the writer went Idle or Stalled
  std::optional<std::string> pending_;
  bool writing_ = false;
  bool stalled_ = false;
  bool stopping_ = false;
  int writes_started_ = 0;
  std::thread thread_;
};

}  // namespace corvena
