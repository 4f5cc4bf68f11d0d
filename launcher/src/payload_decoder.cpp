#include "korvel/payload_decoder.hpp"

#include "korvel/payload_decode.hpp"
#include "korvel/payload_find.hpp"
#include "korvel/payload_index.hpp"

#include "io.hpp"
#include "unique_fd.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvel {
namespace {

// An index this large would describe a payload of far more than any
// download: refused unread.
constexpr std::uint64_t kMaximumIndexSize = std::uint64_t{16} << 20;
// Fewer wake-ups of the reader (tar) when the pipe holds more.
constexpr int kPipeSize = 1 << 20;
// A header this long is no header.
constexpr std::uint64_t kMaximumHeaderSize = std::uint64_t{16} << 20;

std::optional<PayloadIndex> ownIndex() {
  UniqueFd self(::open(kOwnExecutable, O_RDONLY | O_CLOEXEC));
  if (!self.valid()) {
    return std::nullopt;
  }
  const FindResult found = payloadLocateInDescriptor(self.get(), kPayloadIndexSection);
  if (!found || found.size > kMaximumIndexSize || !seekTo(self.get(), found.offset)) {
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(found.size), '\0');
  if (readExactly(self.get(), bytes.data(), bytes.size()) != ReadStatus::kComplete) {
    return std::nullopt;
  }
  return indexDecode(bytes.data(), bytes.size());
}

bool readAt(int fd, std::uint64_t offset, std::size_t count, unsigned char* out) {
  while (count > 0) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
      return false;
    }
    const ssize_t got = ::pread(fd, out, count, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return false;
    }
    out += got;
    offset += static_cast<std::uint64_t>(got);
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

// Whether any output went out: from then on the header cannot start over.
bool wroteAny = false;

// Whether the stream starts where `tail -n +LINE` of the payload starts, LINE
// being the header's own idea of it, so that the decoder unpacks what bzip2
// would unpack after the header, never more or other.
bool startsAtLine(std::uint64_t offset, const char* line) {
  if (line == nullptr || *line < '1' || *line > '9' || std::strlen(line) > 9 ||
      std::strspn(line, "0123456789") != std::strlen(line) || offset > kMaximumHeaderSize) {
    return false;
  }
  std::string header(static_cast<std::size_t>(offset), '\0');
  if (!readAt(STDIN_FILENO, 0, header.size(), reinterpret_cast<unsigned char*>(header.data()))) {
    return false;
  }
  const auto lines = static_cast<std::uint64_t>(std::count(header.begin(), header.end(), '\n'));
  return lines + 1 == std::stoull(line) && (header.empty() || header.back() == '\n');
}

void say(const std::string& line) {
  std::fprintf(stderr, "%s: %s\n", kDecoderName, line.c_str());
}

int decode() {
  const std::optional<PayloadIndex> index = ownIndex();
  struct stat input {};
  // The payload file that the launcher wrote: a regular file of this user's.
  if (!index || ::fstat(STDIN_FILENO, &input) != 0 || !S_ISREG(input.st_mode) || input.st_uid != ::geteuid() ||
      static_cast<std::uint64_t>(input.st_size) != index->streamOffset + index->streamSize) {
    return kDecoderUnusable;
  }
  const PayloadReader read = [](std::uint64_t offset, std::size_t count, unsigned char* out) {
    return readAt(STDIN_FILENO, offset, count, out);
  };
  char level = '9';
  if (!startsAtLine(index->streamOffset, std::getenv(kArchiveLineVariable)) || !indexMatches(*index, read, level)) {
    return kDecoderUnusable;
  }
  ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, kPipeSize);
  int writeError = 0;
  const OutputSink out = [&writeError](const char* data, std::size_t size) {
    wroteAny = true;
    if (writeFully(STDOUT_FILENO, data, size)) {
      return true;
    }
    writeError = errno;
    return false;
  };
  const DecodeResult result = decodeBlocks(*index, level, read, usableCores(), out);
  const std::string where =
      " (bzip2 block " + std::to_string(result.block + 1) + " of " + std::to_string(index->blocks.size()) + ")";
  switch (result.error) {
    case DecodeError::kNone:
      return 0;
    case DecodeError::kDamaged:
      say("the archive is damaged" + where);
      return kDecoderFailed;
    case DecodeError::kUnreadable:
      say("the payload file could not be read" + where);
      return kDecoderFailed;
    case DecodeError::kNoMemory:
      if (!result.wrote) {
        return kDecoderUnusable;
      }
      say("out of memory" + where);
      return kDecoderFailed;
    case DecodeError::kStopped:
      // A reader that went away has said why itself.
      if (writeError != EPIPE) {
        say(std::string("the archive could not be handed on: ") + std::strerror(writeError));
      }
      return kDecoderFailed;
  }
  return kDecoderFailed;
}

}  // namespace

bool isDecoderInvocation(int argc, const char* const* argv) {
  return argc == 1 && argv[0] != nullptr && std::strcmp(argv[0], kDecoderName) == 0;
}

int decoderMain() {
  // A reader that goes away is an error to return, not a signal to die of.
  ::signal(SIGPIPE, SIG_IGN);
  try {
    return decode();
  } catch (...) {
    return wroteAny ? kDecoderFailed : kDecoderUnusable;
  }
}

}  // namespace korvel
