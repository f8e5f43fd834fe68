// Digests through libcrypto's EVP interface.
#include "velmor-base/src/evp_digest.hpp"

#include <openssl/evp.h>

#include <string_view>

#include "velmor-base/src/result.hpp"

namespace velmor::base {

namespace {

// Runs one SHA-1 or SHA-256 computation on a libcrypto context that the object owns. Construction
// starts the digest, update() feeds it, and finish() writes the result and starts the next one of
// the same kind, so one object can serve many messages in turn. Starting, feeding and finishing go
// through check() with a text picked by kind and step.
struct DigestTexts {
  std::string_view start;
  std::string_view update;
  std::string_view finish;
};

const DigestTexts& texts_of(DigestKind kind) {
  static constexpr DigestTexts SHA1{"libcrypto could not start a SHA-1 digest",
                                    "libcrypto could not continue a SHA-1 digest",
                                    "libcrypto could not finish a SHA-1 digest"};
  static constexpr DigestTexts SHA256{"libcrypto could not start a SHA-256 digest",
                                      "libcrypto could not continue a SHA-256 digest",
                                      "libcrypto could not finish a SHA-256 digest"};
  return kind == DigestKind::Sha1 ? SHA1 : SHA256;
}

}  // namespace

struct EvpDigest::State {
  DigestKind kind;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  explicit State(DigestKind k) : kind(k) { restart(); }
  // The destructor frees ctx, so a copied State would free the same context twice.
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { EVP_MD_CTX_free(ctx); }
  void restart() const {
    const EVP_MD* md = kind == DigestKind::Sha1 ? EVP_sha1() : EVP_sha256();
    check(ctx != nullptr && EVP_DigestInit_ex(ctx, md, nullptr) == 1, texts_of(kind).start);
  }
};

EvpDigest::EvpDigest(DigestKind kind) : state_(std::make_unique<State>(kind)) {}
// Defined here because unique_ptr needs the complete State to delete it. A moved-from object holds
// no State and must be assigned to before it is used again.
EvpDigest::EvpDigest(EvpDigest&&) noexcept = default;
EvpDigest& EvpDigest::operator=(EvpDigest&&) noexcept = default;
EvpDigest::~EvpDigest() = default;

void EvpDigest::update(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  check(EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()) == 1,
        texts_of(state_->kind).update);
}

void EvpDigest::finish(std::span<std::uint8_t> out) {
  unsigned int length = 0;
  // The size is compared first because EVP_DigestFinal_ex writes the full digest, 20 or 32 bytes,
  // without knowing how long `out` is.
  check(static_cast<std::size_t>(EVP_MD_CTX_get_size(state_->ctx)) == out.size() &&
            EVP_DigestFinal_ex(state_->ctx, out.data(), &length) == 1 && length == out.size(),
        texts_of(state_->kind).finish);
  // A finalized context takes no more data until it is initialized again.
  state_->restart();
}

}  // namespace velmor::base
