// Writes a few small ELF files into the directory given, as a starting corpus
// for the section-search fuzz run.
#include "elf_builder.hpp"

#include <boost/filesystem/operations.hpp>

#include <fstream>
#include <iostream>

namespace {

void write(const boost::filesystem::path& file, const elf::Image& image) {
  std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " CORPUS-DIR\n";
    return 2;
  }
  const boost::filesystem::path dir = argv[1];
  boost::filesystem::create_directories(dir);
  write(dir / "seed-found", elf::build({{".payload", "#!/bin/bash\nexit 0\n"}}));
  write(dir / "seed-two", elf::build({{".text", "code"}, {".payload", "a"}, {".payload", "b", SHT_NOBITS, 0}}));
  write(dir / "seed-flags", elf::build({{".payload", "xyz", SHT_PROGBITS, 0xF0000003u}, {".data", "d"}}));
  write(dir / "seed-absent", elf::build({{".comment", "none here"}}));
  return 0;
}
