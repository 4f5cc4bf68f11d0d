#include "korvel/payload_find.hpp"

#include "elf_builder.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <ostream>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace korvel;
using elf::Image;
using elf::Section;

Section payload(std::string content = "payload bytes") { return {".payload", std::move(content)}; }

// Two sections named .payload: header 1 qualifies, header 2 is the one a
// case alters, so "passed over" shows as header 1 being reported.
Image twoPayloads(std::uint32_t type, std::uint64_t flags, std::string content = "second") {
  // The default contents differ in length, 13 bytes in header 1 and 6 in header 2, so the reported
  // size alone tells which header was chosen.
  return elf::build({payload(), {".payload", std::move(content), type, flags}});
}

// Each added letter depends only on its position, so a shorter name is an exact prefix of a longer
// one: longName(63) is the first 63 characters of longName(70). The rows on the name length limit
// rely on this. A length below 8 still gives the whole of ".payload".
std::string longName(std::size_t length) {
  std::string name = ".payload";
  while (name.size() < length) {
    name += static_cast<char>('a' + name.size() % 26);
  }
  return name;
}

// A file whose section-name table is its last part, so the names end the file.
Image namesAtTheEnd(const std::vector<Section>& sections) {
  Image image = elf::build(sections);
  const std::size_t strings = image.stringTableIndex();
  const Elf64_Shdr table = image.section(strings);
  const auto begin = image.bytes.begin() + static_cast<std::ptrdiff_t>(table.sh_offset);
  // The names are copied out first, because inserting a vector's own range into itself is not
  // allowed and growth would invalidate the iterators.
  const elf::Bytes copy(begin, begin + static_cast<std::ptrdiff_t>(table.sh_size));
  // Taken before the insert, while the size is still the offset at which the copy will start.
  const std::size_t at = image.bytes.size();
  image.bytes.insert(image.bytes.end(), copy.begin(), copy.end());
  // Only the offset changes. The old names stay where they were, so the other parts of the file
  // keep their places.
  image.editSection(strings, [at](Elf64_Shdr& s) { s.sh_offset = at; });
  return image;
}

// The image comes in by value, so the edit touches a private copy and the call can be used as an
// expression inside a table row.
template <typename Change>
Image withHeader(Image image, Change change) {
  image.editHeader(change);
  return image;
}

template <typename Change>
Image withSection(Image image, std::size_t index, Change change) {
  image.editSection(index, change);
  return image;
}

// The image is made by a function, so building waits until the test runs and happens under that
// row's trace message. Rows that expect a header leave out the error and get kNone.
struct Case {
  const char* what;
  std::function<Image()> make;
  std::string sought;
  int expectHeader;  // header whose offset and size are reported; -1: not found
  FindError why = FindError::kNone;
};

