// The pieces under every byte store: the coalescing writer, atomic file replacement, the plain
// file store, and the behaviour both byte stores share.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>

#include "core/common/log.h"
#include "core/db/atomic_file.h"
#include "core/db/byte_store.h"
#include "core/db/coalescing_writer.h"
#include "core/db/file_store.h"

namespace corvena {
namespace {

namespace fs = std::filesystem;

// mkdtemp replaces the X's inside the buffer it is given, so tmpl itself holds the final path
// afterwards. The check is EXPECT because ASSERT cannot be used in a function that returns a
// value.
std::string makeTempDir() {
  std::string tmpl = testing::TempDir() + "corvena-store-XXXXXX";
  char* made = mkdtemp(tmpl.data());
  EXPECT_NE(made, nullptr);
  return tmpl;
}

// A missing file reads as an empty string, so comparing with non-empty contents also checks that
// the file exists.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces any previous contents. The stream is a temporary that closes at the end of the
// statement, so the bytes are in the file when this returns.
void spit(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A write function whose first call blocks until released, so the test controls what happens
// while a write is in flight.
class GatedWrites {
 public:
  // Records the bytes before blocking, so written() lists attempts, including the one in flight
  // and those that go on to fail.
  Status write(const std::string& bytes) {
    std::unique_lock lock(mutex_);
    written_.push_back(bytes);
    if (written_.size() == 1) {
      first_started_ = true;
      changed_.notify_all();
      // Waiting gives up the mutex, which lets the test call the other methods meanwhile. The
      // predicate also covers a release() that came before the wait.
      changed_.wait(lock, [this] { return released_; });
    }
    // Read after the wait, so a failure text set while the first write is held still applies to
    // that write.
    return fail_with_ ? Status(Err(*fail_with_)) : Status::Ok();
  }
  // Once this returns, the first write has taken its image, so whatever is submitted next is
  // certain to arrive during a write.
  void waitFirstStarted() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return first_started_; });
  }
  // The gate stays open from here on. Later writes would not wait in any case, since only the
  // first call does.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  void failWith(std::string text) {
    std::lock_guard lock(mutex_);
    fail_with_ = std::move(text);
  }
  std::vector<std::string> written() {
    std::lock_guard lock(mutex_);
    return written_;
  }

 private:
  // Guards every field below, which the writer's thread and the test's thread both touch.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> written_;
  bool first_started_ = false;
  bool released_ = false;
  std::optional<std::string> fail_with_;
};

TEST(CoalescingWriter, TenSavesDuringAWriteGiveTwoWritesFirstAndTenth) {
  // Declared before the writer and so destroyed after it: the writer's destructor may still call
  // into the gate.
  GatedWrites gate;
  CoalescingWriter writer([&](const std::string& b) { return gate.write(b); }, nullptr);
  writer.submit("image-1");
  // Without this wait a later image could replace image-1 before the writer picked it up, and
  // there would be one write instead of two.
  gate.waitFirstStarted();
  // Images 2 to 9 are each replaced by the next one while the first write is held, so image-10 is
  // what remains pending.
  for (int i = 2; i <= 10; ++i) writer.submit("image-" + std::to_string(i));
  gate.release();
  writer.flush();
  EXPECT_EQ(gate.written(), (std::vector<std::string>{"image-1", "image-10"}));
  EXPECT_EQ(writer.writesStarted(), 2);
}

TEST(CoalescingWriter, FailureIsReportedAndTheNextSubmitWritesAgain) {
  GatedWrites gate;
  std::vector<std::string> failures;
  // The write function runs on another thread and the failure callback may as well, so the list
  // needs its own lock.
  std::mutex failures_mutex;
  CoalescingWriter writer([&](const std::string& b) { return gate.write(b); },
                          [&](const Error& e) {
                            std::lock_guard lock(failures_mutex);
                            failures.push_back(e.message);
                          });
  // Set before the submit, so that the first write is already bound to fail when it starts.
  gate.failWith("disco lleno");
  writer.submit("a");
  gate.waitFirstStarted();
  writer.submit("b");  // arrives while the failing write is in flight: kept for the retry
  gate.release();
  writer.flush();
  // flush() returns after the failing write without waiting for a retry, so "b" has not been
  // attempted yet.
  EXPECT_EQ(gate.written(), (std::vector<std::string>{"a"}));
  {
    std::lock_guard lock(failures_mutex);
    EXPECT_EQ(failures, (std::vector<std::string>{"disco lleno"}));
  }
  gate.failWith("");
  writer.submit("c");
  writer.flush();
  // "c" took the place of the held "b". Each image is a whole database, so skipping an older one
  // loses nothing.
  EXPECT_EQ(gate.written(), (std::vector<std::string>{"a", "c"}));
}

