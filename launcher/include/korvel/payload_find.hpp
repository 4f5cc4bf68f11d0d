// Locates a named section in an ELF64 file by reading its headers, never the
// section contents, so a payload that is never loaded into memory is found too.
#pragma once

#include <cstdint>

namespace korvel {

// The running program's own file, in which the launcher finds its payload
// whatever name or path it was started under.
inline constexpr char kOwnExecutable[] = "/proc/self/exe";

// Why a search found no section.
enum class FindError {
  kNone,        // found
  kUnreadable,  // the file could not be opened or read; errno in FindResult
  kTruncated,   // the file ends before a header or a name it points to
  kNotElf64,    // no ELF magic, or not a 64-bit ELF file
  kBadHeaders,  // a section header size other than 64, or header offsets that overflow
  kNoSection,   // no qualifying section bears the name
};

// The outcome of a search: where the section lies, or why none was found.
struct FindResult {
  FindError error = FindError::kNoSection;
  int systemError = 0;  // the errno of kUnreadable
  std::uint64_t offset = 0;  // the section's place in the file; 0 when none was found
  std::uint64_t size = 0;    // its size; 0 when none was found

  explicit operator bool() const { return error == FindError::kNone; }
};

// Searches the file at `file` for a section named `name`. Of several that
// qualify (type PROGBITS, non-zero size, no processor-specific flags) the one
// with the highest header number wins. Names are compared over their first
// 63 bytes.
FindResult payloadLocate(const char* file, const char* name);

// The same search over an open, seekable descriptor, which stays open.
FindResult payloadLocateInDescriptor(int fd, const char* name);

}  // namespace korvel
