#include "korvel/payload_find.hpp"

#include "elf_builder.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

using elf::Image;
using elf::Section;

constexpr std::uint64_t kUntouched = 0xDEADBEEFCAFEF00Du;

Section payload(std::string content = "payload bytes") { return {".payload", std::move(content)}; }

// Two sections named .payload: header 1 qualifies, header 2 is the one a
// case alters, so "passed over" shows as header 1 being reported.
Image twoPayloads(std::uint32_t type, std::uint64_t flags, std::string content = "second") {
  return elf::build({payload(), {".payload", std::move(content), type, flags}});
}

struct Case {
  const char* what;
  std::function<Image()> make;
  std::string sought;
  int expectHeader;  // header whose offset and size are reported; -1: not found
};

std::string longName(std::size_t length) {
  std::string name = ".payload";
  while (name.size() < length) {
    name += static_cast<char>('a' + name.size() % 26);
  }
  return name;
}

const std::vector<Case> kCases = {
    {"a lone qualifying section", [] { return elf::build({payload()}); }, ".payload", 1},
    {"another name only", [] { return elf::build({{".text", "code"}}); }, ".payload", -1},
    {"the later of two qualifying sections", [] { return twoPayloads(elf::kProgbits, 0); }, ".payload", 2},
    {"type NOBITS passed over", [] { return twoPayloads(elf::kNobits, 0); }, ".payload", 1},
    {"type 0 passed over", [] { return twoPayloads(0, 0); }, ".payload", 1},
    {"size 0 passed over", [] { return twoPayloads(elf::kProgbits, 0, ""); }, ".payload", 1},
    {"flag bit 28 passed over", [] { return twoPayloads(elf::kProgbits, 1u << 28); }, ".payload", 1},
    {"flag bit 29 passed over", [] { return twoPayloads(elf::kProgbits, 1u << 29); }, ".payload", 1},
    {"flag bit 30 passed over", [] { return twoPayloads(elf::kProgbits, 1u << 30); }, ".payload", 1},
    {"flag bit 31 passed over", [] { return twoPayloads(elf::kProgbits, 1u << 31); }, ".payload", 1},
    {"SHF_ALLOC and SHF_WRITE ignored", [] { return twoPayloads(elf::kProgbits, 0x3); }, ".payload", 2},
    {"flag bit 27 ignored", [] { return twoPayloads(elf::kProgbits, 1u << 27); }, ".payload", 2},
    {"flag bits 32 to 63 ignored", [] { return twoPayloads(elf::kProgbits, ~0ull << 32); }, ".payload", 2},
    {"only payload is NOBITS",
     [] { return elf::build({{".payload", "x", elf::kNobits, 0}}); }, ".payload", -1},
    {"63-character name found", [] { return elf::build({{longName(63), "x"}}); }, longName(63), 1},
    {"64-character name sought never found", [] { return elf::build({{longName(64), "x"}}); }, longName(64),
     -1},
    {"70-character stored name found by its first 63",
     [] { return elf::build({{longName(70), "x"}}); }, longName(63), 1},
    {"prefix of a stored name not found", [] { return elf::build({payload()}); }, ".pay", -1},
    {"name starting 63 bytes before the end is read",
     [] {
       Image image = twoPayloads(elf::kProgbits, 0);
       auto base = image.sectionField(image.sectionCount() - 1, elf::kOffset);
       image.setSection<std::uint32_t>(2, elf::kName,
                                       static_cast<std::uint32_t>(image.bytes.size() - 63 - base));
       return image;
     },
     ".payload", 1},
    {"name starting 62 bytes before the end ends the search",
     [] {
       Image image = twoPayloads(elf::kProgbits, 0);
       auto base = image.sectionField(image.sectionCount() - 1, elf::kOffset);
       image.setSection<std::uint32_t>(2, elf::kName,
                                       static_cast<std::uint32_t>(image.bytes.size() - 62 - base));
       return image;
     },
     ".payload", -1},
    {"sh_name 0xFFFFFFFF",
     [] {
       Image image = twoPayloads(elf::kProgbits, 0);
       image.setSection<std::uint32_t>(2, elf::kName, 0xFFFFFFFFu);
       return image;
     },
     ".payload", -1},
    {"name base near 2^64 does not wrap",
     [] {
       Image image = elf::build({payload()});
       image.setSection<std::uint64_t>(image.sectionCount() - 1, elf::kOffset,
                                       std::numeric_limits<std::uint64_t>::max() - 8);
       return image;
     },
     ".payload", -1},
    {"e_shoff near 2^64 does not wrap",
     [] {
       Image image = elf::build({payload()});
       elf::put<std::uint64_t>(image.bytes, elf::kShoff, ~std::uint64_t{0} - 63);
       return image;
     },
     ".payload", -1},
    {"e_shoff beyond off_t",
     [] {
       Image image = elf::build({payload()});
       elf::put<std::uint64_t>(image.bytes, elf::kShoff, std::uint64_t{1} << 63);
       return image;
     },
     ".payload", -1},
    {"highest header beyond the end stops the search",
     [] {
       Image image = elf::build({payload()});
       elf::put<std::uint16_t>(image.bytes, elf::kShnum, static_cast<std::uint16_t>(image.sectionCount() + 1));
       return image;
     },
     ".payload", -1},
    {"highest header cut short stops the search",
     [] {
       Image image = elf::build({payload()});
       image.bytes.resize(image.bytes.size() - 1);
       return image;
     },
     ".payload", -1},
    {"string table index beyond the table",
     [] {
       Image image = elf::build({payload()});
       elf::put<std::uint16_t>(image.bytes, elf::kShstrndx, 500);
       return image;
     },
     ".payload", -1},
    {"e_shnum 0",
     [] {
       Image image = elf::build({payload()});
       elf::put<std::uint16_t>(image.bytes, elf::kShnum, 0);
       return image;
     },
     ".payload", -1},
    {"e_shentsize 56",
     [] {
       Image image = elf::build({payload()});
       elf::put<std::uint16_t>(image.bytes, elf::kShentsize, 56);
       return image;
     },
     ".payload", -1},
    {"ELFCLASS32",
     [] {
       Image image = elf::build({payload()});
       image.bytes[elf::kClass] = 1;
       return image;
     },
     ".payload", -1},
    {"class 0",
     [] {
       Image image = elf::build({payload()});
       image.bytes[elf::kClass] = 0;
       return image;
     },
     ".payload", -1},
    {"class 3",
     [] {
       Image image = elf::build({payload()});
       image.bytes[elf::kClass] = 3;
       return image;
     },
     ".payload", -1},
    {"bad magic",
     [] {
       Image image = elf::build({payload()});
       image.bytes[3] = 'G';
       return image;
     },
     ".payload", -1},
    {"big-endian mark not examined",
     [] {
       Image image = elf::build({payload()});
       image.bytes[5] = 2;
       return image;
     },
     ".payload", 1},
    {"15 bytes", [] { return Image{elf::Bytes{0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}}; },
     ".payload", -1},
    {"identification only, no file header",
     [] { return Image{elf::Bytes{0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}; },
     ".payload", -1},
    {"empty file", [] { return Image{}; }, ".payload", -1},
};

TEST(PayloadFind, CasesTable) {
  support::TempDir dir;
  const std::string file = dir / "image";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const Image image = c.make();
    support::writeFile(file, std::string(image.bytes.begin(), image.bytes.end()));

    std::uint64_t offset = kUntouched;
    std::uint64_t size = kUntouched;
    const bool found = payloadFindInFile(file.c_str(), c.sought.c_str(), &offset, &size);
    ASSERT_EQ(found, c.expectHeader >= 0);
    if (found) {
      EXPECT_EQ(offset, image.sectionField(static_cast<std::size_t>(c.expectHeader), elf::kOffset));
      EXPECT_EQ(size, image.sectionField(static_cast<std::size_t>(c.expectHeader), elf::kSize));
    } else {
      EXPECT_EQ(offset, kUntouched);
      EXPECT_EQ(size, kUntouched);
    }

    // Either out-parameter may be null; the answer stays the same.
    std::uint64_t only = kUntouched;
    EXPECT_EQ(payloadFindInFile(file.c_str(), c.sought.c_str(), nullptr, nullptr), found);
    EXPECT_EQ(payloadFindInFile(file.c_str(), c.sought.c_str(), &only, nullptr), found);
    EXPECT_EQ(only, found ? offset : kUntouched);
    only = kUntouched;
    EXPECT_EQ(payloadFindInFile(file.c_str(), c.sought.c_str(), nullptr, &only), found);
    EXPECT_EQ(only, found ? size : kUntouched);
  }
}

TEST(PayloadFind, MissingFileIsNotFound) {
  std::uint64_t offset = kUntouched;
  EXPECT_FALSE(payloadFindInFile("/nonexistent/korvel", ".payload", &offset, nullptr));
  EXPECT_EQ(offset, kUntouched);
}

TEST(PayloadFind, SearchesTheRunningExecutable) {
  // The test program has a .text section but was built without a payload.
  std::uint64_t size = 0;
  EXPECT_TRUE(payloadFind(".text", nullptr, &size));
  EXPECT_GT(size, 0u);
  EXPECT_FALSE(payloadFind(".payload", nullptr, nullptr));
}

TEST(PayloadFind, LeavesNoDescriptorOpen) {
  support::TempDir dir;
  const std::string file = dir / "image";
  const Image image = elf::build({payload()});
  support::writeFile(file, std::string(image.bytes.begin(), image.bytes.end()));
  const auto before = support::entries("/proc/self/fd").size();
  for (int i = 0; i < 50; ++i) {
    payloadFindInFile(file.c_str(), ".payload", nullptr, nullptr);
    payloadFindInFile(file.c_str(), ".absent", nullptr, nullptr);
  }
  EXPECT_EQ(support::entries("/proc/self/fd").size(), before);
}

}  // namespace
