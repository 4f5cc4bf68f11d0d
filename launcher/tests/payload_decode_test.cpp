// The block index of a bzip2 stream and the decoding of its blocks on
// several threads, on streams made by libbzip2's own compressor.
#include "korvel/payload_decode.hpp"
#include "korvel/payload_index.hpp"

#include "test_support.hpp"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <sched.h>
#include <signal.h>
#include <unistd.h>

namespace {

using namespace korvel;

// Where the stream starts in the payload, as a header before it would put it.
constexpr std::uint64_t kHeaderSize = 37;

// Text and random bytes by turns, so that blocks compress to lengths that
// are no multiple of 8 bits, and end at every bit position.
std::string mixed(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes;
  bytes.reserve(size);
  while (bytes.size() < size) {
    const std::size_t run = 1000 + random() % 20000;
    if (random() % 2 == 0) {
      for (std::size_t i = 0; i < run; ++i) {
        bytes.push_back(static_cast<char>(random() & 0xFF));
      }
    } else {
      for (std::size_t i = 0; i < run / 8; ++i) {
        bytes += "line " + std::to_string(random() % 1000) + "\n";
      }
    }
  }
  bytes.resize(size);
  return bytes;
}

std::string compress(const std::string& data, int level) {
  std::string out(data.size() + data.size() / 100 + 1024, '\0');
  auto size = static_cast<unsigned>(out.size());
  if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()), static_cast<unsigned>(data.size()),
                               level, 0, 30) != BZ_OK) {
    throw std::runtime_error("libbzip2 cannot compress the fixture");
  }
  out.resize(size);
  return out;
}

