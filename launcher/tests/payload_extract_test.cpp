#include "korvel/payload_extract.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <regex>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace korvel;

namespace fs = boost::filesystem;

// Every case runs with its own temporary directory named by TMPDIR and the
// other three variables unset, so the lookup's order is the case's own.
class PayloadExtract : public ::testing::Test {
 protected:
  // The order of these members matters: tmpdir_ and source_ are initialised from the two
  // directories, which must therefore be declared before them.
  support::TempDir source_dir_;
  support::TempDir temp_;
  support::ScopedEnv tmpdir_{"TMPDIR", temp_.path()};
  support::ScopedEnv tmp_{"TMP", std::nullopt};
  support::ScopedEnv temp_var_{"TEMP", std::nullopt};
  support::ScopedEnv tempdir_{"TEMPDIR", std::nullopt};
  std::string source_ = source_dir_ / "source";
  // Three full chunks and 100 bytes over, so that ranges can end on a chunk boundary, just past
  // one or in a short last chunk.
  std::string content_ = support::pattern(3 * kPayloadChunkSize + 100);

  void SetUp() override { support::writeFile(source_, content_); }

  // Extracts `size` bytes at `offset` of the source, as the launcher does,
  // with the digest of the bytes that lie there.
  ExtractResult extract(std::uint64_t offset, std::uint64_t size,
                        const PayloadNameSource& drawName = payloadRandomName) {
    const std::size_t from = offset < content_.size() ? static_cast<std::size_t>(offset) : content_.size();
    return payloadExtract(source_.c_str(), offset, size, drawName,
                          support::digestOf(content_.substr(from, static_cast<std::size_t>(size))));
  }
};

TEST_F(PayloadExtract, CopiesTheRangeExactly) {
  struct Range {
    const char* what;
    std::uint64_t offset, size;
  };
  const std::uint64_t total = content_.size();
  const Range ranges[] = {
      {"empty", 5, 0},
      {"one chunk", 7, kPayloadChunkSize},
      {"one chunk and a byte", 7, kPayloadChunkSize + 1},
      {"several chunks", 1, 2 * kPayloadChunkSize + 33},
      {"up to the end of the file", 1000, total - 1000},
      {"the whole file", 0, total},
      {"empty at the end of the file", total, 0},
  };
  const std::regex name("[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}");
  for (const auto& range : ranges) {
    SCOPED_TRACE(range.what);
    const ExtractResult extracted = extract(range.offset, range.size);
    if (!extracted) {
      ADD_FAILURE() << "the extraction failed";
      continue;
    }
    const std::string& path = extracted.path;
    EXPECT_EQ(fs::path(path).parent_path().string(), temp_.path());
    EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(), name)) << path;
    EXPECT_EQ(support::readFile(path), content_.substr(range.offset, range.size));
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    fs::remove(path);
  }
}

TEST_F(PayloadExtract, FailsWithoutLeavingAFile) {
  struct Range {
    const char* what;
    std::uint64_t offset, size;
  };
  const std::uint64_t total = content_.size();
  const Range ranges[] = {
      {"one byte past the end", 0, total + 1},
      {"last chunk crosses the end", 10, total},
      {"offset at the end", total, 1},
      {"offset beyond the end", total + 5000, 3},
      {"offset beyond off_t", std::uint64_t{1} << 63, 1},
      {"offset and size near 2^64", ~std::uint64_t{0} - 4, 16},
  };
  for (const auto& range : ranges) {
    SCOPED_TRACE(range.what);
    const ExtractResult result = extract(range.offset, range.size);
    EXPECT_FALSE(result);
    EXPECT_TRUE(result.path.empty());
    // A range past the end is a file cut short, not one that cannot be read.
    EXPECT_EQ(result.error, ExtractError::kTruncated);
    EXPECT_TRUE(support::entries(temp_.path()).empty());
  }
  const ExtractResult missing =
      payloadExtract("/nonexistent/korvel", 0, 10, payloadRandomName, support::digestOf(content_.substr(0, 10)));
  EXPECT_EQ(missing.error, ExtractError::kUnreadable);
  EXPECT_EQ(missing.systemError, ENOENT);
  EXPECT_TRUE(support::entries(temp_.path()).empty());
}

