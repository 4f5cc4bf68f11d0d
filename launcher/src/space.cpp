#include "korvel/space.hpp"

#include <limits>

#include <sys/statvfs.h>

namespace korvel {
namespace {

constexpr std::uint64_t kMegabyte = 1000000;

}  // namespace

std::optional<std::uint64_t> freeSpace(const std::string& directory) {
  struct statvfs info {};
  if (::statvfs(directory.c_str(), &info) != 0) {
    return std::nullopt;
  }
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(info.f_bavail), static_cast<std::uint64_t>(info.f_frsize),
                             &bytes)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return bytes;
}

std::string spaceShortage(std::uint64_t needed, std::uint64_t available, const std::string& directory) {
  const std::uint64_t neededMegabytes = needed / kMegabyte + (needed % kMegabyte != 0 ? 1 : 0);
  return "it needs " + std::to_string(neededMegabytes) + " MB in " + directory + ", " +
         std::to_string(available / kMegabyte) + " MB free";
}

}  // namespace korvel
