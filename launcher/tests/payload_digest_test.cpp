// The payload's digest: read from its own section, and checked as the payload
// is copied out.
#include "korvel/payload_digest.hpp"
#include "korvel/payload_extract.hpp"
#include "korvel/payload_find.hpp"

#include "elf_builder.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace korvel;
using elf::Section;
using support::digestOf;

namespace fs = boost::filesystem;

std::string asText(const Sha256Digest& digest) { return std::string(digest.begin(), digest.end()); }

std::string hex(const Sha256Digest& digest) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : digest) {
    text += digits[byte >> 4];
    text += digits[byte & 0xF];
  }
  return text;
}

TEST(Sha256, GivesTheStandardDigestHoweverTheBytesAreFed) {
  // FIPS 180-2's examples.
  EXPECT_EQ(hex(digestOf("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(digestOf("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string bytes = support::pattern(3 * kPayloadChunkSize + 7);
  Sha256 chunked;
  for (std::size_t at = 0; at < bytes.size(); at += 1000) {
    chunked.update(bytes.data() + at, std::min<std::size_t>(1000, bytes.size() - at));
  }
  EXPECT_EQ(chunked.finish(), digestOf(bytes));
}

class PayloadDigest : public ::testing::Test {
 protected:
  support::TempDir dir_;
  support::TempDir temp_;
  support::ScopedEnv tmpdir_{"TMPDIR", temp_.path()};
  std::string file_ = dir_ / "package";
  // More chunks than the copy has buffers, so that each buffer is used again.
  std::string payload_ = support::pattern((kPayloadCopySlots + 2) * kPayloadChunkSize + 5);
  Sha256Digest digest_ = digestOf(payload_);

  // A package file whose payload is `payload` and whose digest section holds
  // `digest`; returns the payload's offset.
  std::uint64_t write(const std::vector<Section>& sections) {
    const elf::Image image = elf::build(sections);
    support::writeFile(file_, std::string(image.bytes.begin(), image.bytes.end()));
    const FindResult payload = payloadLocate(file_.c_str(), ".payload");
    EXPECT_TRUE(payload);
    return payload.offset;
  }
};

TEST_F(PayloadDigest, IsReadFromItsOwnSection) {
  write({{kPayloadDigestSection, asText(digest_)}, {".payload", payload_}});
  const DigestResult read = payloadDigestRead(file_.c_str());
  ASSERT_TRUE(read);
  EXPECT_EQ(read.digest, digest_);
}

TEST_F(PayloadDigest, AMissingOrMisshapenSectionIsNoDigest) {
  struct Case {
    const char* what;
    std::vector<Section> sections;
  };
  const std::string good = asText(digest_);
  const Case cases[] = {
      {"no digest section", {{".payload", payload_}}},
      {"31 bytes", {{kPayloadDigestSection, good.substr(1)}, {".payload", payload_}}},
      {"33 bytes", {{kPayloadDigestSection, good + "x"}, {".payload", payload_}}},
      {"not PROGBITS", {{kPayloadDigestSection, good, SHT_NOBITS, 0}, {".payload", payload_}}},
      {"a name that only begins like it", {{".payload.sha2", good}, {".payload", payload_}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(c.sections);
    EXPECT_EQ(payloadDigestRead(file_.c_str()).error, DigestError::kMissing);
  }
  const DigestResult unreadable = payloadDigestRead((dir_ / "missing").c_str());
  EXPECT_EQ(unreadable.error, DigestError::kUnreadable);
  EXPECT_EQ(unreadable.systemError, ENOENT);
}

TEST_F(PayloadDigest, ADigestThatLiesPastTheEndIsNoDigest) {
  elf::Image image = elf::build({{kPayloadDigestSection, asText(digest_)}, {".payload", payload_}});
  image.editSection(1, [&](Elf64_Shdr& s) { s.sh_offset = image.bytes.size() - 10; });
  support::writeFile(file_, std::string(image.bytes.begin(), image.bytes.end()));
  EXPECT_EQ(payloadDigestRead(file_.c_str()).error, DigestError::kMissing);
  image.editSection(1, [&](Elf64_Shdr& s) { s.sh_offset = std::uint64_t{1} << 63; });
  support::writeFile(file_, std::string(image.bytes.begin(), image.bytes.end()));
  EXPECT_EQ(payloadDigestRead(file_.c_str()).error, DigestError::kMissing);
}

// A payload file is handed out only when every byte copied matches the
// digest; one damaged byte anywhere, the first, one in a later chunk, one in
// a buffer used again or the last, is a damaged payload and leaves no file.
TEST_F(PayloadDigest, ExtractionHandsOutOnlyAPayloadThatMatches) {
  struct Case {
    const char* what;
    std::size_t damaged;  // the byte changed; npos: none
  };
  const Case cases[] = {
      {"intact", std::string::npos},
      {"first byte", 0},
      {"a byte in the second chunk", kPayloadChunkSize + 3},
      {"a byte in a buffer used again", (kPayloadCopySlots + 1) * kPayloadChunkSize + 3},
      {"last byte", (kPayloadCopySlots + 2) * kPayloadChunkSize + 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = payload_;
    if (c.damaged != std::string::npos) {
      bytes[c.damaged] = static_cast<char>(bytes[c.damaged] ^ 0x20);
    }
    const std::uint64_t offset = write({{kPayloadDigestSection, asText(digest_)}, {".payload", bytes}});
    const ExtractResult result = payloadExtract(file_.c_str(), offset, bytes.size(), payloadRandomName, digest_);
    if (c.damaged == std::string::npos) {
      ASSERT_TRUE(result);
      EXPECT_EQ(support::readFile(result.path), payload_);
      fs::remove(result.path);
    } else {
      EXPECT_EQ(result.error, ExtractError::kDamaged);
      EXPECT_TRUE(result.path.empty());
    }
    EXPECT_TRUE(support::entries(temp_.path()).empty());
  }
}

}  // namespace
