// SHA-256 over libcrypto: a running digest, the digest of a span, and of an open file.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "velmor-base/src/evp_digest.hpp"
#include "velmor-base/src/result.hpp"

namespace velmor::base {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();

  void update(std::span<const std::uint8_t> bytes);
  // The digest of everything given so far; the hash starts over afterwards.
  [[nodiscard]] Sha256Digest finish();

  [[nodiscard]] static Sha256Digest of(std::span<const std::uint8_t> bytes);
  // Reads an open file from offset 0 to its end (pread, so the file offset stays); the
  // system's text on a read error.
  [[nodiscard]] static Result<Sha256Digest, std::string> of_descriptor(int fd);

 private:
  EvpDigest digest_;
};

// Two lower-case hexadecimal digits per byte (64 for a digest).
[[nodiscard]] std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace velmor::base
