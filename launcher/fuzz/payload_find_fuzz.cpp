// Feeds arbitrary bytes to the section search as the content of a file.
#include "korvel/payload_find.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// One in-memory file for the whole run, rewritten for every input.
int memoryFile() {
  static const int fd = [] {
    int created = ::memfd_create("korvel-fuzz", MFD_CLOEXEC);
    if (created < 0) {
      std::abort();
    }
    return created;
  }();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = memoryFile();
  if (::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
    std::abort();
  }
  const korvel::FindResult found = korvel::payloadLocateInDescriptor(fd, ".payload");
  // A hit names a non-empty section; a miss says why.
  if (found && found.size == 0) {
    std::abort();
  }
  if (!found && found.error == korvel::FindError::kNone) {
    std::abort();
  }
  // The empty name matches the first empty name it reaches.
  korvel::payloadLocateInDescriptor(fd, "");
  return 0;
}
