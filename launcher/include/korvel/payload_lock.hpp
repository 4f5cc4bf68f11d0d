// Telling a payload file in use from one that a run ended by a crash or a
// kill left behind: each run holds a lock on its own payload file while it
// lives, and removes the unlocked ones of its user.
#pragma once

#include <cstddef>
#include <string>

namespace korvel {

// A shared flock on a payload file, held on a read-only descriptor of its
// own (close-on-exec) for as long as the object lives. Read-only, so the
// file can still be executed (a descriptor open for writing would make exec
// fail with ETXTBSY); close-on-exec, so the payload and what it starts never
// hold it, and cannot give it up either. The kernel drops it when the
// process ends, however it ends.
class PayloadLock {
 public:
  PayloadLock() = default;
  // Takes over `fd`, which holds the lock.
  explicit PayloadLock(int fd) : fd_(fd) {}
  PayloadLock(const PayloadLock&) = delete;
  PayloadLock& operator=(const PayloadLock&) = delete;
  PayloadLock(PayloadLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  PayloadLock& operator=(PayloadLock&& other) noexcept;
  ~PayloadLock() { release(); }

  bool held() const { return fd_ >= 0; }
  // The first `count` bytes of the locked file (fewer when it is shorter);
  // empty when it cannot be read.
  std::string head(std::size_t count) const;
  void release();

 private:
  int fd_ = -1;
};

// Locks the payload file `path`, which the caller has just created and holds
// open for writing on `writing`, with the lock already taken there (so no
// other run can take the file for stale in between). The lock is taken
// anew on a read-only descriptor of the same file; not held when that fails,
// and the file then runs unlocked, as on a file system without locks.
PayloadLock payloadLockTake(const std::string& path, int writing);

// How many bytes of a payload's start tell it from any other file.
inline constexpr std::size_t kPayloadHeadSize = 64;

// Removes from `directory` the payload files that runs of this user left
// when they were ended before they could remove them: a name as the
// launcher draws it, a regular file with one link, no symbolic link, owned
// by this user, whose start is `head` (the first bytes of this run's own
// payload), and on which no live run holds its lock. Never throws; what
// cannot be looked at is left alone. Returns how many went.
std::size_t payloadSweepStale(const std::string& directory, const std::string& head) noexcept;

// Whether `name` is one the launcher draws for a payload file: four groups of
// four lower-case hexadecimal digits joined by hyphens.
bool payloadFileName(const std::string& name);

}  // namespace korvel