const unsigned char* bytesOf(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// The payload as the decoder reads it: a header, then the stream.
struct Payload {
  std::string data;
  std::string bytes;

  explicit Payload(std::string original, int level)
      : data(std::move(original)), bytes(std::string(kHeaderSize, '#') + compress(data, level)) {}

  std::string stream() const { return bytes.substr(kHeaderSize); }

  PayloadReader reader() const {
    return [this](std::uint64_t offset, std::size_t count, unsigned char* out) {
      if (offset > bytes.size() || count > bytes.size() - offset) {
        return false;
      }
      std::memcpy(out, bytes.data() + offset, count);
      return true;
    };
  }

  PayloadIndex index() const {
    const std::string s = stream();
    std::string why;
    const auto built = indexBuild(bytesOf(s), s.size(), kHeaderSize, 4, why);
    if (!built) {
      throw std::runtime_error("no index: " + why);
    }
    return *built;
  }
};

// Decodes along `index`; the output, and the result in `result`.
std::string decode(const Payload& payload, const PayloadIndex& index, unsigned workers, DecodeResult& result) {
  std::string out;
  char level = 0;
  if (!indexMatches(index, payload.reader(), level)) {
    throw std::runtime_error("the index does not match");
  }
  result = decodeBlocks(index, level, payload.reader(), workers, [&out](const char* data, std::size_t size) {
    out.append(data, size);
    return true;
  });
  return out;
}

struct ShapeCase {
  const char* what;
  std::size_t size;
  int level;
  bool repetitive;
  std::size_t blocks;  // at least
};

void PrintTo(const ShapeCase& c, std::ostream* out) { *out << c.what; }

std::string rowName(const ::testing::TestParamInfo<ShapeCase>& row) { return support::testName(row.param.what); }

class StreamShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(StreamShape, DecodesOnAnyNumberOfThreadsToTheOriginal) {
  const ShapeCase& c = GetParam();
  const Payload payload(c.repetitive ? std::string(c.size, 'z') : mixed(c.size, 7), c.level);
  const PayloadIndex index = payload.index();
  EXPECT_GE(index.blocks.size(), c.blocks);
  EXPECT_EQ(index.streamOffset, kHeaderSize);
  EXPECT_EQ(index.streamSize, payload.stream().size());

  const std::string encoded = indexEncode(index);
  const auto decoded = indexDecode(encoded.data(), encoded.size());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(indexEncode(*decoded), encoded);

  for (const unsigned workers : {1U, 3U, 16U}) {
    SCOPED_TRACE(workers);
    DecodeResult result;
    const std::string out = decode(payload, *decoded, workers, result);
    EXPECT_TRUE(result);
    EXPECT_EQ(result.wrote, c.size != 0);
    EXPECT_TRUE(out == payload.data) << "output of " << out.size() << " bytes, expected " << payload.data.size();
  }
}

const ShapeCase kShapes[] = {
    {"an empty archive", 0, 9, false, 0},
    {"one block", 60000, 9, false, 1},
    {"many blocks", 1500000, 1, false, 14},
    // Runs that bzip2 codes in a few bytes: each block's output is many
    // times the share a block not next in line may hold.
    {"blocks of long runs", 12000000, 1, true, 2},
};

INSTANTIATE_TEST_SUITE_P(Shapes, StreamShape, ::testing::ValuesIn(kShapes), rowName);

TEST(BlockIndex, FindsBlocksStartingAtEveryBitPositionModuloEight) {
  std::set<std::uint64_t> positions;
  for (unsigned seed = 1; seed <= 3; ++seed) {
    const Payload payload(mixed(900000, seed), 1);
    const PayloadIndex index = payload.index();
    for (const IndexBlock& block : index.blocks) {
      positions.insert(block.bit % 8);
    }
    DecodeResult result;
    EXPECT_TRUE(decode(payload, index, 4, result) == payload.data);
    EXPECT_TRUE(result);
  }
  EXPECT_EQ(positions.size(), 8U) << "the fixtures no longer place a block at every bit position";
}

TEST(BlockIndex, IsRefusedWhenItDoesNotDescribeTheStream) {
  const Payload payload(mixed(700000, 3), 1);
  const PayloadIndex good = payload.index();
  ASSERT_GE(good.blocks.size(), 4U);
  const Payload other(mixed(700000, 4), 1);

  struct Case {
    const char* what;
    std::function<void(PayloadIndex&)> change;
  };
  const Case cases[] = {
      {"a block one bit off", [](PayloadIndex& i) { i.blocks[2].bit += 1; }},
      {"a block's CRC changed", [](PayloadIndex& i) { i.blocks[1].crc ^= 1; }},
      {"a block left out", [](PayloadIndex& i) { i.blocks.erase(i.blocks.begin() + 2); }},
      {"the combined CRC changed", [](PayloadIndex& i) { i.combinedCrc ^= 0x80000000U; }},
      {"another stream's index", [&other](PayloadIndex& i) { i = other.index(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PayloadIndex wrong = good;
    c.change(wrong);
    const std::string encoded = indexEncode(wrong);
    const auto decoded = indexDecode(encoded.data(), encoded.size());
    char level = 0;
    EXPECT_FALSE(decoded && indexMatches(*decoded, payload.reader(), level));
  }

  // Bytes of the section itself damaged, cut or of another format.
  const std::string encoded = indexEncode(good);
  std::string flipped = encoded;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 4);
  for (const std::string& bytes : {flipped, encoded.substr(0, encoded.size() - 1), std::string("KVBZIDX2") +
                                                                                       encoded.substr(8)}) {
    EXPECT_FALSE(indexDecode(bytes.data(), bytes.size()));
  }
}

TEST(BlockIndex, IsNotBuiltFromAStreamThatIsDamagedOrCut) {
  const Payload payload(mixed(500000, 5), 1);
  const std::string stream = payload.stream();
  std::string damaged = stream;
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x10);
  for (const std::string& bytes : {damaged, stream.substr(0, stream.size() - 3), std::string("BZh9")}) {
    std::string why;
    EXPECT_FALSE(indexBuild(bytesOf(bytes), bytes.size(), 0, 2, why));
    EXPECT_FALSE(why.empty());
  }
}

TEST(DecodeBlocks, ADamagedBlockIsAFailureThatNamesIt) {
  Payload payload(mixed(900000, 6), 1);
  const PayloadIndex index = payload.index();
  ASSERT_GE(index.blocks.size(), 5U);
  // Inside block 3's coded data, past its magic and CRC, which still match.
  const std::uint64_t at = kHeaderSize + (index.blocks[3].bit + index.blockEnd(3)) / 16;
  payload.bytes[at] = static_cast<char>(payload.bytes[at] ^ 0x21);
  for (const unsigned workers : {1U, 4U}) {
    SCOPED_TRACE(workers);
    DecodeResult result;
    const std::string out = decode(payload, index, workers, result);
    EXPECT_EQ(result.error, DecodeError::kDamaged);
    EXPECT_EQ(result.block, 3U);
    EXPECT_LT(out.size(), payload.data.size());
  }
}

TEST(DecodeBlocks, StopsWhenTheConsumerRefusesMore) {
  const Payload payload(mixed(900000, 8), 1);
  const PayloadIndex index = payload.index();
  char level = 0;
  ASSERT_TRUE(indexMatches(index, payload.reader(), level));
  std::size_t calls = 0;
  const DecodeResult result =
      decodeBlocks(index, level, payload.reader(), 4, [&calls](const char*, std::size_t) { return ++calls < 2; });
  EXPECT_EQ(result.error, DecodeError::kStopped);
  EXPECT_TRUE(result.wrote);
  EXPECT_EQ(calls, 2U);
}

TEST(DecodeBlocks, ItsThreadsLeaveEverySignalToTheCallingThread) {
  const Payload payload(mixed(900000, 9), 1);
  const PayloadIndex index = payload.index();
  char level = 0;
  ASSERT_TRUE(indexMatches(index, payload.reader(), level));
  sigset_t user;
  sigemptyset(&user);
  sigaddset(&user, SIGUSR1);
  sigset_t saved;
  // The threads start while SIGUSR1 is open; the calling thread then holds
  // it back and sends it to the process: a thread that did not block it
  // would take it and end the test program.
  bool sent = false;
  const DecodeResult result = decodeBlocks(index, level, payload.reader(), 4, [&](const char*, std::size_t) {
    if (!sent) {
      sent = pthread_sigmask(SIG_BLOCK, &user, &saved) == 0 && ::kill(::getpid(), SIGUSR1) == 0;
    }
    return true;
  });
  EXPECT_TRUE(result);
  EXPECT_TRUE(sent);
  const struct timespec noWait {};
  EXPECT_EQ(::sigtimedwait(&user, nullptr, &noWait), SIGUSR1);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

TEST(UsableCores, QuotasAsTheCgroupFilesWriteThem) {
  EXPECT_EQ(cpuMaxCores("max 100000\n"), std::nullopt);
  EXPECT_EQ(cpuMaxCores("200000 100000\n"), 2U);
  EXPECT_EQ(cpuMaxCores("150000 100000"), 2U);
  EXPECT_EQ(cpuMaxCores("50000 100000"), 1U);
  EXPECT_EQ(cpuMaxCores(""), std::nullopt);
  EXPECT_EQ(cpuMaxCores("100000 0"), std::nullopt);
  EXPECT_EQ(cfsQuotaCores("-1", "100000"), std::nullopt);
  EXPECT_EQ(cfsQuotaCores("300000", "100000"), 3U);
  EXPECT_EQ(cfsQuotaCores("", ""), std::nullopt);

  const std::string v2 = "0::/user.slice/user-1000.slice/session-2.scope\n";
  const std::string v1 = "12:pids:/user.slice\n4:cpu,cpuacct:/limited\n1:name=systemd:/x\n";
  EXPECT_EQ(cgroupOf(v2, ""), "/user.slice/user-1000.slice/session-2.scope");
  EXPECT_EQ(cgroupOf(v2, "cpu"), std::nullopt);
  EXPECT_EQ(cgroupOf(v1, "cpu"), "/limited");
  EXPECT_EQ(cgroupOf(v1, ""), std::nullopt);
  EXPECT_EQ(cgroupOf(v1, "cpuset"), std::nullopt);

  // The affinity counts, as taskset sets it.
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(usableCores(), 1U);
  sched_setaffinity(0, sizeof saved, &saved);
  EXPECT_GE(usableCores(), 1U);
}

}  // namespace
