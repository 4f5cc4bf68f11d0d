#include "korvel/payload_extract.hpp"

#include "io.hpp"
#include "signals_blocked.hpp"
#include "unique_fd.hpp"

#include <boost/filesystem/operations.hpp>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace korvel {

namespace fs = boost::filesystem;

namespace {

// A name drawn from 65536^4 can only collide by accident or by someone
// planting files; a handful of fresh draws settles either without looping on.
constexpr int kNameAttempts = 8;

// Removes the payload file unless the copy succeeded.
class RemoveUnlessKept {
 public:
  explicit RemoveUnlessKept(fs::path path) : path_(std::move(path)) {}
  RemoveUnlessKept(const RemoveUnlessKept&) = delete;
  RemoveUnlessKept& operator=(const RemoveUnlessKept&) = delete;
  ~RemoveUnlessKept() {
    if (!kept_) {
      boost::system::error_code ignored;
      fs::remove(path_, ignored);
    }
  }
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  bool kept_ = false;
};

ExtractResult failure(ExtractError error, int systemError, std::string directory = {}) {
  ExtractResult result;
  result.error = error;
  result.systemError = systemError;
  result.directory = std::move(directory);
  return result;
}

bool isFull(int error) { return error == ENOSPC || error == EDQUOT; }

// A failure to create or write the payload file in `directory`: a full file
// system or an unusable directory.
ExtractResult directoryFailure(int error, const fs::path& directory) {
  return failure(isFull(error) ? ExtractError::kTempDirFull : ExtractError::kTempDirUnusable, error,
                 directory.string());
}

// What is wrong with the temporary directory `directory` that the lookup
// refused: it is empty, missing or no directory.
ExtractResult lookupFailure(const fs::filesystem_error& refused) {
  const fs::path& directory = refused.path1();
  struct stat info {};
  int error = refused.code().value();
  if (directory.empty()) {
    error = 0;
  } else if (::stat(directory.c_str(), &info) != 0) {
    error = errno;
  } else if (!S_ISDIR(info.st_mode)) {
    error = ENOTDIR;
  }
  return failure(ExtractError::kTempDirUnusable, error, directory.string());
}

// Creates a file that did not exist before, readable and writable by its owner
// only from the first instant. Never opens an existing file or follows a
// planted symlink: a taken name draws a new one. Sets `created` to its path;
// on failure returns an invalid descriptor with errno telling why.
UniqueFd createExclusive(const PayloadNameSource& drawName, fs::path& created) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    created = drawName();
    // Open for reading too: a file system that emulates flock by record
    // locks (NFS) gives a shared lock only to a descriptor that may read.
    int fd = ::open(created.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
      return UniqueFd(fd);
    }
    if (errno != EEXIST) {
      break;
    }
  }
  return UniqueFd();
}

// Feeds the copy's chunks to a digest on a thread of its own, in order, while
// the next chunks are read and written; inline where no thread can start.
// The chunks live in a ring of kPayloadCopySlots buffers: a buffer is read
// into again only once its bytes have been written and hashed, so the digest
// covers exactly the bytes written.
class HashBeside {
 public:
  explicit HashBeside(Sha256& hash) : hash_(hash), memory_(new char[kPayloadCopySlots * kPayloadChunkSize]) {
    try {
      const AllSignalsBlocked blocked;
      thread_ = std::thread([this] { hashAll(); });
    } catch (const std::system_error&) {
    }
  }
  HashBeside(const HashBeside&) = delete;
  HashBeside& operator=(const HashBeside&) = delete;
  // Waits until every chunk handed over is hashed.
  ~HashBeside() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  // The buffer for the next chunk, free once the chunk that last used it is hashed.
  char* next() {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return handed_ - hashed_ < kPayloadCopySlots; });
    return bufferOf(handed_);
  }

  // The chunk in next()'s buffer, `size` bytes, is written: on to the digest.
  void hand(std::size_t size) {
    if (!thread_.joinable()) {
      hash_.update(bufferOf(handed_), size);
      ++handed_;
      ++hashed_;
      return;
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      sizes_[handed_ % kPayloadCopySlots] = size;
      ++handed_;
    }
    wake_.notify_all();
  }

 private:
  char* bufferOf(std::uint64_t chunk) { return memory_.get() + (chunk % kPayloadCopySlots) * kPayloadChunkSize; }

  void hashAll() {
    for (;;) {
      std::size_t size = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return hashed_ < handed_ || ended_; });
        if (hashed_ == handed_) {
          return;
        }
        size = sizes_[hashed_ % kPayloadCopySlots];
      }
      hash_.update(bufferOf(hashed_), size);
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++hashed_;
      }
      wake_.notify_all();
    }
  }

  Sha256& hash_;
  const std::unique_ptr<char[]> memory_;
  std::array<std::size_t, kPayloadCopySlots> sizes_{};
  std::mutex mutex_;
  std::condition_variable wake_;
  // Chunks handed over and chunks hashed, counted from the first.
  std::uint64_t handed_ = 0;
  std::uint64_t hashed_ = 0;
  bool ended_ = false;
  std::thread thread_;
};

