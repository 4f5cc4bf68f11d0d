// Locates a named section in an ELF64 file by reading its headers, never the
// section contents, so a payload that is never loaded into memory is found too.
#pragma once

#include <cstdint>

// Searches the running executable ("/proc/self/exe") for a section named
// `name`. On success writes the section's file offset and size through the
// non-null out-parameters and returns true; on any failure returns false and
// leaves both untouched.
bool payloadFind(const char* name, std::uint64_t* offset, std::uint64_t* size);

// The same search over the file at `file`.
bool payloadFindInFile(const char* file, const char* name, std::uint64_t* offset, std::uint64_t* size);

// The same search over an open, seekable descriptor, which stays open.
bool payloadFindInDescriptor(int fd, const char* name, std::uint64_t* offset, std::uint64_t* size);