// A write function over a disk that is full until the test frees it.
class FullDisk {
 public:
  // Unlike GatedWrites, this records just the writes that succeed, so written() shows what reached
  // the disk.
  Status write(const std::string& bytes) {
    std::lock_guard lock(mutex_);
    if (full_) return Err("no se pudo escribir /datos/corvena.db.tmp: No space left on device");
    written_.push_back(bytes);
    return Status::Ok();
  }
  void setFull(bool full) {
    std::lock_guard lock(mutex_);
    full_ = full;
  }
  std::vector<std::string> written() {
    std::lock_guard lock(mutex_);
    return written_;
  }

 private:
  std::mutex mutex_;
  bool full_ = true;
  std::vector<std::string> written_;
};

TEST(CoalescingWriter, AFailedImageStaysUntilAWriteSucceedsOnTheNextWriteOrAtDrain) {
  FullDisk disk;
  // Atomic because the callbacks can run on the writer's thread while the test reads the counters.
  std::atomic<int> failures = 0, recoveries = 0;
  CoalescingWriter writer([&](const std::string& b) { return disk.write(b); }, [&](const Error&) { ++failures; },
                          [&] { ++recoveries; }, std::chrono::hours(1));  // no timer in this test
  writer.submit("a");
  writer.flush();
  EXPECT_TRUE(writer.unsaved());
  // drain() tries the held image again at once and returns how that went, whereas flush() above
  // returned with the image still unsaved.
  Status stillFull = writer.drain();
  ASSERT_FALSE(stillFull.ok());
  EXPECT_NE(stillFull.message().find("No space left on device"), std::string::npos);
  // One failure from the write after submit and one from the drain.
  EXPECT_EQ(failures, 2);
  disk.setFull(false);
  EXPECT_TRUE(writer.drain().ok());
  EXPECT_EQ(disk.written(), (std::vector<std::string>{"a"}));
  EXPECT_FALSE(writer.unsaved());
  EXPECT_EQ(recoveries, 1);
  EXPECT_TRUE(writer.drain().ok());  // nothing left to write
  // Two failed writes and one that succeeded. The second drain had nothing to write and started
  // none.
  EXPECT_EQ(writer.writesStarted(), 3);

  disk.setFull(true);
  writer.submit("b");
  writer.flush();
  EXPECT_TRUE(writer.unsaved());
  disk.setFull(false);
  writer.submit("c");  // the next write carries the whole newer image
  writer.flush();
  // "b" never reaches the disk: "c" replaced it as the image to save, and its success also ends
  // the unsaved state.
  EXPECT_EQ(disk.written(), (std::vector<std::string>{"a", "c"}));
  EXPECT_FALSE(writer.unsaved());
  // Recovery is reported once per run of failures: first for "a", and now for the "c" that
  // followed the failed "b".
  EXPECT_EQ(recoveries, 2);
}

TEST(CoalescingWriter, AFailedImageIsRetriedOnATimer) {
  FullDisk disk;
  std::promise<void> recovered;
  CoalescingWriter writer(
      [&](const std::string& b) {
        Status s = disk.write(b);
        // The result was taken before the space is freed, so the first write fails and the second
        // succeeds.
        disk.setFull(false);  // the space comes back after the first failure
        return s;
      },
      nullptr, [&] { recovered.set_value(); }, std::chrono::milliseconds(1));
  writer.submit("a");
  recovered.get_future().wait();  // only the timer writes again: no other submit follows
  EXPECT_EQ(disk.written(), (std::vector<std::string>{"a"}));
  // Checked straight after the recovery callback, so the writer has to clear its unsaved state
  // before it makes that call.
  EXPECT_FALSE(writer.unsaved());
}

TEST(CoalescingWriter, DestructionTriesAFailedImageOnceMore) {
  FullDisk disk;
  {
    CoalescingWriter writer([&](const std::string& b) { return disk.write(b); }, nullptr, nullptr,
                            std::chrono::hours(1));
    writer.submit("last");
    // Makes the failed attempt happen while the disk is still full. With the timer an hour away,
    // the write that succeeds can come only from the destructor.
    writer.flush();
    disk.setFull(false);
  }
  EXPECT_EQ(disk.written(), (std::vector<std::string>{"last"}));
}

TEST(CoalescingWriter, DestructionWritesThePendingImage) {
  // Needs no lock, because it is read after the writer has been destroyed and can no longer write.
  std::vector<std::string> written;
  {
    CoalescingWriter writer(
        [&](const std::string& b) {
          written.push_back(b);
          return Status::Ok();
        },
        nullptr);
    // There is no flush here: the image may still be waiting when the scope ends, and the
    // destructor has to write it before returning.
    writer.submit("last");
  }
  EXPECT_EQ(written, (std::vector<std::string>{"last"}));
}

