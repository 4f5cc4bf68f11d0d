#include "korvel/payload_index.hpp"

#include "korvel/payload_digest.hpp"

#include <bzlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <thread>

namespace korvel {
namespace {

constexpr char kIndexMagic[8] = {'K', 'V', 'B', 'Z', 'I', 'D', 'X', '1'};
// Magic, stream offset, stream size, end bit, combined CRC, block count.
constexpr std::size_t kFixedBytes = 8 + 8 + 8 + 8 + 4 + 4;
constexpr std::size_t kBlockBytes = 8 + 4;
constexpr std::uint64_t kMask48 = (std::uint64_t{1} << 48) - 1;
// The smallest stream: a header, an end marker and its CRC.
constexpr std::uint64_t kEmptyStreamBytes = 14;
// Marks are read as whole bytes around them: 80 bits from any bit position.
constexpr std::size_t kMarkBytes = 11;

void putLe(std::string& out, std::uint64_t value, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
}

std::uint64_t getLe(const unsigned char* in, unsigned bytes) {
  std::uint64_t value = 0;
  for (unsigned i = bytes; i-- > 0;) {
    value = (value << 8) | in[i];
  }
  return value;
}

// `count` (at most 64) bits from bit `bit` of `bytes`, most significant
// first as bzip2 writes them; bits past `size` read as 0.
std::uint64_t bitsAt(const unsigned char* bytes, std::size_t size, std::uint64_t bit, unsigned count) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < count; ++i) {
    const std::uint64_t at = bit + i;
    const std::uint64_t byte = at / 8;
    const unsigned set = byte < size ? (bytes[byte] >> (7 - at % 8)) & 1U : 0U;
    value = (value << 1) | set;
  }
  return value;
}

// Appends bits to a byte vector, most significant first.
class BitWriter {
 public:
  explicit BitWriter(std::vector<unsigned char>& out) : out_(out) {}
  void put(std::uint64_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) {
      if (used_ == 0) {
        out_.push_back(0);
      }
      if ((value >> i) & 1U) {
        out_.back() = static_cast<unsigned char>(out_.back() | (0x80U >> used_));
      }
      used_ = (used_ + 1) % 8;
    }
  }
  void startAt(unsigned used) { used_ = used; }

 private:
  std::vector<unsigned char>& out_;
  unsigned used_ = 0;
};

bool isLevel(unsigned char digit) { return digit >= '1' && digit <= '9'; }

bool streamHeaderIsSound(const unsigned char* header) {
  return header[0] == 'B' && header[1] == 'Z' && header[2] == 'h' && isLevel(header[3]);
}

// Whether the end marker at `endBit` is the last thing of a stream of `size`
// bytes, before its padding.
bool endsStream(std::uint64_t endBit, std::uint64_t size) {
  return size <= std::numeric_limits<std::uint64_t>::max() / 8 && endBit <= size * 8 - kMarkBits &&
         (endBit + kMarkBits + 7) / 8 == size;
}

// Whether the bits [start, end) of `stream` decode as one block.
bool blockDecodes(const unsigned char* stream, std::size_t size, std::uint64_t start, std::uint64_t end, char level) {
  const auto crc = static_cast<std::uint32_t>(bitsAt(stream, size, start + 48, 32));
  const std::vector<unsigned char> one =
      oneBlockStream(stream + start / 8, static_cast<unsigned>(start % 8), end - start, level, crc);
  const OutputSink discard = [](const char*, std::size_t) { return true; };
  return decodeStream(one.data(), one.size(), std::size_t{1} << 20, discard) == StreamStatus::kOk;
}

// Where the block magic appears in the bits [from, to) of `stream`, in order.
std::vector<std::uint64_t> blockMagicPlaces(const unsigned char* stream, std::size_t size, std::uint64_t from,
                                            std::uint64_t to) {
  std::vector<std::uint64_t> places;
  std::uint64_t window = 0;
  for (std::size_t i = 0; i < size; ++i) {
    window = (window << 8) | stream[i];
    if (i < 5) {
      continue;
    }
    // The window ends at bit 8 * (i + 1); a magic ending `shift` bits before
    // that starts at 8 * (i + 1) - 48 - shift.
    for (unsigned shift = 8; shift-- > 0;) {
      if (((window >> shift) & kMask48) != kBlockMagic) {
        continue;
      }
      const std::uint64_t at = 8 * (std::uint64_t{i} + 1) - 48 - shift;
      if (at >= from && at < to) {
        places.push_back(at);
      }
    }
  }
  return places;
}

}  // namespace

