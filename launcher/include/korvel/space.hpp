// Whether a file system has the room a write needs, told before the write
// starts, in the figures a user reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvel {

// The bytes an ordinary user may still write in the file system that holds
// `directory` (statvfs: free blocks for the unprivileged times the fragment
// size); nothing when the file system cannot be asked.
std::optional<std::uint64_t> freeSpace(const std::string& directory);

// "it needs 18 MB in /tmp, 8 MB free": the need rounded up and the free space
// rounded down to whole megabytes (10^6 bytes), so that a shortage never
// reads as enough.
std::string spaceShortage(std::uint64_t needed, std::uint64_t available, const std::string& directory);

}  // namespace korvel
