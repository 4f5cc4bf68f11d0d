#include "korvel/payload_extract.hpp"
#include "korvel/payload_lock.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace korvel;

namespace fs = boost::filesystem;

// Whether another open of `path` could take an exclusive lock on it now, as
// a sweep would.
bool lockableByOthers(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "cannot open " << path;
    return false;
  }
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// Runs `path` as a program and returns its exit status, or -errno when it
// could not be started.
int runProgram(const std::string& path) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    return -1;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    const char* argv[] = {path.c_str(), nullptr};
    ::execv(path.c_str(), const_cast<char* const*>(argv));
    const int error = errno;
    (void)!::write(pipeFds[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  int error = 0;
  const bool failed = ::read(pipeFds[0], &error, sizeof error) == sizeof error;
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return failed ? -error : WEXITSTATUS(status);
}

class PayloadLockTest : public ::testing::Test {
 protected:
  support::TempDir source_dir_;
  support::TempDir temp_;
  support::ScopedEnv tmpdir_{"TMPDIR", temp_.path()};
  std::string source_ = source_dir_ / "source";
  std::string script_ = "#!/bin/sh\n# a payload of the same package, its head longer than the sweep's\nexit 3\n";

  void SetUp() override { support::writeFile(source_, script_); }

  ExtractResult extract() {
    return payloadExtract(source_.c_str(), 0, script_.size(), payloadRandomName, support::digestOf(script_));
  }
};

TEST_F(PayloadLockTest, TheExtractedFileIsLockedYetRunsUntilTheLockGoes) {
  ExtractResult extracted = extract();
  ASSERT_TRUE(extracted);
  ASSERT_TRUE(extracted.lock.held());
  EXPECT_FALSE(lockableByOthers(extracted.path));
  // The lock's descriptor is read-only: no ETXTBSY.
  EXPECT_EQ(runProgram(extracted.path), 3);
  EXPECT_EQ(extracted.lock.head(9), "#!/bin/sh");
  EXPECT_EQ(extracted.lock.head(1000), script_);
  extracted.lock.release();
  EXPECT_TRUE(lockableByOthers(extracted.path));
}

TEST_F(PayloadLockTest, ThePayloadDoesNotInheritTheLock) {
  ExtractResult extracted = extract();
  ASSERT_TRUE(extracted);
  // A child that outlives its parent's lock: after exec it holds nothing,
  // so once the parent lets go, the file is free.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sleep", "sleep", "5", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Close-on-exec acts once the child runs its program.
  for (int i = 0; i < 200; ++i) {
    boost::system::error_code ignored;
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored).filename() == "sleep") {
      break;
    }
    ::usleep(10000);
  }
  extracted.lock.release();
  EXPECT_TRUE(lockableByOthers(extracted.path));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST_F(PayloadLockTest, TheSweepRemovesOnlyStaleFilesOfThisPackage) {
  const std::string head = script_.substr(0, kPayloadHeadSize);
  const std::string dir = temp_.path();
  // A live run's file, locked as the launcher locks it.
  ExtractResult live = extract();
  ASSERT_TRUE(live);

  struct Entry {
    const char* what;
    std::string name;
    bool goes;
  };
  const std::string other = "#!/bin/sh\n# something else entirely\n";
  const Entry entries[] = {
      {"a stale payload file", "0123-4567-89ab-cdef", true},
      {"a stale one cut short after its head", "1111-2222-3333-4444", true},
      {"another program's file of the same name shape", "aaaa-bbbb-cccc-dddd", false},
      {"an upper-case look-alike", "ABCD-0123-4567-89ab", false},
      {"a name of another shape", "0123-4567-89ab-cdef.sh", false},
      {"a symbolic link to a stale one", "5555-6666-7777-8888", false},
      {"a file with a second hard link", "9999-9999-9999-9999", false},
      {"a directory", "dddd-dddd-dddd-dddd", false},
      {"an empty file, as one is made", "eeee-eeee-eeee-eeee", false},
  };
  support::writeFile(dir + "/0123-4567-89ab-cdef", script_);
  support::writeFile(dir + "/1111-2222-3333-4444", script_.substr(0, kPayloadHeadSize + 3));
  support::writeFile(dir + "/aaaa-bbbb-cccc-dddd", other);
  support::writeFile(dir + "/ABCD-0123-4567-89ab", script_);
  support::writeFile(dir + "/0123-4567-89ab-cdef.sh", script_);
  support::writeFile(source_dir_ / "target", script_);
  fs::create_symlink(source_dir_ / "target", dir + "/5555-6666-7777-8888");
  support::writeFile(dir + "/9999-9999-9999-9999", script_);
  fs::create_hard_link(dir + "/9999-9999-9999-9999", source_dir_ / "second-link");
  fs::create_directory(dir + "/dddd-dddd-dddd-dddd");
  support::writeFile(dir + "/eeee-eeee-eeee-eeee", "");

  EXPECT_EQ(payloadSweepStale(dir, head), 2u);
  for (const auto& entry : entries) {
    SCOPED_TRACE(entry.what);
    EXPECT_EQ(fs::symlink_status(dir + "/" + entry.name).type() == fs::file_not_found, entry.goes);
  }
  EXPECT_TRUE(fs::exists(live.path)) << "a live run's file went";
  EXPECT_EQ(support::readFile(source_dir_ / "target"), script_);
  EXPECT_EQ(payloadSweepStale(dir, ""), 0u);
}

TEST(PayloadFileName, TakesOnlyTheLaunchersNames) {
  EXPECT_TRUE(payloadFileName("0123-4567-89ab-cdef"));
  for (const char* name : {"", "0123-4567-89ab-cdeg", "0123-4567-89ab-cde", "0123-4567-89ab-cdef0", "0123_4567-89ab-cdef",
                           "01234567-89ab-cdef-", "0123-4567-89AB-cdef"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(payloadFileName(name));
  }
}

}  // namespace
