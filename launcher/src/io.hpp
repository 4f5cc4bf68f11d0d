// Positioned reads on a descriptor, with offsets checked before they reach lseek.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>

#include <sys/types.h>
#include <unistd.h>

namespace korvel {

// Sets the position of `fd` to `offset`; false when the offset does not fit
// off_t or lseek refuses it.
inline bool seekTo(int fd, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return false;
  }
  auto target = static_cast<off_t>(offset);
  return ::lseek(fd, target, SEEK_SET) == target;
}

// How a read of a fixed number of bytes went: a file that ends early (a cut
// download) is told apart from one that cannot be read at all.
enum class ReadStatus { kComplete, kEnded, kFailed };

// Reads exactly `count` bytes from the current position of `fd` into
// `buffer`. On kFailed errno tells why.
inline ReadStatus readExactly(int fd, void* buffer, std::size_t count) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (count > 0) {
    ssize_t got = ::read(fd, out, count);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return ReadStatus::kFailed;
    }
    if (got == 0) {
      return ReadStatus::kEnded;
    }
    out += got;
    count -= static_cast<std::size_t>(got);
  }
  return ReadStatus::kComplete;
}

// Writes all `count` bytes of `buffer` to `fd`; false on any error, including
// a file system that fills up part way, with errno telling which.
inline bool writeFully(int fd, const void* buffer, std::size_t count) {
  const auto* in = static_cast<const unsigned char*>(buffer);
  while (count > 0) {
    ssize_t put = ::write(fd, in, count);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put == 0) {
      errno = ENOSPC;
      return false;
    }
    if (put < 0) {
      return false;
    }
    in += put;
    count -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace korvel
