// Writes a few inputs of the block-index fuzz run into the directory given:
// the index of a small bzip2 stream as the fuzz target reads it (its body's
// length in 4-byte units, the body, then the payload: a short header and the
// stream), so that the run starts from indexes that match.
#include "korvel/payload_index.hpp"

#include <bzlib.h>

#include <boost/filesystem/operations.hpp>

#include <fstream>
#include <iostream>
#include <string>

namespace {

constexpr char kHeader[] = "#!/bin/bash\nexit\n";

bool writeSeed(const boost::filesystem::path& file, const std::string& data, int level) {
  std::string stream(data.size() + 1024, '\0');
  auto size = static_cast<unsigned>(stream.size());
  if (BZ2_bzBuffToBuffCompress(stream.data(), &size, const_cast<char*>(data.data()),
                               static_cast<unsigned>(data.size()), level, 0, 30) != BZ_OK) {
    return false;
  }
  stream.resize(size);
  std::string why;
  const auto index = korvel::indexBuild(reinterpret_cast<const unsigned char*>(stream.data()), stream.size(),
                                        sizeof kHeader - 1, 1, why);
  if (!index) {
    std::cerr << why << "\n";
    return false;
  }
  std::string body = korvel::indexEncode(*index);
  body.resize(body.size() - 32);
  if (body.size() % 4 != 0 || body.size() / 4 > 255) {
    return false;
  }
  std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
  out << static_cast<char>(body.size() / 4) << body << kHeader << stream;
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " CORPUS-DIR\n";
    return 2;
  }
  const boost::filesystem::path dir = argv[1];
  boost::filesystem::create_directories(dir);
  std::string text;
  for (int i = 0; i < 40; ++i) {
    text += "line " + std::to_string(i * 7919 % 1000) + "\n";
  }
  // Long runs: three blocks of the smallest size in a few hundred bytes.
  const bool written = writeSeed(dir / "seed-one-block", text, 9) && writeSeed(dir / "seed-empty", "", 9) &&
                       writeSeed(dir / "seed-three-blocks", std::string(250000, 'a') + text, 1);
  return written ? 0 : 1;
}