TEST_F(PayloadExtract, TemporaryDirectoryLookup) {
  support::TempDir other;
  struct Setting {
    const char* what;
    std::optional<std::string> tmpdir, tmp, temp, tempdir;
    std::optional<std::string> expectDir;  // none: the extraction fails
  };
  const std::string blanks = other / "with blanks 'and' $quotes";
  fs::create_directory(blanks);
  const std::string notDir = other / "a-file";
  support::writeFile(notDir, "x");
  const Setting settings[] = {
      {"TMPDIR with a trailing slash", other.path() + "/", {}, {}, {}, other.path()},
      {"TMPDIR with blanks and quotes", blanks, {}, {}, {}, blanks},
      {"TMP when TMPDIR is unset", {}, other.path(), temp_.path(), {}, other.path()},
      {"TEMP after TMPDIR and TMP", {}, {}, other.path(), temp_.path(), other.path()},
      {"TEMPDIR last", {}, {}, {}, other.path(), other.path()},
      {"/tmp when none is set", {}, {}, {}, {}, std::string("/tmp")},
      {"TMPDIR empty, even with TMP set", std::string(), other.path(), {}, {}, {}},
      {"TMPDIR missing", other / "missing", {}, {}, {}, {}},
      {"TMPDIR names a file", notDir, {}, {}, {}, {}},
      {"TMP empty with TMPDIR unset", {}, std::string(), other.path(), {}, {}},
  };
  for (const auto& s : settings) {
    SCOPED_TRACE(s.what);
    support::ScopedEnv a("TMPDIR", s.tmpdir), b("TMP", s.tmp), c("TEMP", s.temp), d("TEMPDIR", s.tempdir);
    const ExtractResult extracted = extract(0, 100);
    const bool ok = static_cast<bool>(extracted);
    const std::string& path = extracted.path;
    EXPECT_EQ(ok, s.expectDir.has_value());
    if (ok && s.expectDir) {
      // A trailing slash gives a doubled one, which names the same directory.
      EXPECT_TRUE(fs::equivalent(fs::path(path).parent_path(), *s.expectDir)) << path;
      if (s.tmpdir && s.tmpdir->back() == '/') {
        EXPECT_NE(path.find("//"), std::string::npos) << path;
      }
      EXPECT_EQ(support::readFile(path), content_.substr(0, 100));
      fs::remove(path);
    }
    EXPECT_EQ(support::entries(other.path()).size(), 2u);
  }
}

TEST_F(PayloadExtract, TwoCallsDrawTwoNames) {
  const ExtractResult first = extract(0, 10);
  const ExtractResult second = extract(0, 10);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_NE(first.path, second.path);
  EXPECT_EQ(support::entries(temp_.path()).size(), 2u);
}

TEST_F(PayloadExtract, TakenNamesDrawNewOnesAndStayUntouched) {
  const std::string planted = temp_ / "0000-0000-0000-0000";
  const std::string target = temp_ / "target-of-link";
  const std::string link = temp_ / "1111-1111-1111-1111";
  const std::string fresh = temp_ / "2222-2222-2222-2222";
  support::writeFile(planted, "someone else's");
  support::writeFile(target, "victim");
  fs::create_symlink(target, link);

  std::vector<std::string> names = {planted, link, fresh};
  std::size_t drawn = 0;
  auto draw = [&] { return fs::path(names.at(drawn++)); };
  const ExtractResult extracted = extract(0, 50, draw);
  ASSERT_TRUE(extracted);
  EXPECT_EQ(extracted.path, fresh);
  EXPECT_EQ(support::readFile(planted), "someone else's");
  EXPECT_EQ(support::readFile(target), "victim");

  // When every draw is taken the extraction gives up instead of looping.
  drawn = 0;
  std::size_t attempts = 0;
  auto alwaysTaken = [&] {
    ++attempts;
    return fs::path(planted);
  };
  const ExtractResult refused = extract(0, 50, alwaysTaken);
  EXPECT_FALSE(refused);
  EXPECT_TRUE(refused.path.empty());
  EXPECT_GT(attempts, 1u);
  EXPECT_LE(attempts, 16u);
}

TEST_F(PayloadExtract, CreatesPrivateModeWhateverTheUmask) {
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0777}}) {
    SCOPED_TRACE(mask);
    const mode_t old = ::umask(mask);
    const ExtractResult extracted = extract(0, 20);
    ::umask(old);
    if (!extracted) {
      ADD_FAILURE() << "the extraction failed";
      continue;
    }
    const std::string& path = extracted.path;
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    fs::remove(path);
  }
}

// Runs `extract` in a child whose files may not grow past `limit` bytes, as
// on a full disk; returns whether it reported success.
bool extractUnderFileSizeLimit(const std::function<ExtractResult()>& extract, rlim_t limit) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl {
      limit, limit
    };
    ::setrlimit(RLIMIT_FSIZE, &rl);
    ::_exit(extract() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(PayloadExtract, DiskFullRemovesThePartialFile) {
  const std::uint64_t size = 3 * kPayloadChunkSize;
  const auto extractAll = [&] { return extract(0, size); };
  struct Limit {
    const char* what;
    rlim_t bytes;
  };
  const Limit limits[] = {
      {"nothing fits", 0},
      {"the first chunk fails part way", 100},
      {"the second chunk fails part way", kPayloadChunkSize + 5},
      {"the last chunk fails at its last byte", size - 1},
  };
  for (const auto& limit : limits) {
    SCOPED_TRACE(limit.what);
    EXPECT_FALSE(extractUnderFileSizeLimit(extractAll, limit.bytes));
    EXPECT_TRUE(support::entries(temp_.path()).empty());
  }
  EXPECT_TRUE(extractUnderFileSizeLimit(extractAll, size));
  EXPECT_EQ(support::entries(temp_.path()).size(), 1u);
}

}  // namespace