std::uint32_t combinedCrcOf(const std::vector<IndexBlock>& blocks) {
  std::uint32_t combined = 0;
  for (const IndexBlock& block : blocks) {
    combined = ((combined << 1) | (combined >> 31)) ^ block.crc;
  }
  return combined;
}

std::uint64_t maximumBlockBytes(char level) {
  // A block holds at most level * 100000 bytes before its transforms, and
  // no code bzip2 writes is longer than 20 bits a symbol, with tables and
  // selectors on top.
  const auto digit = static_cast<std::uint64_t>(level - '0');
  return digit * 100000 * 20 / 8 + 65536;
}

std::string indexEncode(const PayloadIndex& index) {
  std::string out(kIndexMagic, sizeof kIndexMagic);
  putLe(out, index.streamOffset, 8);
  putLe(out, index.streamSize, 8);
  putLe(out, index.endBit, 8);
  putLe(out, index.combinedCrc, 4);
  putLe(out, index.blocks.size(), 4);
  for (const IndexBlock& block : index.blocks) {
    putLe(out, block.bit, 8);
    putLe(out, block.crc, 4);
  }
  Sha256 hash;
  hash.update(out.data(), out.size());
  const Sha256Digest digest = hash.finish();
  out.append(digest.begin(), digest.end());
  return out;
}

std::optional<PayloadIndex> indexDecode(const void* bytes, std::size_t size) {
  const auto* in = static_cast<const unsigned char*>(bytes);
  const std::size_t digestSize = Sha256Digest().size();
  if (size < kFixedBytes + digestSize || std::memcmp(in, kIndexMagic, sizeof kIndexMagic) != 0) {
    return std::nullopt;
  }
  const std::size_t body = size - digestSize;
  Sha256 hash;
  hash.update(in, body);
  const Sha256Digest digest = hash.finish();
  if (std::memcmp(digest.data(), in + body, digestSize) != 0) {
    return std::nullopt;
  }
  PayloadIndex index;
  index.streamOffset = getLe(in + 8, 8);
  index.streamSize = getLe(in + 16, 8);
  index.endBit = getLe(in + 24, 8);
  index.combinedCrc = static_cast<std::uint32_t>(getLe(in + 32, 4));
  const std::uint64_t count = getLe(in + 36, 4);
  if ((body - kFixedBytes) / kBlockBytes != count || (body - kFixedBytes) % kBlockBytes != 0) {
    return std::nullopt;
  }
  std::uint64_t streamEnd = 0;
  if (index.streamSize < kEmptyStreamBytes ||
      __builtin_add_overflow(index.streamOffset, index.streamSize, &streamEnd) ||
      !endsStream(index.endBit, index.streamSize) || index.endBit < kStreamHeaderBits) {
    return std::nullopt;
  }
  const std::uint64_t longest = maximumBlockBytes('9') * 8;
  index.blocks.reserve(count);
  std::uint64_t expected = kStreamHeaderBits;
  for (std::uint64_t i = 0; i < count; ++i) {
    const unsigned char* at = in + kFixedBytes + i * kBlockBytes;
    IndexBlock block;
    block.bit = getLe(at, 8);
    block.crc = static_cast<std::uint32_t>(getLe(at + 8, 4));
    // Blocks tile the stream: the first follows the header, each next one
    // starts where the one before ends.
    if (block.bit != expected && i == 0) {
      return std::nullopt;
    }
    if (block.bit < expected || block.bit >= index.endBit) {
      return std::nullopt;
    }
    index.blocks.push_back(block);
    expected = block.bit + kMarkBits + 1;
  }
  for (std::size_t i = 0; i < index.blocks.size(); ++i) {
    const std::uint64_t length = index.blockEnd(i) - index.blocks[i].bit;
    if (length <= kMarkBits || length > longest) {
      return std::nullopt;
    }
  }
  if (index.blocks.empty() && index.endBit != kStreamHeaderBits) {
    return std::nullopt;
  }
  return index;
}