// Flag bits are written as 1u because a signed 1 << 31 would be negative and, widened to 64 bits,
// would also set bits 32 to 63, which other rows show to be ignored.
const std::vector<Case> kCases = {
    {"a lone qualifying section", [] { return elf::build({payload()}); }, ".payload", 1},
    {"another name only", [] { return elf::build({{".text", "code"}}); }, ".payload", -1, FindError::kNoSection},
    {"the later of two qualifying sections", [] { return twoPayloads(SHT_PROGBITS, 0); }, ".payload", 2},
    {"type NOBITS passed over", [] { return twoPayloads(SHT_NOBITS, 0); }, ".payload", 1},
    {"type 0 passed over", [] { return twoPayloads(SHT_NULL, 0); }, ".payload", 1},
    {"size 0 passed over", [] { return twoPayloads(SHT_PROGBITS, 0, ""); }, ".payload", 1},
    {"flag bit 28 passed over", [] { return twoPayloads(SHT_PROGBITS, 1u << 28); }, ".payload", 1},
    {"flag bit 29 passed over", [] { return twoPayloads(SHT_PROGBITS, 1u << 29); }, ".payload", 1},
    {"flag bit 30 passed over", [] { return twoPayloads(SHT_PROGBITS, 1u << 30); }, ".payload", 1},
    {"flag bit 31 passed over", [] { return twoPayloads(SHT_PROGBITS, 1u << 31); }, ".payload", 1},
    {"SHF_ALLOC and SHF_WRITE ignored", [] { return twoPayloads(SHT_PROGBITS, SHF_ALLOC | SHF_WRITE); }, ".payload",
     2},
    {"flag bit 27 ignored", [] { return twoPayloads(SHT_PROGBITS, 1u << 27); }, ".payload", 2},
    {"flag bits 32 to 63 ignored", [] { return twoPayloads(SHT_PROGBITS, ~0ull << 32); }, ".payload", 2},
    {"only payload is NOBITS", [] { return elf::build({{".payload", "x", SHT_NOBITS, 0}}); }, ".payload", -1,
     FindError::kNoSection},
    {"63-character name found", [] { return elf::build({{longName(63), "x"}}); }, longName(63), 1},
    {"64-character name sought never found", [] { return elf::build({{longName(64), "x"}}); }, longName(64), -1,
     FindError::kNoSection},
    {"70-character stored name found by its first 63", [] { return elf::build({{longName(70), "x"}}); },
     longName(63), 1},
    {"prefix of a stored name not found", [] { return elf::build({payload()}); }, ".pay", -1,
     FindError::kNoSection},
    // A download's names may end the file: each is read up to the table's end.
    {"names that end the file are found", [] { return namesAtTheEnd({{".text", "t"}, payload()}); }, ".payload", 2},
    {"a lower section is found past a higher one whose name ends the file",
     [] { return namesAtTheEnd({payload(), {".other", "o"}}); }, ".payload", 1},
    {"a name outside its table passes that header over",
     [] { return withSection(twoPayloads(SHT_PROGBITS, 0), 2, [](Elf64_Shdr& s) { s.sh_name = 0xFFFFFFFFu; }); },
     ".payload", 1},
    {"a name table cut short by the end of the file",
     [] {
       // The name table has to be last here, so that the 12 bytes removed come from the names and
       // the section headers stay whole.
       Image image = namesAtTheEnd({payload()});
       image.bytes.resize(image.bytes.size() - 12);
       return image;
     },
     ".payload", -1, FindError::kTruncated},
    {"name base near 2^64 does not wrap",
     [] {
       // The base becomes 2^64 - 9, so adding a name offset of 9 would wrap to 0 and read from the
       // start of the file.
       Image image = elf::build({payload()});
       return withSection(image, image.stringTableIndex(),
                          [](Elf64_Shdr& s) { s.sh_offset = std::numeric_limits<std::uint64_t>::max() - 8; });
     },
     ".payload", -1, FindError::kTruncated},
    {"e_shoff near 2^64 does not wrap",
     [] { return withHeader(elf::build({payload()}), [](Elf64_Ehdr& h) { h.e_shoff = ~std::uint64_t{0} - 63; }); },
     ".payload", -1, FindError::kBadHeaders},
    {"e_shoff beyond off_t",
     [] { return withHeader(elf::build({payload()}), [](Elf64_Ehdr& h) { h.e_shoff = std::uint64_t{1} << 63; }); },
     ".payload", -1, FindError::kTruncated},
    {"highest header beyond the end stops the search",
     [] { return withHeader(elf::build({payload()}), [](Elf64_Ehdr& h) { ++h.e_shnum; }); }, ".payload", -1,
     FindError::kTruncated},
    {"highest header cut short stops the search",
     [] {
       // One missing byte is enough: the payload's own header is still complete, yet the search
       // must report truncation rather than settle for what it can read.
       Image image = elf::build({payload()});
       image.bytes.resize(image.bytes.size() - 1);
       return image;
     },
     ".payload", -1, FindError::kTruncated},
    {"download cut inside the section contents",
     [] {
       // The contents alone are 5000 bytes, so a file of 2000 ends within them and whatever was
       // stored after them is gone.
       Image image = elf::build({payload(support::pattern(5000))});
       image.bytes.resize(2000);
       return image;
     },
     ".payload", -1, FindError::kTruncated},
    {"string table index beyond the table",
     [] { return withHeader(elf::build({payload()}), [](Elf64_Ehdr& h) { h.e_shstrndx = 500; }); }, ".payload", -1,
     FindError::kTruncated},
    {"e_shnum 0", [] { return withHeader(elf::build({payload()}), [](Elf64_Ehdr& h) { h.e_shnum = 0; }); },
     ".payload", -1, FindError::kNoSection},
    {"e_shentsize 56", [] { return withHeader(elf::build({payload()}), [](Elf64_Ehdr& h) { h.e_shentsize = 56; }); },
     ".payload", -1, FindError::kBadHeaders},
    {"ELFCLASS32",
     [] { return withHeader(elf::build({payload()}), [](Elf64_Ehdr& h) { h.e_ident[EI_CLASS] = ELFCLASS32; }); },
     ".payload", -1, FindError::kNotElf64},
    {"class 0", [] { return withHeader(elf::build({payload()}), [](Elf64_Ehdr& h) { h.e_ident[EI_CLASS] = 0; }); },
     ".payload", -1, FindError::kNotElf64},
    {"class 3", [] { return withHeader(elf::build({payload()}), [](Elf64_Ehdr& h) { h.e_ident[EI_CLASS] = 3; }); },
     ".payload", -1, FindError::kNotElf64},
    {"bad magic", [] { return withHeader(elf::build({payload()}), [](Elf64_Ehdr& h) { h.e_ident[EI_MAG3] = 'G'; }); },
     ".payload", -1, FindError::kNotElf64},
    {"big-endian mark not examined",
     [] { return withHeader(elf::build({payload()}), [](Elf64_Ehdr& h) { h.e_ident[EI_DATA] = ELFDATA2MSB; }); },
     ".payload", 1},
    {"15 bytes", [] { return Image{elf::Bytes{0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}}; }, ".payload",
     -1, FindError::kTruncated},
    {"identification only, no file header",
     [] { return Image{elf::Bytes{0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}; },
     ".payload", -1, FindError::kTruncated},
    {"empty file", [] { return Image{}; }, ".payload", -1, FindError::kTruncated},
};

// GoogleTest shows a failing row by its description.
void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

class PayloadFindTable : public ::testing::TestWithParam<Case> {};

TEST_P(PayloadFindTable, ReportsTheSectionOrWhyNot) {
  const Case& c = GetParam();
  support::TempDir dir;
  const std::string file = dir / "image";
  const Image image = c.make();
  support::writeFile(file, std::string(image.bytes.begin(), image.bytes.end()));

  const FindResult result = payloadLocate(file.c_str(), c.sought.c_str());
  EXPECT_EQ(result.error, c.why);
  const bool found = static_cast<bool>(result);
  EXPECT_EQ(found, c.expectHeader >= 0);
  if (found && c.expectHeader >= 0) {
    const Elf64_Shdr expected = image.section(static_cast<std::size_t>(c.expectHeader));
    EXPECT_EQ(result.offset, expected.sh_offset);
    EXPECT_EQ(result.size, expected.sh_size);
  } else {
    EXPECT_EQ(result.offset, 0u);
    EXPECT_EQ(result.size, 0u);
  }

  // The search over an open descriptor, which the digest's reading uses,
  // gives the same answer.
  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const FindResult overDescriptor = payloadLocateInDescriptor(fd, c.sought.c_str());
  ::close(fd);
  EXPECT_EQ(overDescriptor.error, result.error);
  EXPECT_EQ(overDescriptor.systemError, result.systemError);
  EXPECT_EQ(overDescriptor.offset, result.offset);
  EXPECT_EQ(overDescriptor.size, result.size);
}

INSTANTIATE_TEST_SUITE_P(Sections, PayloadFindTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& row) { return support::testName(row.param.what); });

