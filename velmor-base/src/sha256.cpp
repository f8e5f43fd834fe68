// SHA-256 through libcrypto's EVP interface.
#include "velmor-base/src/sha256.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace velmor::base {

// Hashes spans, running pieces and open files through one EvpDigest set to SHA-256, and writes
// bytes as hexadecimal text.
Sha256::Sha256() : digest_(DigestKind::Sha256) {}

void Sha256::update(std::span<const std::uint8_t> bytes) {
  digest_.update(bytes);
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  digest_.finish(digest);
  return digest;
}

Sha256Digest Sha256::of(std::span<const std::uint8_t> bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish();
}

Result<Sha256Digest, std::string> Sha256::of_descriptor(int fd) {
  Sha256 hash;
  std::vector<std::uint8_t> buffer(1 << 16);
  off_t offset = 0;
  for (;;) {
    // Reading at an explicit offset leaves the descriptor's own position alone. A short read does
    // no harm, as the next one starts where it ended.
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (got < 0) {
      // An interrupted read is repeated at the same offset, which has not moved yet.
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()).message());
    }
    if (got == 0) break;
    hash.update(std::span(buffer).first(static_cast<std::size_t>(got)));
    offset += got;
  }
  return hash.finish();
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    // The high half goes first: 0xA5 becomes "a" and then "5".
    text.push_back(DIGITS[b >> 4]);
    text.push_back(DIGITS[b & 0xF]);
  }
  return text;
}

}  // namespace velmor::base
