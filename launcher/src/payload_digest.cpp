#include "korvel/payload_digest.hpp"

#include "korvel/payload_find.hpp"

#include "io.hpp"
#include "unique_fd.hpp"

#include <cerrno>
#include <limits>

#include <fcntl.h>

namespace korvel {
namespace {

DigestResult failure(DigestError error, int systemError = 0) {
  DigestResult result;
  result.error = error;
  result.systemError = systemError;
  return result;
}

}  // namespace

DigestResult payloadDigestRead(const char* file) {
  UniqueFd fd(::open(file, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    return failure(DigestError::kUnreadable, errno);
  }
  const FindResult found = payloadLocateInDescriptor(fd.get(), kPayloadDigestSection);
  if (found.error == FindError::kUnreadable) {
    return failure(DigestError::kUnreadable, found.systemError);
  }
  DigestResult result;
  if (!found || found.size != result.digest.size()) {
    return failure(DigestError::kMissing);
  }
  if (found.offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    // No file reaches this far: the digest is not in it.
    return failure(DigestError::kMissing);
  }
  if (!seekTo(fd.get(), found.offset)) {
    return failure(DigestError::kUnreadable, errno);
  }
  switch (readExactly(fd.get(), result.digest.data(), result.digest.size())) {
    case ReadStatus::kComplete:
      result.error = DigestError::kNone;
      return result;
    case ReadStatus::kEnded:
      return failure(DigestError::kMissing);
    case ReadStatus::kFailed:
      break;
  }
  return failure(DigestError::kUnreadable, errno);
}

}  // namespace korvel
