// Copies a byte range of an executable into a private, uniquely named file in
// the temporary directory.
#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <functional>
#include <string>

// Size of the single copy buffer: memory use does not grow with the payload.
inline constexpr std::size_t kPayloadChunkSize = 16384;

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

// The copy with the name source made explicit, so collisions can be forced.
bool payloadExtractFrom(const char* source, std::uint64_t offset, std::uint64_t size, std::string& path,
                        const PayloadNameSource& drawName);
