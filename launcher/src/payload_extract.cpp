#include "korvel/payload_extract.hpp"

#include "io.hpp"
#include "unique_fd.hpp"

#include <boost/filesystem/operations.hpp>

#include <array>
#include <cerrno>
#include <exception>

#include <fcntl.h>
#include <sys/stat.h>

namespace fs = boost::filesystem;

namespace {

// A name drawn from 65536^4 can only collide by accident or by someone
// planting files; a handful of fresh draws settles either without looping on.
constexpr int kNameAttempts = 8;

// Removes the payload file unless the copy succeeded.
class RemoveUnlessKept {
 public:
  explicit RemoveUnlessKept(fs::path path) : path_(std::move(path)) {}
  RemoveUnlessKept(const RemoveUnlessKept&) = delete;
  RemoveUnlessKept& operator=(const RemoveUnlessKept&) = delete;
  ~RemoveUnlessKept() {
    if (!kept_) {
      boost::system::error_code ignored;
      fs::remove(path_, ignored);
    }
  }
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  bool kept_ = false;
};

// Creates a file that did not exist before, readable and writable by its owner
// only from the first instant. Never opens an existing file or follows a
// planted symlink: a taken name draws a new one. Sets `created` to its path.
UniqueFd createExclusive(const PayloadNameSource& drawName, fs::path& created) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    fs::path candidate = drawName();
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
      created = std::move(candidate);
      return UniqueFd(fd);
    }
    if (errno != EEXIST) {
      break;
    }
  }
  return UniqueFd();
}

// Copies `size` bytes from the current position of `in` to `out` through one
// fixed buffer; false when the input ends early or a write fails.
bool copyRange(int in, int out, std::uint64_t size) {
  std::array<char, kPayloadChunkSize> buffer;
  std::uint64_t copied = 0;
  std::uint64_t chunk = buffer.size();
  while (copied < size) {
    if (size - copied < chunk) {
      chunk = size - copied;
    }
    if (!readFully(in, buffer.data(), chunk) || !writeFully(out, buffer.data(), chunk)) {
      return false;
    }
    copied += chunk;
  }
  return true;
}

}  // namespace

fs::path payloadRandomName() {
  fs::path model = fs::temp_directory_path();
  // Plain concatenation: a directory given with a trailing slash keeps it.
  model += "/";
  model += "%%%%-%%%%-%%%%-%%%%";
  return fs::unique_path(model);
}

bool payloadExtractFrom(const char* source, std::uint64_t offset, std::uint64_t size, std::string& path,
                        const PayloadNameSource& drawName) {
  try {
    UniqueFd in(::open(source, O_RDONLY | O_CLOEXEC));
    if (!in.valid() || !seekTo(in.get(), offset)) {
      return false;
    }
    fs::path target;
    UniqueFd out = createExclusive(drawName, target);
    if (!out.valid()) {
      return false;
    }
    RemoveUnlessKept guard(target);
    std::string result = target.string();
    // The mode is set on the descriptor, whatever the umask left, so no
    // moment exists in which the file is open to anyone but its owner.
    bool written = copyRange(in.get(), out.get(), size) && ::fchmod(out.get(), S_IRWXU) == 0;
    in.reset();
    // A write that the file system defers can fail only at close.
    if (!out.close() || !written) {
      return false;
    }
    path = std::move(result);
    guard.keep();
    return true;
  } catch (const std::exception&) {
    // The temporary directory is unusable or no name could be drawn.
    return false;
  }
}

bool payloadExtractFrom(const char* source, std::uint64_t offset, std::uint64_t size, std::string& path) {
  return payloadExtractFrom(source, offset, size, path, payloadRandomName);
}

bool payloadExtract(std::uint64_t offset, std::uint64_t size, std::string& path) {
  return payloadExtractFrom("/proc/self/exe", offset, size, path);
}