// Copies `size` bytes from the current position of `in` to `out` in chunks,
// feeding each to `hash`, all of it hashed on return; says which side failed.
ExtractResult copyRange(int in, int out, std::uint64_t size, const fs::path& directory, Sha256& hash) {
  HashBeside hasher(hash);
  std::uint64_t copied = 0;
  std::uint64_t chunk = kPayloadChunkSize;
  while (copied < size) {
    if (size - copied < chunk) {
      chunk = size - copied;
    }
    char* buffer = hasher.next();
    switch (readExactly(in, buffer, chunk)) {
      case ReadStatus::kComplete:
        break;
      case ReadStatus::kEnded:
        return failure(ExtractError::kTruncated, 0);
      case ReadStatus::kFailed:
        return failure(ExtractError::kUnreadable, errno);
    }
    if (!writeFully(out, buffer, chunk)) {
      return directoryFailure(errno, directory);
    }
    hasher.hand(chunk);
    copied += chunk;
  }
  return {};
}

}  // namespace

fs::path payloadRandomName() {
  fs::path model = fs::temp_directory_path();
  // Plain concatenation: a directory given with a trailing slash keeps it.
  model += "/";
  model += "%%%%-%%%%-%%%%-%%%%";
  return fs::unique_path(model);
}

ExtractResult payloadExtract(const char* source, std::uint64_t offset, std::uint64_t size,
                             const PayloadNameSource& drawName, const Sha256Digest& expected) {
  UniqueFd in(::open(source, O_RDONLY | O_CLOEXEC));
  if (!in.valid()) {
    return failure(ExtractError::kUnreadable, errno);
  }
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    // No file reaches this far: the range lies beyond its end.
    return failure(ExtractError::kTruncated, 0);
  }
  if (!seekTo(in.get(), offset)) {
    return failure(ExtractError::kUnreadable, errno);
  }
  fs::path target;
  UniqueFd out;
  try {
    out = createExclusive(drawName, target);
  } catch (const fs::filesystem_error& refused) {
    return lookupFailure(refused);
  }
  const fs::path directory = target.parent_path();
  if (!out.valid()) {
    return directoryFailure(errno, directory);
  }
  RemoveUnlessKept guard(target);
  // Locked before its first byte: another run's sweep passes over an empty
  // file and over a locked one, so it never takes this one for stale. Where
  // the file system has no locks, the file goes unlocked: a sweep cannot
  // lock it there either, and so passes it over too.
  int locked;
  do {
    locked = ::flock(out.get(), LOCK_SH);
  } while (locked != 0 && errno == EINTR);
  Sha256 hash;
  ExtractResult result = copyRange(in.get(), out.get(), size, directory, hash);
  if (result && hash.finish() != expected) {
    result = failure(ExtractError::kDamaged, 0);
  }
  // The mode is set on the descriptor, whatever the umask left, so no
  // moment exists in which the file is open to anyone but its owner.
  if (result && ::fchmod(out.get(), S_IRWXU) != 0) {
    result = directoryFailure(errno, directory);
  }
  // The lock moves to a read-only descriptor before the writing one is
  // closed, so it is held throughout.
  PayloadLock lock;
  if (result && locked == 0) {
    lock = payloadLockTake(target.string(), out.get());
  }
  in.reset();
  // A write that the file system defers can fail only at close.
  if (!out.close() && result) {
    result = directoryFailure(errno, directory);
  }
  if (result) {
    result.path = target.string();
    result.lock = std::move(lock);
    guard.keep();
  }
  return result;
}

}  // namespace korvel