bool indexMatches(const PayloadIndex& index, const PayloadReader& read, char& level) {
  unsigned char header[4];
  if (!read(index.streamOffset, sizeof header, header) || !streamHeaderIsSound(header)) {
    return false;
  }
  level = static_cast<char>(header[3]);
  // The magic and CRC at `bit`, read from the bytes around it.
  const auto markAt = [&](std::uint64_t bit, std::uint64_t& magic, std::uint32_t& crc) {
    unsigned char bytes[kMarkBytes] = {};
    const std::uint64_t first = bit / 8;
    const std::uint64_t left = index.streamSize - first;
    const std::size_t count = left < kMarkBytes ? static_cast<std::size_t>(left) : kMarkBytes;
    if (!read(index.streamOffset + first, count, bytes)) {
      return false;
    }
    magic = bitsAt(bytes, count, bit % 8, 48);
    crc = static_cast<std::uint32_t>(bitsAt(bytes, count, bit % 8 + 48, 32));
    return true;
  };
  const std::uint64_t longest = maximumBlockBytes(level) * 8;
  std::uint64_t magic = 0;
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < index.blocks.size(); ++i) {
    if (!markAt(index.blocks[i].bit, magic, crc) || magic != kBlockMagic || crc != index.blocks[i].crc ||
        index.blockEnd(i) - index.blocks[i].bit > longest) {
      return false;
    }
  }
  return markAt(index.endBit, magic, crc) && magic == kEndMagic && crc == index.combinedCrc &&
         combinedCrcOf(index.blocks) == index.combinedCrc;
}

std::vector<unsigned char> oneBlockStream(const unsigned char* bytes, unsigned firstBit, std::uint64_t bitCount,
                                          char level, std::uint32_t crc) {
  std::vector<unsigned char> out;
  const auto whole = static_cast<std::size_t>(bitCount / 8);
  out.reserve(whole + 16);
  out.insert(out.end(), {'B', 'Z', 'h', static_cast<unsigned char>(level)});
  out.resize(out.size() + whole);
  unsigned char* to = out.data() + 4;
  // The block's bits, moved to a byte boundary: each output byte takes the
  // low bits of one input byte and the high bits of the next.
  const unsigned shift = firstBit;
  if (shift == 0) {
    std::memcpy(to, bytes, whole);
  } else {
    for (std::size_t i = 0; i < whole; ++i) {
      to[i] = static_cast<unsigned char>(((static_cast<unsigned>(bytes[i]) << shift) |
                                          (static_cast<unsigned>(bytes[i + 1]) >> (8 - shift))) &
                                         0xFF);
    }
  }
  BitWriter bits(out);
  const auto rest = static_cast<unsigned>(bitCount % 8);
  if (rest != 0) {
    bits.put(bitsAt(bytes + whole, 2, shift, rest), rest);
  }
  bits.put(kEndMagic, 48);
  bits.put(crc, 32);
  return out;
}

namespace {

// Runs libbzip2 over one whole stream. `emit(buffer, made)` receives each
// piece written at the start of `buffer`; it may take the buffer, and the
// next piece then gets a fresh one.
template <typename Emit>
StreamStatus decodeWith(const unsigned char* stream, std::size_t size, std::size_t chunk, Emit emit) {
  if (size > std::numeric_limits<unsigned>::max() || chunk > std::numeric_limits<unsigned>::max()) {
    return StreamStatus::kNoMemory;
  }
  bz_stream state{};
  if (BZ2_bzDecompressInit(&state, 0, 0) != BZ_OK) {
    return StreamStatus::kNoMemory;
  }
  struct End {
    bz_stream& state;
    ~End() { BZ2_bzDecompressEnd(&state); }
  } end{state};
  std::unique_ptr<char[]> buffer;
  // libbzip2 takes a pointer to non-const input that it only reads.
  state.next_in = const_cast<char*>(reinterpret_cast<const char*>(stream));
  state.avail_in = static_cast<unsigned>(size);
  for (;;) {
    if (!buffer) {
      buffer.reset(new char[chunk]);
    }
    state.next_out = buffer.get();
    state.avail_out = static_cast<unsigned>(chunk);
    const int status = BZ2_bzDecompress(&state);
    const std::size_t made = chunk - state.avail_out;
    if (made != 0 && !emit(buffer, made)) {
      return StreamStatus::kStopped;
    }
    if (status == BZ_STREAM_END) {
      return state.avail_in == 0 ? StreamStatus::kOk : StreamStatus::kDamaged;
    }
    if (status == BZ_MEM_ERROR) {
      return StreamStatus::kNoMemory;
    }
    if (status != BZ_OK || (made == 0 && state.avail_in == 0)) {
      return StreamStatus::kDamaged;
    }
  }
}

}  // namespace

