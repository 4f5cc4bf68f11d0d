// Feeds arbitrary bytes to the block index's parser and, whatever it
// accepts, to the decoder: the first byte says how many bytes (four times
// it) of the rest form the index's body, which gets its SHA-256 appended as
// the section carries it, and the remainder is the payload it is read
// against. An index need not match for the decoder to be fed it, so that
// every offset it can name is read and shifted.
#include "korvel/payload_decode.hpp"
#include "korvel/payload_digest.hpp"
#include "korvel/payload_index.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) {
    return 0;
  }
  const std::size_t body = std::min<std::size_t>(std::size_t{data[0]} * 4, size - 1);
  std::string index(reinterpret_cast<const char*>(data + 1), body);
  korvel::Sha256 hash;
  hash.update(index.data(), index.size());
  const korvel::Sha256Digest digest = hash.finish();
  index.append(digest.begin(), digest.end());
  const std::string payload(reinterpret_cast<const char*>(data + 1 + body), size - 1 - body);

  const auto decoded = korvel::indexDecode(index.data(), index.size());
  if (!decoded) {
    return 0;
  }
  // Decoding again gives the same bytes.
  if (korvel::indexEncode(*decoded) != index) {
    std::abort();
  }
  const korvel::PayloadReader read = [&payload](std::uint64_t offset, std::size_t count, unsigned char* out) {
    if (offset > payload.size() || count > payload.size() - offset) {
      return false;
    }
    std::memcpy(out, payload.data() + offset, count);
    return true;
  };
  char level = '9';
  const bool matches = korvel::indexMatches(*decoded, read, level);
  std::size_t written = 0;
  const korvel::DecodeResult result = korvel::decodeBlocks(
      *decoded, matches ? level : '9', read, 2, [&written](const char*, std::size_t count) {
        written += count;
        return true;
      });
  // Every bzip2 block holds at least one byte.
  if (result && !decoded->blocks.empty() && written == 0) {
    std::abort();
  }
  return 0;
}
