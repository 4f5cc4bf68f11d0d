#include "korvel/payload_find.hpp"

#include "io.hpp"
#include "unique_fd.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include <elf.h>
#include <fcntl.h>

namespace korvel {
namespace {

constexpr std::size_t kNameBufferSize = 64;
// One byte short of the buffer so a stored name is always terminated.
constexpr std::size_t kNameReadSize = kNameBufferSize - 1;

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

// Reads an ELF structure at `offset`: the bytes first, then copied into the
// struct, so nothing depends on the alignment of file data.
template <typename Header>
ReadStatus readHeader(int fd, std::uint64_t offset, Header& header) {
  std::array<unsigned char, sizeof(Header)> raw;
  const ReadStatus got = readBlockAt(fd, offset, raw.data(), raw.size());
  if (got == ReadStatus::kComplete) {
    std::memcpy(&header, raw.data(), sizeof header);
  }
  return got;
}

// File offset of section header `index`, or false when it does not fit 64 bits.
bool headerOffset(std::uint64_t tableOffset, std::uint64_t index, std::uint64_t& offset) {
  std::uint64_t scaled = 0;
  return !__builtin_mul_overflow(index, std::uint64_t{sizeof(Elf64_Shdr)}, &scaled) &&
         !__builtin_add_overflow(tableOffset, scaled, &offset);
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

bool qualifies(const Elf64_Shdr& section) {
  return section.sh_size != 0 && section.sh_type == SHT_PROGBITS && (section.sh_flags & SHF_MASKPROC) == 0;
}

// The section-name table: where it lies and how many bytes it holds.
struct NameTable {
  std::uint64_t offset;
  std::uint64_t size;
};

// A name that starts outside the table is no name at all.
bool nameInTable(const NameTable& table, std::uint32_t at) { return at < table.size; }

// Reads the name at `at` within `table` into `buffer`, zero-filled first: at
// most its first 63 bytes, and never past the table's end, so a name near
// the end of the file is read like any other.
ReadStatus readName(int fd, const NameTable& table, std::uint32_t at, std::array<char, kNameBufferSize>& buffer) {
  buffer.fill('\0');
  std::uint64_t fileOffset = 0;
  if (__builtin_add_overflow(table.offset, std::uint64_t{at}, &fileOffset)) {
    return ReadStatus::kEnded;
  }
  const std::uint64_t inTable = table.size - at;
  const std::size_t count = inTable < kNameReadSize ? static_cast<std::size_t>(inTable) : kNameReadSize;
  return readBlockAt(fd, fileOffset, buffer.data(), count);
}

}  // namespace

FindResult payloadLocateInDescriptor(int fd, const char* name) {
  std::array<unsigned char, EI_NIDENT> ident{};
  if (auto got = readBlockAt(fd, 0, ident.data(), ident.size()); got != ReadStatus::kComplete) {
    return readFailure(got);
  }
  if (std::memcmp(ident.data(), ELFMAG, SELFMAG) != 0 || ident[EI_CLASS] != ELFCLASS64) {
    return failure(FindError::kNotElf64);
  }

  Elf64_Ehdr file{};
  if (auto got = readHeader(fd, 0, file); got != ReadStatus::kComplete) {
    return readFailure(got);
  }
  if (file.e_shentsize != sizeof(Elf64_Shdr)) {
    return failure(FindError::kBadHeaders);
  }

  Elf64_Shdr section{};
  std::uint64_t at = 0;
  if (!headerOffset(file.e_shoff, file.e_shstrndx, at)) {
    return failure(FindError::kBadHeaders);
  }
  if (auto got = readHeader(fd, at, section); got != ReadStatus::kComplete) {
    return readFailure(got);
  }
  const NameTable names{section.sh_offset, section.sh_size};

  // From the last header down, so a later section of the same name wins.
  std::array<char, kNameBufferSize> stored{};
  for (std::uint64_t i = file.e_shnum; i-- > 0;) {
    if (!headerOffset(file.e_shoff, i, at)) {
      return failure(FindError::kBadHeaders);
    }
    if (auto got = readHeader(fd, at, section); got != ReadStatus::kComplete) {
      return readFailure(got);
    }
    if (!qualifies(section) || !nameInTable(names, section.sh_name)) {
      continue;
    }
    if (auto got = readName(fd, names, section.sh_name, stored); got != ReadStatus::kComplete) {
      return readFailure(got);
    }
    if (std::strncmp(name, stored.data(), kNameBufferSize) == 0) {
      FindResult found;
      found.error = FindError::kNone;
      found.offset = section.sh_offset;
      found.size = section.sh_size;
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

}  // namespace korvel