StreamStatus decodeStream(const unsigned char* stream, std::size_t size, std::size_t chunk, const OutputSink& out) {
  return decodeWith(stream, size, chunk,
                    [&out](const std::unique_ptr<char[]>& buffer, std::size_t made) { return out(buffer.get(), made); });
}

StreamStatus decodeStreamPieces(const unsigned char* stream, std::size_t size, std::size_t chunk,
                                const PieceSink& out) {
  return decodeWith(stream, size, chunk, [&out](std::unique_ptr<char[]>& buffer, std::size_t made) {
    return out(DecodedPiece{std::move(buffer), made});
  });
}

std::optional<PayloadIndex> indexBuild(const unsigned char* stream, std::size_t size, std::uint64_t streamOffset,
                                       unsigned workers, std::string& why) {
  if (size < kEmptyStreamBytes || !streamHeaderIsSound(stream)) {
    why = "no bzip2 stream header";
    return std::nullopt;
  }
  const auto level = static_cast<char>(stream[3]);
  PayloadIndex index;
  index.streamOffset = streamOffset;
  index.streamSize = size;
  // The end marker is the last thing before at most 7 bits of padding.
  bool foundEnd = false;
  for (std::uint64_t bit = size * 8 - kMarkBits; bit + kMarkBits + 8 > size * 8 && bit >= kStreamHeaderBits; --bit) {
    if (bitsAt(stream, size, bit, 48) == kEndMagic) {
      index.endBit = bit;
      foundEnd = true;
      break;
    }
  }
  if (!foundEnd) {
    why = "the stream does not end with the end marker: it is cut off, or more follows it";
    return std::nullopt;
  }
  index.combinedCrc = static_cast<std::uint32_t>(bitsAt(stream, size, index.endBit + 48, 32));

  // Candidates, then proof: the magic may also occur by chance inside a
  // block's coded data, where the range up to it does not decode.
  std::vector<std::uint64_t> places = blockMagicPlaces(stream, size, kStreamHeaderBits, index.endBit);
  if (places.empty() ? index.endBit != kStreamHeaderBits : places.front() != kStreamHeaderBits) {
    why = "no block follows the stream header";
    return std::nullopt;
  }
  places.push_back(index.endBit);
  const std::size_t ranges = places.size() - 1;
  std::vector<char> decodes(ranges, 0);
  std::atomic<std::size_t> next{0};
  const auto prove = [&] {
    for (std::size_t i = next++; i < ranges; i = next++) {
      decodes[i] = blockDecodes(stream, size, places[i], places[i + 1], level) ? 1 : 0;
    }
  };
  {
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < std::max(1U, workers) && i < ranges; ++i) {
      threads.emplace_back(prove);
    }
    prove();
    for (std::thread& thread : threads) {
      thread.join();
    }
  }
  for (std::size_t i = 0; i < ranges;) {
    std::size_t last = i;
    while (!decodes[i]) {
      if (++last == ranges) {
        why = "block at bit " + std::to_string(places[i]) + " is damaged";
        return std::nullopt;
      }
      decodes[i] = blockDecodes(stream, size, places[i], places[last + 1], level) ? 1 : 0;
    }
    index.blocks.push_back({places[i], static_cast<std::uint32_t>(bitsAt(stream, size, places[i] + 48, 32))});
    i = last + 1;
  }
  if (combinedCrcOf(index.blocks) != index.combinedCrc) {
    why = "the combined CRC does not match the blocks' CRCs";
    return std::nullopt;
  }
  return index;
}

}  // namespace korvel
