#include "korvel/payload_lock.hpp"

#include "unique_fd.hpp"

#include <cerrno>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvel {
namespace {

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

int lockShared(int fd) {
  int result;
  do {
    result = ::flock(fd, LOCK_SH);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Reads up to `count` bytes at the start of `fd`.
std::string readHead(int fd, std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::pread(fd, &bytes[got], count - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Whether the entry `name` of the directory `dirFd` is a stale payload file
// of this user that starts with `head`; it is then held under an exclusive
// lock on `held` until the caller has removed it, so that no run can take it
// up meanwhile.
bool staleCandidate(int dirFd, const char* name, const std::string& head, UniqueFd& held) {
  struct stat named {};
  if (::fstatat(dirFd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
      named.st_uid != ::geteuid() || named.st_nlink != 1) {
    return false;
  }
  UniqueFd fd(::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat opened {};
  if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || !sameFile(named, opened)) {
    return false;
  }
  // A live run holds its shared lock from the moment its file exists.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    return false;
  }
  if (readHead(fd.get(), head.size()) != head) {
    return false;
  }
  held = std::move(fd);
  return true;
}

}  // namespace

PayloadLock& PayloadLock::operator=(PayloadLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

std::string PayloadLock::head(std::size_t count) const { return held() ? readHead(fd_, count) : std::string(); }

void PayloadLock::release() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

PayloadLock payloadLockTake(const std::string& path, int writing) {
  UniqueFd reading(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  struct stat written {}, opened {};
  if (!reading.valid() || ::fstat(writing, &written) != 0 || ::fstat(reading.get(), &opened) != 0 ||
      !sameFile(written, opened) || lockShared(reading.get()) != 0) {
    return PayloadLock();
  }
  return PayloadLock(reading.release());
}

bool payloadFileName(const std::string& name) {
  if (name.size() != 19) {
    return false;
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (i % 5 == 4) {
      if (c != '-') {
        return false;
      }
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

std::size_t payloadSweepStale(const std::string& directory, const std::string& head) noexcept {
  // Without a start to compare, any file of that name could be taken.
  if (head.empty()) {
    return 0;
  }
  std::size_t removed = 0;
  try {
    const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
      return 0;
    }
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(dirFd));
    if (!dir) {
      ::close(dirFd);
      return 0;
    }
    while (const struct dirent* entry = ::readdir(dir.get())) {
      const std::string name = entry->d_name;
      if (!payloadFileName(name)) {
        continue;
      }
      UniqueFd held;
      if (staleCandidate(dirFd, name.c_str(), head, held) && ::unlinkat(dirFd, name.c_str(), 0) == 0) {
        ++removed;
      }
    }
  } catch (...) {
  }
  return removed;
}

}  // namespace korvel