TEST(PayloadFind, UnreadableFileSaysSo) {
  support::TempDir dir;
  struct Case {
    std::string file;
    int error;
  };
  const Case cases[] = {{"/nonexistent/korvel", ENOENT}, {dir.path(), EISDIR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const FindResult result = payloadLocate(c.file.c_str(), ".payload");
    EXPECT_EQ(result.error, FindError::kUnreadable);
    EXPECT_EQ(result.systemError, c.error);
    EXPECT_FALSE(result);
    EXPECT_EQ(result.offset, 0u);
  }
}

TEST(PayloadFind, SearchesTheRunningExecutable) {
  // The test program has a .text section but was built without a payload.
  const FindResult text = payloadLocate(kOwnExecutable, ".text");
  EXPECT_TRUE(text);
  EXPECT_GT(text.size, 0u);
  EXPECT_EQ(payloadLocate(kOwnExecutable, ".payload").error, FindError::kNoSection);
}

TEST(PayloadFind, LeavesNoDescriptorOpen) {
  support::TempDir dir;
  const std::string file = dir / "image";
  const Image image = elf::build({payload()});
  support::writeFile(file, std::string(image.bytes.begin(), image.bytes.end()));
  const auto before = support::entries("/proc/self/fd").size();
  for (int i = 0; i < 50; ++i) {
    payloadLocate(file.c_str(), ".payload");
    payloadLocate(file.c_str(), ".absent");
  }
  EXPECT_EQ(support::entries("/proc/self/fd").size(), before);
}

}  // namespace
