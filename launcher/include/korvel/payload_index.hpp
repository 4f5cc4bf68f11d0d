// The block index of the payload's bzip2 stream: where each block starts, so
// that blocks can be decoded apart, each on a core of its own.
//
// A bzip2 stream is "BZh" and a level digit, then blocks, each starting with
// the 48-bit magic 0x314159265359 and its 32-bit CRC at any bit position,
// then the 48-bit end marker 0x177245385090, the stream's combined CRC and up
// to 7 padding bits. Every block can be re-wrapped as a stream of its own:
// the block's bits moved to a byte boundary behind a stream header, and a
// trailer whose combined CRC is that block's CRC, which libbzip2 decodes and
// checks like any stream.
//
// The index is written at assembly into the section kPayloadIndexSection.
// It is not covered by the payload's digest; a decoder trusts it only once
// it matches the stream (indexMatches), and every block's output is checked
// against its CRC by libbzip2 all the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

inline constexpr char kPayloadIndexSection[] = ".payload.index";

inline constexpr std::uint64_t kBlockMagic = 0x314159265359;
inline constexpr std::uint64_t kEndMagic = 0x177245385090;
// "BZh" and the level digit.
inline constexpr std::uint64_t kStreamHeaderBits = 32;
// A magic and a CRC.
inline constexpr std::uint64_t kMarkBits = 80;

struct IndexBlock {
  std::uint64_t bit = 0;  // where the block's magic starts, in bits from the stream's start
  std::uint32_t crc = 0;  // the block's CRC as the stream stores it
};

struct PayloadIndex {
  std::uint64_t streamOffset = 0;  // where the stream starts in the payload, in bytes
  std::uint64_t streamSize = 0;    // its length in bytes, to the end of the payload
  std::uint64_t endBit = 0;        // where the end marker starts, in bits from the stream's start
  std::uint32_t combinedCrc = 0;   // the stream's combined CRC
  std::vector<IndexBlock> blocks;

  // Where block `i` ends: the next block's start, or the end marker.
  std::uint64_t blockEnd(std::size_t i) const { return i + 1 < blocks.size() ? blocks[i + 1].bit : endBit; }
};

// The combined CRC of blocks with these CRCs, as bzip2 forms it.
std::uint32_t combinedCrcOf(const std::vector<IndexBlock>& blocks);

// The section's bytes: a magic, the fields little-endian, and a SHA-256 of
// everything before it, so that a damaged index is told from a wrong one.
std::string indexEncode(const PayloadIndex& index);

// The index in `bytes`, or nothing when the bytes are damaged, of another
// format, or describe no possible stream (blocks out of order or overlapping,
// a block longer than any bzip2 block, an end that does not end the stream).
std::optional<PayloadIndex> indexDecode(const void* bytes, std::size_t size);

// Reads `count` bytes at `offset` of the payload into `out`; false when they
// cannot all be read.
using PayloadReader = std::function<bool(std::uint64_t offset, std::size_t count, unsigned char* out)>;

// Whether `index` describes the stream that `read` gives, checked at every
// place it names: the stream header, every block's magic and CRC, the end
// marker and the combined CRC, which must also be the one of the blocks' CRCs.
// Sets `level` to the stream's level digit ('1'..'9').
bool indexMatches(const PayloadIndex& index, const PayloadReader& read, char& level);

// The largest number of bytes one block of a stream of `level` can span,
// with its magic and CRC; an index that names a longer one is refused.
std::uint64_t maximumBlockBytes(char level);

// One block re-wrapped as a stream of its own. `bytes` holds the block's
// bits from bit `firstBit` (0..7) of its first byte, `bitCount` bits long.
std::vector<unsigned char> oneBlockStream(const unsigned char* bytes, unsigned firstBit, std::uint64_t bitCount,
                                          char level, std::uint32_t crc);

// How decoding a stream went.
enum class StreamStatus {
  kOk,
  kDamaged,   // libbzip2 refused the data, a CRC did not match, or bytes follow its end
  kNoMemory,  // libbzip2 could not get its memory
  kStopped,   // the consumer refused more output
};

// Receives decoded bytes in order; false stops the decoding.
using OutputSink = std::function<bool(const char* data, std::size_t size)>;

// Decodes one whole bzip2 stream with libbzip2, handing its output to `out`
// in pieces of at most `chunk` bytes.
StreamStatus decodeStream(const unsigned char* stream, std::size_t size, std::size_t chunk, const OutputSink& out);

// Decoded bytes that their receiver keeps: `size` bytes at the start of `data`.
struct DecodedPiece {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
};

// Receives decoded pieces in order, each its own; false stops the decoding.
using PieceSink = std::function<bool(DecodedPiece piece)>;

// The same decoding, libbzip2 writing each piece of at most `chunk` bytes
// straight into memory that `out` then owns, so that no byte is copied.
StreamStatus decodeStreamPieces(const unsigned char* stream, std::size_t size, std::size_t chunk,
                                const PieceSink& out);

// Builds the index of the bzip2 stream `stream` (the whole stream, nothing
// after it) that starts `streamOffset` bytes into the payload. Every block
// found is decoded once to prove it is one; nothing when the bytes are not
// one sound stream, with the reason in `why`.
std::optional<PayloadIndex> indexBuild(const unsigned char* stream, std::size_t size, std::uint64_t streamOffset,
                                       unsigned workers, std::string& why);

}  // namespace korvel
