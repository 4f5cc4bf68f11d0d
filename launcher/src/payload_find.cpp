#include "korvel/payload_find.hpp"

#include "io.hpp"
#include "unique_fd.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>

namespace {

constexpr std::size_t kIdentSize = 16;
constexpr std::size_t kHeaderSize = 64;
constexpr std::size_t kNameBufferSize = 64;
// One byte short of the buffer so a stored name is always terminated.
constexpr std::size_t kNameReadSize = kNameBufferSize - 1;

constexpr unsigned char kElfMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr unsigned char kElfClass64 = 2;
constexpr std::size_t kEiClass = 4;

constexpr std::size_t kEShoff = 40;
constexpr std::size_t kEShentsize = 58;
constexpr std::size_t kEShnum = 60;
constexpr std::size_t kEShstrndx = 62;

constexpr std::size_t kShName = 0;
constexpr std::size_t kShType = 4;
constexpr std::size_t kShFlags = 8;
constexpr std::size_t kShOffset = 24;
constexpr std::size_t kShSize = 32;

constexpr std::uint32_t kShtProgbits = 1;
constexpr std::uint64_t kShfMaskproc = 0xF0000000u;

using Block = std::array<unsigned char, kHeaderSize>;

// Reads a field of type T at byte `at` of `block`, in the machine's byte order.
template <typename T>
T field(const Block& block, std::size_t at) {
  static_assert(sizeof(T) <= kHeaderSize);
  T value;
  std::memcpy(&value, block.data() + at, sizeof value);
  return value;
}

// File offset of section header `index`, or false when it does not fit 64 bits.
bool headerOffset(std::uint64_t tableOffset, std::uint64_t index, std::uint64_t& offset) {
  std::uint64_t scaled = 0;
  return !__builtin_mul_overflow(index, std::uint64_t{kHeaderSize}, &scaled) &&
         !__builtin_add_overflow(tableOffset, scaled, &offset);
}

// Reads `count` bytes at `offset`; an offset no file can reach counts as a
// file that ends before it.
ReadStatus readBlockAt(int fd, std::uint64_t offset, void* buffer, std::size_t count) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return ReadStatus::kEnded;
  }
  if (!seekTo(fd, offset)) {
    return ReadStatus::kFailed;
  }
  return readExactly(fd, buffer, count);
}

FindResult failure(FindError error, int systemError = 0) {
  FindResult result;
  result.error = error;
  result.systemError = systemError;
  return result;
}

// The failure a read that did not complete stands for.
FindResult readFailure(ReadStatus status) {
  return status == ReadStatus::kFailed ? failure(FindError::kUnreadable, errno) : failure(FindError::kTruncated);
}

}  // namespace

FindResult payloadLocateInDescriptor(int fd, const char* name) {
  // Serves first for e_ident, then as the name buffer.
  std::array<char, kNameBufferSize> scratch{};
  if (auto got = readBlockAt(fd, 0, scratch.data(), kIdentSize); got != ReadStatus::kComplete) {
    return readFailure(got);
  }
  if (std::memcmp(scratch.data(), kElfMagic, sizeof kElfMagic) != 0 ||
      static_cast<unsigned char>(scratch[kEiClass]) != kElfClass64) {
    return failure(FindError::kNotElf64);
  }

  Block fileHeader{};
  if (auto got = readBlockAt(fd, 0, fileHeader.data(), fileHeader.size()); got != ReadStatus::kComplete) {
    return readFailure(got);
  }
  if (field<std::uint16_t>(fileHeader, kEShentsize) != kHeaderSize) {
    return failure(FindError::kBadHeaders);
  }
  const auto tableOffset = field<std::uint64_t>(fileHeader, kEShoff);
  const auto count = field<std::uint16_t>(fileHeader, kEShnum);
  const auto stringsIndex = field<std::uint16_t>(fileHeader, kEShstrndx);

  Block section{};
  std::uint64_t at = 0;
  if (!headerOffset(tableOffset, stringsIndex, at)) {
    return failure(FindError::kBadHeaders);
  }
  if (auto got = readBlockAt(fd, at, section.data(), section.size()); got != ReadStatus::kComplete) {
    return readFailure(got);
  }
  const auto nameBase = field<std::uint64_t>(section, kShOffset);

  // From the last header down, so a later section of the same name wins.
  for (std::uint64_t i = count; i-- > 0;) {
    if (!headerOffset(tableOffset, i, at)) {
      return failure(FindError::kBadHeaders);
    }
    if (auto got = readBlockAt(fd, at, section.data(), section.size()); got != ReadStatus::kComplete) {
      return readFailure(got);
    }
    const auto sectionSize = field<std::uint64_t>(section, kShSize);
    if (sectionSize == 0 || field<std::uint32_t>(section, kShType) != kShtProgbits ||
        (field<std::uint64_t>(section, kShFlags) & kShfMaskproc) != 0) {
      continue;
    }
    scratch.fill('\0');
    std::uint64_t nameAt = 0;
    if (__builtin_add_overflow(nameBase, std::uint64_t{field<std::uint32_t>(section, kShName)}, &nameAt)) {
      return failure(FindError::kBadHeaders);
    }
    if (auto got = readBlockAt(fd, nameAt, scratch.data(), kNameReadSize); got != ReadStatus::kComplete) {
      return readFailure(got);
    }
    if (std::strncmp(name, scratch.data(), kNameBufferSize) == 0) {
      FindResult found;
      found.error = FindError::kNone;
      found.offset = field<std::uint64_t>(section, kShOffset);
      found.size = sectionSize;
      return found;
    }
  }
  return failure(FindError::kNoSection);
}

FindResult payloadLocate(const char* file, const char* name) {
  UniqueFd fd(::open(file, O_RDONLY));
  if (!fd.valid()) {
    return failure(FindError::kUnreadable, errno);
  }
  return payloadLocateInDescriptor(fd.get(), name);
}

namespace {

bool reportFound(const FindResult& result, std::uint64_t* offset, std::uint64_t* size) {
  if (!result) {
    return false;
  }
  if (offset != nullptr) {
    *offset = result.offset;
  }
  if (size != nullptr) {
    *size = result.size;
  }
  return true;
}

}  // namespace

bool payloadFindInDescriptor(int fd, const char* name, std::uint64_t* offset, std::uint64_t* size) {
  return reportFound(payloadLocateInDescriptor(fd, name), offset, size);
}

bool payloadFindInFile(const char* file, const char* name, std::uint64_t* offset, std::uint64_t* size) {
  return reportFound(payloadLocate(file, name), offset, size);
}

bool payloadFind(const char* name, std::uint64_t* offset, std::uint64_t* size) {
  return payloadFindInFile("/proc/self/exe", name, offset, size);
}
