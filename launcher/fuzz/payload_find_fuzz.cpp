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
  std::uint64_t offset = 1;
  std::uint64_t size_found = 2;
  const bool found = payloadFindInDescriptor(fd, ".payload", &offset, &size_found);
  // A miss must leave the out-parameters alone.
  if (!found && (offset != 1 || size_found != 2)) {
    std::abort();
  }
  // A hit names a non-empty section.
  if (found && size_found == 0) {
    std::abort();
  }
  payloadFindInDescriptor(fd, "", nullptr, nullptr);
  return 0;
}
