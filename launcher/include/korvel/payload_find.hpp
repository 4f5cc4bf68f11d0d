// Locates a named section in an ELF64 file by reading its headers, never the
// section contents, so a payload that is never loaded into memory is found too.
#pragma once

#include <cstdint>

namespace korvel {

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
  std::uint64_t offset = 0;
  std::uint64_t size = 0;

  explicit operator bool() const { return error == FindError::kNone; }
};

// Searches the file at `file` for a section named `name`. Of several that
// qualify (type PROGBITS, non-zero size, no processor-specific flags) the one
// with the highest header number wins. Names are compared over their first
// 63 bytes.
FindResult payloadLocate(const char* file, const char* name);

// The same search over an open, seekable descriptor, which stays open.
FindResult payloadLocateInDescriptor(int fd, const char* name);

// Searches the running executable ("/proc/self/exe") for a section named
// `name`. On success writes the section's file offset and size through the
// non-null out-parameters and returns true; on any failure returns false and
// leaves both untouched.
bool payloadFind(const char* name, std::uint64_t* offset, std::uint64_t* size);

// The same search over the file at `file`.
bool payloadFindInFile(const char* file, const char* name, std::uint64_t* offset, std::uint64_t* size);

}  // namespace korvel
