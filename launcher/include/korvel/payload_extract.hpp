// Copies a byte range of an executable into a private, uniquely named file in
// the temporary directory.
#pragma once

#include "korvel/payload_digest.hpp"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace korvel {

// Size of the single copy buffer: memory use does not grow with the payload.
inline constexpr std::size_t kPayloadChunkSize = 16384;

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

  explicit operator bool() const { return error == ExtractError::kNone; }
};

// Copies `size` bytes at `offset` of the running executable into a new payload
// file, owner-only and mode 0700. On success stores the file's path in `path`
// and returns true; the caller removes the file. On failure returns false,
// leaves `path` untouched and leaves no file behind.
bool payloadExtract(std::uint64_t offset, std::uint64_t size, std::string& path);

// The same copy, reading from `source` instead of the running executable.
bool payloadExtractFrom(const char* source, std::uint64_t offset, std::uint64_t size, std::string& path);

// Draws a candidate payload file path; throws boost::filesystem::filesystem_error.
using PayloadNameSource = std::function<boost::filesystem::path()>;

// The default name source: "<temp dir>/" followed by "%%%%-%%%%-%%%%-%%%%"
// with every % replaced by a random lower-case hex digit.
boost::filesystem::path payloadRandomName();

// The copy from `source` with the name source made explicit (so collisions can
// be forced), telling why it failed. With an `expected` digest the bytes are
// hashed as they are copied, and a copy whose digest differs is a failure
// (kDamaged), so no damaged payload file is ever handed out. No file is left
// behind on failure.
ExtractResult payloadWriteOut(const char* source, std::uint64_t offset, std::uint64_t size,
                              const PayloadNameSource& drawName,
                              const std::optional<Sha256Digest>& expected = std::nullopt);

// The copy with the name source made explicit, so collisions can be forced.
bool payloadExtractFrom(const char* source, std::uint64_t offset, std::uint64_t size, std::string& path,
                        const PayloadNameSource& drawName);

}  // namespace korvel
