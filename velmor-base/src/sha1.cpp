// SHA-1 through libcrypto's EVP interface.
#include "velmor-base/src/sha1.hpp"

#include <openssl/evp.h>

#include "velmor-base/src/result.hpp"

namespace velmor::base {

struct Sha1::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  State() { restart(); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { EVP_MD_CTX_free(ctx); }
  void restart() const {
    check(ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) == 1,
          "libcrypto could not start a SHA-1 digest");
  }
};

Sha1::Sha1() : state_(std::make_unique<State>()) {}
Sha1::Sha1(Sha1&&) noexcept = default;
Sha1& Sha1::operator=(Sha1&&) noexcept = default;
Sha1::~Sha1() = default;

void Sha1::update(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  check(EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()) == 1,
        "libcrypto could not continue a SHA-1 digest");
}

Sha1Digest Sha1::finish() {
  Sha1Digest digest{};
  unsigned int length = 0;
  check(EVP_DigestFinal_ex(state_->ctx, digest.data(), &length) == 1 && length == digest.size(),
        "libcrypto could not finish a SHA-1 digest");
  state_->restart();
  return digest;
}

Sha1Digest Sha1::of(std::span<const std::uint8_t> bytes) {
  Sha1 hash;
  hash.update(bytes);
  return hash.finish();
}

}  // namespace velmor::base
