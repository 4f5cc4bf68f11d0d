// Builds small ELF64 files in memory for the locator's tests and fuzz seeds:
// the sections asked for, a section-name string table and a header table at
// the end. Headers are <elf.h>'s own structs, copied in and out with memcpy,
// so a case can break exactly one field by name.
#pragma once

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace elf {

using Bytes = std::vector<unsigned char>;

struct Section {
  std::string name;
  std::string content;
  std::uint32_t type = SHT_PROGBITS;
  std::uint64_t flags = 0;
};

template <typename Header>
Header readAt(const Bytes& bytes, std::size_t at) {
  Header header;
  std::memcpy(&header, bytes.data() + at, sizeof header);
  return header;
}

template <typename Header>
void writeAt(Bytes& bytes, std::size_t at, const Header& header) {
  std::memcpy(bytes.data() + at, &header, sizeof header);
}

// A built file. Header 0 is the null section, the sections follow in the order
// they were added (1, 2, ...) and the string table is the last header.
struct Image {
  Bytes bytes;

  Elf64_Ehdr header() const { return readAt<Elf64_Ehdr>(bytes, 0); }
  std::size_t sectionCount() const { return header().e_shnum; }
  std::size_t stringTableIndex() const { return header().e_shstrndx; }
  std::size_t headerAt(std::size_t index) const {
    return static_cast<std::size_t>(header().e_shoff) + index * sizeof(Elf64_Shdr);
  }
  Elf64_Shdr section(std::size_t index) const { return readAt<Elf64_Shdr>(bytes, headerAt(index)); }

  // Changes the file header or section header `index` through `change`.
  template <typename Change>
  void editHeader(Change change) {
    Elf64_Ehdr h = header();
    change(h);
    writeAt(bytes, 0, h);
  }
  template <typename Change>
  void editSection(std::size_t index, Change change) {
    Elf64_Shdr s = section(index);
    change(s);
    writeAt(bytes, headerAt(index), s);
  }
};

// Sections are laid out after the file header, then the string table, then
// the header table, each 8-byte aligned.
inline Image build(const std::vector<Section>& sections) {
  Image image;
  Bytes& out = image.bytes;
  out.assign(sizeof(Elf64_Ehdr), 0);

  auto align = [&out] { out.resize((out.size() + 7) & ~std::size_t{7}, 0); };
  std::vector<Elf64_Shdr> headers(1, Elf64_Shdr{});
  std::string strings(1, '\0');
  auto place = [&](const std::string& name, const std::string& content, std::uint32_t type, std::uint64_t flags) {
    align();
    Elf64_Shdr h{};
    h.sh_name = static_cast<std::uint32_t>(strings.size());
    h.sh_type = type;
    h.sh_flags = flags;
    h.sh_offset = out.size();
    h.sh_size = content.size();
    headers.push_back(h);
    out.insert(out.end(), content.begin(), content.end());
    strings += name;
    strings += '\0';
  };
  for (const auto& section : sections) {
    place(section.name, section.content, section.type, section.flags);
  }
  // The string table holds its own name, so it is placed with its final size.
  const std::string tableName = ".shstrtab";
  std::string table = strings + tableName + '\0';
  place(tableName, table, SHT_STRTAB, 0);

  align();
  Elf64_Ehdr file{};
  const unsigned char ident[] = {ELFMAG0, ELFMAG1, ELFMAG2, ELFMAG3, ELFCLASS64, ELFDATA2LSB, EV_CURRENT};
  std::memcpy(file.e_ident, ident, sizeof ident);
  file.e_type = ET_EXEC;
  file.e_machine = EM_X86_64;
  file.e_ehsize = sizeof(Elf64_Ehdr);
  file.e_shoff = out.size();
  file.e_shentsize = sizeof(Elf64_Shdr);
  file.e_shnum = static_cast<std::uint16_t>(headers.size());
  file.e_shstrndx = static_cast<std::uint16_t>(headers.size() - 1);
  writeAt(out, 0, file);
  for (const auto& h : headers) {
    out.resize(out.size() + sizeof h);
    writeAt(out, out.size() - sizeof h, h);
  }
  return image;
}

}  // namespace elf