struct FailingWriterCase {
  const char* name;
  size_t bytesBeforeFailure;  // accepted before the writer fails
  int error;                  // errno of the failure; 0 = the writer reports 0 bytes written
};

class AtomicFileFailure : public testing::TestWithParam<FailingWriterCase> {};

// Swaps in a failing write function and checks that the old file survives and the temporary is
// cleaned up, wherever in the data the failure comes.
TEST_P(AtomicFileFailure, LeavesTheOldFileAndNoTemporary) {
  const auto& c = GetParam();
  const std::string dir = makeTempDir();
  const std::string path = dir + "/data.db";
  spit(path, "old contents");
  size_t accepted = 0;
  // Follows the contract of ::write: it may accept fewer bytes than offered, and it returns -1
  // with errno set on failure.
  WriteSome failing = [&](int fd, const void* data, size_t size) -> ssize_t {
    if (accepted >= c.bytesBeforeFailure) {
      // A write that accepts nothing and sets no error must also count as a failure, or a loop
      // waiting for progress would never end.
      if (c.error == 0) return 0;
      errno = c.error;
      return -1;
    }
    // With a limit of 400 the first call accepts 400 of the 1000 bytes and the next one fails, so
    // the caller has to go on after a short write to meet the error.
    size_t n = std::min(size, c.bytesBeforeFailure - accepted);
    accepted += n;
    // The accepted bytes really go to the file, so a half-written temporary exists that has to be
    // removed.
    return ::write(fd, data, n);
  };
  // 1000 bytes is more than each limit in the list; the 999 case fails with a single byte left.
  Status s = writeFileAtomically(path, std::string(1000, 'n'), failing);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.message().find("data.db.tmp"), std::string::npos) << s.message();
  // A write that returns 0 sets no errno, so there is no system text to look for in that case.
  if (c.error != 0) {
    EXPECT_NE(s.message().find(std::strerror(c.error)), std::string::npos) << s.message();
  }
  EXPECT_EQ(slurp(path), "old contents");
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Writers, AtomicFileFailure,
                         testing::Values(FailingWriterCase{"FailsAtOnce", 0, ENOSPC},
                                         FailingWriterCase{"FailsPartWay", 400, ENOSPC},
                                         FailingWriterCase{"StopsWritingPartWay", 10, 0},
                                         FailingWriterCase{"InputOutputError", 999, EIO}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AtomicFile, ReplacesTheFileAndLeavesNoTemporary) {
  const std::string dir = makeTempDir();
  const std::string path = dir + "/data.db";
  spit(path, "old");
  // Longer than the new contents, so a temporary that was reused without being truncated would
  // leave old bytes at the end of the result.
  spit(path + ".tmp", "stale temporary from a crash");
  ASSERT_TRUE(writeFileAtomically(path, "new contents").ok());
  EXPECT_EQ(slurp(path), "new contents");
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  fs::remove_all(dir);
}

// The atomic write does not create parent folders. FileByteStore makes its own, as the next test
// shows.
TEST(AtomicFile, MissingFolderIsAnError) {
  Status s = writeFileAtomically("/nonexistent-corvena-folder/x/data.db", "x");
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.message().find(std::strerror(ENOENT)), std::string::npos) << s.message();
}

TEST(FileByteStore, SavesLoadsAndCopiesTheFile) {
  const std::string dir = makeTempDir() + "/nested/data";  // missing parents are created
  {
    FileByteStore store(dir);
    auto empty = store.load();
    ASSERT_TRUE(empty.ok());
    // Success with no value means that nothing is stored yet, which callers must keep apart from a
    // failed read.
    EXPECT_FALSE(empty->has_value());
    // With no file there is nothing to copy, and that is a success without a path rather than an
    // error.
    auto noCopy = store.backup("bak-v9-2024-05-01T10-20-30");
    ASSERT_TRUE(noCopy.ok());
    EXPECT_FALSE(noCopy->has_value());
    store.save("first");
    store.save("second");
    auto copy = store.backup("antes-de-sincronizar");  // waits for the writes
    ASSERT_TRUE(copy.ok());
    ASSERT_TRUE(copy->has_value());
    // The copy sits beside the database, named after it with a dot and the suffix.
    EXPECT_EQ(**copy, dir + "/corvena.db.antes-de-sincronizar");
    EXPECT_EQ(slurp(**copy), "second");
    store.save("third");
    auto again = store.backup("antes-de-sincronizar");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(slurp(**again), "third");  // same suffix: one copy holding the later state
  }
  // The first store is gone by now, so "third" can come only from the file.
  FileByteStore reopened(dir);
  auto loaded = reopened.load();
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->value_or(""), "third");
}

