// SHA-1 over libcrypto: a running digest and the digest of a span.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "velmor-base/src/evp_digest.hpp"

namespace velmor::base {

using Sha1Digest = std::array<std::uint8_t, 20>;

class Sha1 {
 public:
  Sha1();

  void update(std::span<const std::uint8_t> bytes);
  // The digest of everything given so far; the hash starts over afterwards.
  [[nodiscard]] Sha1Digest finish();

  [[nodiscard]] static Sha1Digest of(std::span<const std::uint8_t> bytes);

 private:
  EvpDigest digest_;
};

}  // namespace velmor::base
