/*
 * Checks the store that takes whole database images and writes them to the encrypted file in the
 * background. Tests load first, then save, and call flush() before looking at the disk, which they
 * read and decrypt without going through the store. A wrapper that holds back the first write
 * shows how waiting images are merged into one. The last test kills a child process in the middle
 * of its saves, over and over, and requires each following start to find one complete image.
 */
#include "host/encrypted_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <random>

#include "core/common/log.h"
#include "support.h"

namespace corvena::host {
namespace {

const std::string kKey(32, 'k');
KeyProvider fixedKey() {
  return [] { return Result<std::string>(kKey); };
}

struct StoreFixture : ::testing::Test {
  // A new object on each call, so two stores in one test share nothing but the folder on disk.
  std::shared_ptr<EncryptedDbFile> file() { return std::make_shared<EncryptedDbFile>(dir.path(), fixedKey()); }
  std::string fileImage() { return openImage(kKey, testing::readFile(dir.file(kDbFileName))).value(); }
  testing::TempDir dir;
  std::vector<std::string> save_errors;
  EncryptedByteStore::SaveErrorFn recordErrors() {
    // Captures the fixture, so a store using it must not outlive the test. The list has no lock;
    // tests read it after flush() has returned.
    return [this](const std::string& m) { save_errors.push_back(m); };
  }
};

// --- Opening ------------------------------------------------------------------------------

TEST_F(StoreFixture, OpeningWithoutFileOrSeedLoadsNothingAndWritesNothing) {
  EncryptedByteStore store(file(), std::nullopt, recordErrors());
  auto loaded = store.load();
  ASSERT_TRUE(loaded) << loaded.message();
  // Two layers: the load succeeded, and the optional is empty because there was neither file nor
  // seed.
  EXPECT_FALSE(loaded->has_value());
  EXPECT_FALSE(std::filesystem::exists(dir.file(kDbFileName)));
  store.save("primera");
  store.flush();
  EXPECT_EQ(fileImage(), "primera");
}

TEST_F(StoreFixture, OpeningWithASeedWritesTheFileBeforeLoadReturns) {
  EncryptedByteStore store(file(), std::string("semilla"), recordErrors());
  auto loaded = store.load();
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_EQ(**loaded, "semilla");
  // There is no flush before this, so the seed must already be on disk when load returns.
  EXPECT_EQ(fileImage(), "semilla");
}

TEST_F(StoreFixture, AnExistingFileWinsOverTheSeed) {
  ASSERT_TRUE(file()->save("guardada"));
  EncryptedByteStore store(file(), std::string("semilla"), recordErrors());
  EXPECT_EQ(store.load()->value_or("-"), "guardada");
  EXPECT_EQ(fileImage(), "guardada");
}

TEST_F(StoreFixture, AFileThatCannotBeOpenedFailsTheOpeningAndIsNeverReplaced) {
  // 40 bytes are enough to get past the length check, so it is decryption that fails. The seed
  // given below must not be used to replace the file.
  testing::writeFile(dir.file(kDbFileName), std::string(40, 'z'));
  EncryptedByteStore store(file(), std::string("semilla"), recordErrors());
  auto loaded = store.load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.message(), kUndecryptable);
  EXPECT_EQ(testing::readFile(dir.file(kDbFileName)), std::string(40, 'z'));
}

TEST_F(StoreFixture, ALaterLoadAnswersTheNewestSavedImage) {
  EncryptedByteStore store(file(), std::string("semilla"), recordErrors());
  ASSERT_TRUE(store.load());
  store.save("uno");
  store.save("dos");
  // No flush in between: the answer is the newest image handed over, whether or not it has been
  // written yet.
  EXPECT_EQ(store.load()->value_or("-"), "dos");
}

// --- Writing ------------------------------------------------------------------------------

// Holds the first write until the test lets it go; records every image written.
class HeldFile : public DbFile {
 public:
  explicit HeldFile(std::shared_ptr<DbFile> inner) : inner_(std::move(inner)) {}
  Result<std::string> load() override { return inner_->load(); }
  Result<std::optional<std::string>> backup(const std::string& s) override { return inner_->backup(s); }
  Status save(std::string_view image) override {
    std::unique_lock lock(mutex_);
    // Copied, because the view's bytes belong to the caller and the list is read later.
    written_.emplace_back(image);
    if (written_.size() == 1) {
      entered_ = true;
      cv_.notify_all();
      // Waiting gives up the mutex, so release() and written() can run while the write is held.
      // Later writes skip this branch.
      cv_.wait(lock, [&] { return released_; });
    }
    // The real write runs without the mutex, so the test's calls are not kept waiting for the
    // disk.
    lock.unlock();
    return inner_->save(image);
  }
  void waitUntilFirstWriteRuns() {
    std::unique_lock lock(mutex_);
    // The flag stays set, so it does not matter whether the write began before or after this call.
    cv_.wait(lock, [&] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  std::vector<std::string> written() {
    std::lock_guard lock(mutex_);
    return written_;
  }

 private:
  std::shared_ptr<DbFile> inner_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool entered_ = false, released_ = false;
  std::vector<std::string> written_;
};

TEST_F(StoreFixture, TenSavesWhileTheFirstIsInFlightMakeExactlyTwoWrites) {
  auto held = std::make_shared<HeldFile>(file());
  EncryptedByteStore store(held, std::nullopt, recordErrors());
  ASSERT_TRUE(store.load());
  store.save("imagen 1");
  // Without this wait, a later save could replace image 1 before the writer took it, and the count
  // of writes would depend on timing.
  held->waitUntilFirstWriteRuns();
  for (int i = 2; i <= 10; ++i) store.save("imagen " + std::to_string(i));
  // Must come before flush(), which would otherwise wait for a write that nobody lets go.
  held->release();
  store.flush();
  // Images 2 to 9 were each replaced while waiting. Every image is the whole database, so skipping
  // them loses nothing.
  EXPECT_EQ(held->written(), (std::vector<std::string>{"imagen 1", "imagen 10"}));
  EXPECT_EQ(fileImage(), "imagen 10");
  EXPECT_TRUE(save_errors.empty());
}

TEST_F(StoreFixture, AFailedWriteIsReportedAndTheNextSaveWritesTheWholeImage) {
  EncryptedByteStore store(file(), std::nullopt, recordErrors());
  ASSERT_TRUE(store.load());
  store.save("buena");
  store.flush();
  // A folder under the temporary name makes the next write fail.
  std::filesystem::create_directory(dir.file(std::string(kDbFileName) + ".tmp"));
  LogCapture log;
  store.save("no llega");
  store.flush();
  ASSERT_EQ(save_errors.size(), 1u);
  EXPECT_NE(save_errors[0].find(".tmp"), std::string::npos) << save_errors[0];
  EXPECT_TRUE(log.contains("[db] no se pudo guardar en este equipo: " + save_errors[0]));
  EXPECT_EQ(fileImage(), "buena");

  std::filesystem::remove(dir.file(std::string(kDbFileName) + ".tmp"));
  store.save("completa");
  store.flush();
  EXPECT_EQ(fileImage(), "completa");
  // Still the one earlier error: the successful write adds none.
  EXPECT_EQ(save_errors.size(), 1u);
}

TEST_F(StoreFixture, BackupCopiesTheNewestSavedImage) {
  EncryptedByteStore store(file(), std::nullopt, recordErrors());
  ASSERT_TRUE(store.load());
  auto none = store.backup("bak-v11-2026-01-05T10-30-00");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  store.save("antes de migrar");
  // Called right after save with no flush; the copy must hold that image, so the backup has to
  // wait for the pending write.
  auto copy = store.backup("bak-v11-2026-01-05T10-30-00");
  ASSERT_TRUE(copy && copy->has_value());
  EXPECT_EQ(**copy, dir.file(std::string(kDbFileName) + ".bak-v11-2026-01-05T10-30-00"));
  EXPECT_EQ(openImage(kKey, testing::readFile(**copy)).value(), "antes de migrar");
}

// --- Killed in the middle of saving -------------------------------------------------------

// Image i: its number, then bytes that follow from it, of a length that varies with i.
std::string imageOf(int i) {
  std::string image = "imagen:" + std::to_string(i) + ":";
  // Seeded with the image number, so the parent can rebuild the exact bytes the child saved.
  std::minstd_rand bytes(static_cast<unsigned>(i));
  // Between 1,000 and 30,999 bytes, going up and down: image 3 has 24,757 and image 4 has 2,676,
  // so leftovers of a longer image behind a shorter one would be noticed.
  size_t length = 1'000 + static_cast<size_t>(i * 7'919 % 30'000);
  while (image.size() < length) image.push_back(static_cast<char>(bytes()));
  return image;
}

int numberOf(const std::string& image) {
  // 7 is the length of the prefix; atoi then stops at the next colon.
  if (!image.starts_with("imagen:")) return -1;
  return std::atoi(image.c_str() + 7);
}

// The child: saves images 1, 2, 3, … as fast as the writer takes them, flushing every third
// one, and after each save tells the parent how far it got.
[[noreturn]] void saveStream(const std::string& folder, int progressFd) {
  {
    // The block ends before _exit, so the store is destroyed normally if the child gets that far.
    EncryptedByteStore store(std::make_shared<EncryptedDbFile>(folder, fixedKey()), std::nullopt, nullptr);
    for (int i = 1; i <= 60; ++i) {
      store.save(imageOf(i));
      // Comes before the progress byte, so a reported 3, 6 or 9 means that image is already on
      // disk.
      if (i % 3 == 0) store.flush();
      char n = static_cast<char>(i);
      if (::write(progressFd, &n, 1) != 1) break;
    }
  }
  ::_exit(0);
}

TEST_F(StoreFixture, AKilledSaveLeavesOneCompleteImageAndAStaleTemporaryFileIsHarmless) {
  setLogQuiet(true);
  // A fixed seed repeats the same sequence of distances; the exact moment of each kill still
  // varies.
  std::mt19937 random(20260105);
  int stale = 0, runs = 120;
  for (int run = 0; run < runs; ++run) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      // Does not return, so the child never runs the parent's code below.
      saveStream(dir.path(), fds[1]);
    }
    ::close(fds[1]);
    // Let the child get a random distance into the stream, then kill it wherever it is.
    int wanted = std::uniform_int_distribution<int>(1, 12)(random), reached = 0;
    char n;
    while (reached < wanted && ::read(fds[0], &n, 1) == 1) reached = n;
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(fds[0]);

    // Looked at before the next start can touch the folder.
    stale += std::filesystem::exists(dir.file(std::string(kDbFileName) + ".tmp")) ? 1 : 0;
    // The next start: opens whatever the kill left, next to any stale temporary file.
    EncryptedByteStore next(file(), std::nullopt, recordErrors());
    auto loaded = next.load();
    ASSERT_TRUE(loaded) << "run " << run << ": " << loaded.message();
    if (!loaded->has_value()) {
      // The third image is flushed before it is reported, so a missing file is acceptable just for
      // 0, 1 or 2 reports.
      EXPECT_LT(reached, 3) << "run " << run << ": a flushed image was lost";
      continue;
    }
    int number = numberOf(**loaded);
    // Rebuilds the image from the number it claims; a torn or mixed file could not match.
    ASSERT_EQ(**loaded, imageOf(number)) << "run " << run << ": not one complete image";
    // Rounds down to the last flushed image: 11 reported means at least 9. The number may be
    // higher, as the child runs on past its last report and the folder is kept between runs.
    EXPECT_GE(number, reached / 3 * 3) << "run " << run << ": a flushed image was lost";
    EXPECT_LE(number, 60);
  }
  setLogQuiet(false);
  // Recorded and not checked, because it depends on where the kills happened to land.
  RecordProperty("killsLeavingATemporaryFile", stale);

  EncryptedByteStore last(file(), std::nullopt, recordErrors());
  ASSERT_TRUE(last.load());
  // The children stop at 60, so finding 61 proves this write arrived, whatever the last kill left
  // behind.
  last.save(imageOf(61));
  last.flush();
  EXPECT_EQ(fileImage(), imageOf(61));
  EXPECT_FALSE(std::filesystem::exists(dir.file(std::string(kDbFileName) + ".tmp")));
  EXPECT_TRUE(save_errors.empty());
}

}  // namespace
}  // namespace corvena::host