TEST(FileByteStore, AnUnreadableFileIsAnErrorNotAnEmptyStore) {
  const std::string dir = makeTempDir();
  // A directory in the file's place makes reading fail even for a user whom file permissions would
  // not stop.
  fs::create_directory(dir + "/corvena.db");  // something unreadable in the file's place
  FileByteStore store(dir);
  auto loaded = store.load();
  ASSERT_FALSE(loaded.ok());
  EXPECT_NE(loaded.message().find("corvena.db"), std::string::npos);
  fs::remove_all(dir);
}

TEST(FileByteStore, AFailedSaveIsLoggedAndKeepsTheOldFile) {
  const std::string dir = makeTempDir();
  FileByteStore store(dir);
  store.save("good");
  // "good" must be on disk before the directory blocks the temporary's name, otherwise this save
  // would fail too.
  store.flush();
  fs::create_directory(dir + "/corvena.db.tmp");  // the temporary cannot be created
  LogCapture log;
  // save() gives the caller no result, so the log is where this failure shows.
  store.save("lost");
  store.flush();
  EXPECT_TRUE(log.contains("[db] no se pudo guardar en este equipo: no se pudo crear"));
  EXPECT_EQ(slurp(dir + "/corvena.db"), "good");
  fs::remove_all(dir);
}

class FileByteStoreSuffix : public testing::TestWithParam<const char*> {};

TEST_P(FileByteStoreSuffix, IsRefused) {
  const std::string dir = makeTempDir();
  FileByteStore store(dir);
  // A file has to exist first: backing up an empty store succeeds without looking for anything to
  // copy, which would hide the refusal.
  store.save("x");
  store.flush();
  auto copy = store.backup(GetParam());
  EXPECT_FALSE(copy.ok());
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  // The folder holds just the database, so a refused suffix leaves neither a copy nor a temporary
  // behind.
  EXPECT_EQ(names, (std::vector<std::string>{"corvena.db"}));
  EXPECT_FALSE(fs::exists(dir + "/../outside"));
  fs::remove_all(dir);
}

// Covers parent folders and both kinds of slash. The last value is x\y once the escape is read,
// refused although a backslash is an ordinary character in a Linux file name.
INSTANTIATE_TEST_SUITE_P(Suffixes, FileByteStoreSuffix, testing::Values("../outside", "a/b", "..", "", "x\\y"));

// The behaviour every byte store shares.
struct StoreFactory {
  const char* name;
  // Gets a fresh folder for each test; a store that keeps nothing on disk can ignore it.
  std::function<std::unique_ptr<ByteStore>(const std::string& dir)> make;
};

class ByteStoreContract : public testing::TestWithParam<StoreFactory> {};

// Runs the same steps on each store in the list below, so code that takes a ByteStore can expect
// the same answers from either.
TEST_P(ByteStoreContract, EmptyThenSavedThenCopied) {
  const std::string dir = makeTempDir();
  auto store = GetParam().make(dir);
  auto loaded = store->load();
  ASSERT_TRUE(loaded.ok());
  EXPECT_FALSE(loaded->has_value());
  auto none = store->backup("antes-de-sincronizar");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  store->save("image");
  store->flush();
  auto copy = store->backup("antes-de-sincronizar");
  ASSERT_TRUE(copy.ok());
  ASSERT_TRUE(copy->has_value());
  // Where a copy lives differs between stores, so the only common promise is that its description
  // contains the suffix.
  EXPECT_NE((*copy)->find("antes-de-sincronizar"), std::string::npos);
  fs::remove_all(dir);
}

// A new kind of byte store joins the shared checks by adding a factory here.
INSTANTIATE_TEST_SUITE_P(
    Stores, ByteStoreContract,
    testing::Values(StoreFactory{"Memory", [](const std::string&) { return std::make_unique<MemoryByteStore>(); }},
                    StoreFactory{"File", [](const std::string& d) { return std::make_unique<FileByteStore>(d); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MemoryByteStore, CountsSavesAndFailsBackupsWhenTold) {
  MemoryByteStore store(std::string("seed"));
  store.save("a");
  store.save("b");
  // The seed given to the constructor is not counted as a save.
  EXPECT_EQ(store.saveCount(), 2);
  EXPECT_EQ(store.bytes(), std::optional<std::string>("b"));
  store.failBackups("sin espacio");
  auto copy = store.backup("x");
  ASSERT_FALSE(copy.ok());
  // The text given to failBackups comes back unchanged, which lets start-up tests compare whole
  // messages.
  EXPECT_EQ(copy.message(), "sin espacio");
}

}  // namespace
}  // namespace corvena
