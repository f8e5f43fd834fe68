// The update's Ed25519 signature over the SHA-256 digest of the file: the digest is taken in
// pieces, so the file never sits in memory whole.
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "velmor-base/src/sha256.hpp"
#include "velmor/src/updater/install.hpp"

namespace velmor::updater {
namespace {

constexpr std::size_t ED25519_KEY_BYTES = 32;
constexpr std::size_t ED25519_SIGNATURE_BYTES = 64;

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The -1 lies outside the digit range 0 to 15, so parse_key can tell a bad character from the
// digit zero.
int key_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes exactly 64 hex digits of either case, with no prefix or blanks. Each pair makes one byte,
// high digit first: "a7" gives (10 << 4) | 7 = 167.
std::optional<std::array<std::uint8_t, ED25519_KEY_BYTES>> parse_key(std::string_view hex) {
  if (hex.size() != ED25519_KEY_BYTES * 2) return std::nullopt;
  std::array<std::uint8_t, ED25519_KEY_BYTES> key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int high = key_digit_value(hex[2 * i]);
    const int low = key_digit_value(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    key[i] = static_cast<std::uint8_t>((high << 4) | low);
  }
  return key;
}

}  // namespace

base::Status<std::string> verify_update_signature(const std::filesystem::path& file,
                                                  std::span<const std::uint8_t> signature,
                                                  std::string_view public_key) {
  // The key is parsed before the signature or the file is looked at, so an unusable key is
  // reported as such whatever else is wrong.
  const auto key_bytes = parse_key(public_key);
  if (!key_bytes) {
    return std::unexpected(std::string(NO_UPDATE_KEY_TEXT));
  }
  if (signature.size() != ED25519_SIGNATURE_BYTES) {
    return std::unexpected(std::string(SIGNATURE_MISMATCH_TEXT));
  }
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(
        fmt::format("Could not read {}: {}", file.string(), std::strerror(errno)));
  }
  // The descriptor is closed before the digest is examined, so a failed read does not leak it.
  auto digest = base::Sha256::of_descriptor(fd);
  ::close(fd);
  if (!digest) {
    return std::unexpected(fmt::format("Could not read {}: {}", file.string(), digest.error()));
  }
  const std::unique_ptr<EVP_PKEY, KeyFree> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key_bytes->data(), key_bytes->size()));
  const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  // The digest type is null because Ed25519 does its own hashing; the signed message is the 32 raw
  // digest bytes, not their hex text. Only a return of 1 is success: 0 and negative values both
  // fail, and so does a key or context that could not be made. All of these give the mismatch
  // text.
  const bool verified =
      key && context &&
      EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
      EVP_DigestVerify(context.get(), signature.data(), signature.size(), digest->data(),
                       digest->size()) == 1;
  if (!verified) return std::unexpected(std::string(SIGNATURE_MISMATCH_TEXT));
  return {};
}

}  // namespace velmor::updater
