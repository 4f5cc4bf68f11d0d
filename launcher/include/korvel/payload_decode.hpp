// Decodes the payload's bzip2 stream on several cores, block by block along
// its index, and hands the output on in the stream's order.
#pragma once

#include "korvel/payload_index.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace korvel {

// At most this many blocks are decoded at once, whatever the machine has:
// each decoding block holds libbzip2's 3.6 MB of tables besides its data.
inline constexpr unsigned kMaximumDecodeWorkers = 16;
// A block's output is handed on in pieces of this size. Blocks that are not
// next in line stop once the output not yet handed on, of all blocks, comes
// to this much per worker; and a worker takes a block at most this many
// blocks per worker ahead of the one handed on.
inline constexpr std::size_t kDecodeChunkSize = std::size_t{256} << 10;
inline constexpr std::size_t kDecodeHeldPerWorker = std::size_t{4} << 20;
inline constexpr std::size_t kDecodeBlocksPerWorker = 4;

enum class DecodeError {
  kNone,
  kDamaged,     // a block did not decode, or did not match its CRC
  kUnreadable,  // a block's bytes could not be read
  kNoMemory,    // memory or threads ran out
  kStopped,     // the consumer refused more output
};

struct DecodeResult {
  DecodeError error = DecodeError::kNone;
  std::size_t block = 0;  // the block of the failure
  bool wrote = false;     // whether any output reached the consumer

  explicit operator bool() const { return error == DecodeError::kNone; }
};

// Decodes the stream that `read` gives, as `index` (matched to it by
// indexMatches, which gave `level`) divides it, on `workers` threads (at
// most kMaximumDecodeWorkers), writing the output to `out` in order from the
// calling thread. The threads receive no signals. Memory stays bounded: each
// worker decodes one block at a time, and the output waiting for the
// consumer stays near kDecodeHeldPerWorker per worker.
DecodeResult decodeBlocks(const PayloadIndex& index, char level, const PayloadReader& read, unsigned workers,
                          const OutputSink& out);

// The cores this process may use: those of its CPU affinity, fewer where
// its cgroup's CPU quota (v2 cpu.max, v1 cfs quota) allows less; at least 1.
unsigned usableCores();

// The number of whole cores a cgroup v2 cpu.max text ("max 100000",
// "150000 100000") allows, rounded up; nothing when it sets no limit.
std::optional<unsigned> cpuMaxCores(const std::string& cpuMax);

// The same from a v1 cfs quota and period (-1: no limit).
std::optional<unsigned> cfsQuotaCores(const std::string& quota, const std::string& period);

// The cgroup of `controller` in a /proc/self/cgroup text: the v2 line
// ("0::/path") for an empty controller, else the v1 line that lists it.
std::optional<std::string> cgroupOf(const std::string& procSelfCgroup, const std::string& controller);

}  // namespace korvel
