// The SHA-256 digest of the payload that the package carries beside it, so
// that a damaged byte anywhere in the payload, the header's own text
// included, stops the launcher before anything of it runs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <nettle/sha2.h>

namespace korvel {

// Name of the section that holds the payload's digest: its 32 bytes, nothing else.
inline constexpr char kPayloadDigestSection[] = ".payload.sha256";

using Sha256Digest = std::array<unsigned char, SHA256_DIGEST_SIZE>;

// A running SHA-256 over bytes fed in chunks (Nettle's).
class Sha256 {
 public:
  Sha256() { sha256_init(&context_); }
  void update(const void* data, std::size_t size) {
    sha256_update(&context_, size, static_cast<const std::uint8_t*>(data));
  }
  // The digest of everything fed so far; the object starts over afterwards.
  Sha256Digest finish() {
    Sha256Digest digest{};
    sha256_digest(&context_, digest.size(), digest.data());
    return digest;
  }

 private:
  sha256_ctx context_{};
};

// Why the digest could not be read.
enum class DigestError {
  kNone,        // read
  kUnreadable,  // the file could not be opened or read; errno in DigestResult
  kMissing,     // no digest section of exactly 32 bytes, or the file ends inside it
};

struct DigestResult {
  DigestError error = DigestError::kMissing;
  int systemError = 0;  // the errno of kUnreadable
  Sha256Digest digest{};

  explicit operator bool() const { return error == DigestError::kNone; }
};

// Reads the payload's digest from the section kPayloadDigestSection of `file`,
// found by the same rules as the payload itself.
DigestResult payloadDigestRead(const char* file);

}  // namespace korvel
