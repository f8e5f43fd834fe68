// SHA-1 through libcrypto's EVP interface.
#include "velmor-base/src/sha1.hpp"

namespace velmor::base {

// Passes everything on to an EvpDigest set to SHA-1; the one-shot form runs a fresh hash through
// the same update and finish.
Sha1::Sha1() : digest_(DigestKind::Sha1) {}

void Sha1::update(std::span<const std::uint8_t> bytes) {
  digest_.update(bytes);
}

Sha1Digest Sha1::finish() {
  Sha1Digest digest{};
  digest_.finish(digest);
  return digest;
}

Sha1Digest Sha1::of(std::span<const std::uint8_t> bytes) {
  Sha1 hash;
  hash.update(bytes);
  return hash.finish();
}

}  // namespace velmor::base
