// Writes the block index of a payload's bzip2 stream, for package/assemble.
//
// Usage: korvel-payload-index STREAM OFFSET OUTPUT
//   STREAM  the bzip2 stream alone, as it ends the payload
//   OFFSET  where it starts in the payload, in bytes (the header's length)
//   OUTPUT  the index section's bytes
// Exit status: 0 when written, 1 when the stream is not one sound bzip2
// stream or a file cannot be read or written, 2 on a usage error.
#include "korvel/payload_decode.hpp"
#include "korvel/payload_index.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

int fail(const std::string& line) {
  std::fprintf(stderr, "korvel-payload-index: %s\n", line.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[2]).find_first_not_of("0123456789") != std::string::npos ||
      std::string(argv[2]).empty() || std::string(argv[2]).size() > 18) {
    std::fprintf(stderr, "usage: korvel-payload-index STREAM OFFSET OUTPUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    return fail(std::string("cannot read ") + argv[1]);
  }
  std::string why;
  const auto index = korvel::indexBuild(reinterpret_cast<const unsigned char*>(stream.data()), stream.size(),
                                        std::stoull(argv[2]), korvel::usableCores(), why);
  if (!index) {
    return fail(std::string(argv[1]) + ": " + why);
  }
  const std::string bytes = korvel::indexEncode(*index);
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) {
    return fail(std::string("cannot write ") + argv[3]);
  }
  return 0;
}
