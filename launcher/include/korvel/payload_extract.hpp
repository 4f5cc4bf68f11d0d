// Copies a byte range of an executable into a private, uniquely named file in
// the temporary directory.
#pragma once

#include "korvel/payload_digest.hpp"
#include "korvel/payload_lock.hpp"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace korvel {

// The copy's chunk, and how many chunks its buffers hold (being hashed,
// written, read): memory use does not grow with the payload.
inline constexpr std::size_t kPayloadChunkSize = std::size_t{256} << 10;
inline constexpr std::size_t kPayloadCopySlots = 4;

// Why an extraction failed.
enum class ExtractError {
  kNone,             // the payload file is written
  kUnreadable,       // the source could not be opened or read
  kTruncated,        // the source ends before the range does
  kTempDirUnusable,  // the temporary directory is unset, missing, no directory or not writable
  kTempDirFull,      // the temporary directory's file system (or quota) is full
  kDamaged,          // the bytes copied do not have the digest the package carries
};

// The outcome of an extraction: the payload file, or why there is none.
struct ExtractResult {
  ExtractError error = ExtractError::kNone;
  int systemError = 0;    // the errno behind the failure, 0 when none applies
  std::string directory;  // the temporary directory, for the kTempDir* errors
  std::string path;       // the payload file, on success
  PayloadLock lock;       // held on the payload file, on success

  explicit operator bool() const { return error == ExtractError::kNone; }
};

// Draws a candidate payload file path; throws boost::filesystem::filesystem_error.
using PayloadNameSource = std::function<boost::filesystem::path()>;

// The launcher's name source: "<temp dir>/" followed by "%%%%-%%%%-%%%%-%%%%"
// with every % replaced by a random lower-case hex digit.
boost::filesystem::path payloadRandomName();

// Copies `size` bytes at `offset` of `source` into a new payload file,
// owner-only and mode 0700, named by `drawName`: a name that is taken draws
// another, a handful of times at most. The bytes are hashed
// as they are copied, and a copy whose digest differs from `expected` is a
// failure (kDamaged), so no damaged payload file is ever handed out. The
// file is locked from its first instant (see PayloadLock), where its file
// system has locks. On success the result holds the file's path and its
// lock, and the caller removes the file, then lets the lock go; on failure
// it tells why, and no file is left behind.
ExtractResult payloadExtract(const char* source, std::uint64_t offset, std::uint64_t size,
                             const PayloadNameSource& drawName, const Sha256Digest& expected);

}  // namespace korvel
