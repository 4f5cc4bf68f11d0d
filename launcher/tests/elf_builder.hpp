// Builds small ELF64 files in memory for the locator's tests and fuzz seeds:
// the sections asked for, a section-name string table and a header table at
// the end, with field accessors so a case can break exactly one thing.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace elf {

constexpr std::size_t kHeaderSize = 64;
constexpr std::uint32_t kProgbits = 1;
constexpr std::uint32_t kNobits = 8;

// File header fields.
constexpr std::size_t kClass = 4;
constexpr std::size_t kShoff = 40;
constexpr std::size_t kShentsize = 58;
constexpr std::size_t kShnum = 60;
constexpr std::size_t kShstrndx = 62;

// Section header fields.
constexpr std::size_t kName = 0;
constexpr std::size_t kType = 4;
constexpr std::size_t kFlags = 8;
constexpr std::size_t kOffset = 24;
constexpr std::size_t kSize = 32;

using Bytes = std::vector<unsigned char>;

template <typename T>
void put(Bytes& bytes, std::size_t at, T value) {
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

template <typename T>
T get(const Bytes& bytes, std::size_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

struct Section {
  std::string name;
  std::string content;
  std::uint32_t type = kProgbits;
  std::uint64_t flags = 0;
};

// A built file. Header 0 is the null section, the sections follow in the order
// they were added (1, 2, ...) and the string table is the last header.
struct Image {
  Bytes bytes;

  std::size_t headerAt(std::size_t index) const {
    return static_cast<std::size_t>(get<std::uint64_t>(bytes, kShoff)) + index * kHeaderSize;
  }
  std::uint64_t sectionField(std::size_t index, std::size_t field) const {
    return get<std::uint64_t>(bytes, headerAt(index) + field);
  }
  template <typename T>
  void setSection(std::size_t index, std::size_t field, T value) {
    put<T>(bytes, headerAt(index) + field, value);
  }
  std::uint16_t sectionCount() const { return get<std::uint16_t>(bytes, kShnum); }
};

// Sections are laid out after the file header, then the string table, then
// the header table, each 8-byte aligned.
inline Image build(const std::vector<Section>& sections) {
  Image image;
  Bytes& out = image.bytes;
  out.assign(kHeaderSize, 0);
  const unsigned char ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
  std::memcpy(out.data(), ident, sizeof ident);
  put<std::uint16_t>(out, 16, 2);     // e_type ET_EXEC, never read
  put<std::uint16_t>(out, 18, 62);    // e_machine x86-64, never read
  put<std::uint16_t>(out, 52, 64);    // e_ehsize

  auto align = [&out] { out.resize((out.size() + 7) & ~std::size_t{7}, 0); };
  struct Placed {
    std::uint64_t offset, size, nameAt;
    std::uint32_t type;
    std::uint64_t flags;
  };
  std::vector<Placed> placed;
  std::string strings(1, '\0');
  for (const auto& section : sections) {
    align();
    placed.push_back({out.size(), section.content.size(), strings.size(), section.type, section.flags});
    out.insert(out.end(), section.content.begin(), section.content.end());
    strings += section.name;
    strings += '\0';
  }
  const std::uint64_t stringsName = strings.size();
  strings += ".shstrtab";
  strings += '\0';
  align();
  placed.push_back({out.size(), strings.size(), stringsName, 3, 0});
  out.insert(out.end(), strings.begin(), strings.end());

  align();
  const std::uint64_t table = out.size();
  out.resize(out.size() + (placed.size() + 1) * kHeaderSize, 0);
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const std::size_t at = table + (i + 1) * kHeaderSize;
    put<std::uint32_t>(out, at + kName, static_cast<std::uint32_t>(placed[i].nameAt));
    put<std::uint32_t>(out, at + kType, placed[i].type);
    put<std::uint64_t>(out, at + kFlags, placed[i].flags);
    put<std::uint64_t>(out, at + kOffset, placed[i].offset);
    put<std::uint64_t>(out, at + kSize, placed[i].size);
  }
  put<std::uint64_t>(out, kShoff, table);
  put<std::uint16_t>(out, kShentsize, kHeaderSize);
  put<std::uint16_t>(out, kShnum, static_cast<std::uint16_t>(placed.size() + 1));
  put<std::uint16_t>(out, kShstrndx, static_cast<std::uint16_t>(placed.size()));
  return image;
}

}  // namespace elf
