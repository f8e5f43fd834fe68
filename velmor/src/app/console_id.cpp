// SipHash-1-3 and the drawing of a console identity.
#include "velmor/src/app/console_id.hpp"

#include <sys/random.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstddef>

#include "velmor-base/src/result.hpp"

namespace velmor::app {
namespace {

// Draws a console identity by hashing the current time under two random keys. new_console_id lays
// the time out as 16 bytes, takes the keys from random_u64 and passes the result of siphash13 to
// console_id_from_hash. The hash feeds 8-byte words into this four-word state through absorb, one
// round for each, and runs three more rounds at the end.
struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// Takes at most 8 bytes, since a ninth would shift by 64, which is undefined. An empty span gives
// 0, which the hash relies on when no tail is left.
std::uint64_t load_le(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) value |= std::uint64_t{bytes[i]} << (8 * i);
  return value;
}

std::uint64_t random_u64() {
  std::array<std::uint8_t, 8> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    // A signal may interrupt the call before it delivers anything, so it is tried again. A short
    // read adds to the count and the loop asks for the rest.
    if (n < 0 && errno == EINTR) continue;
    base::check(n > 0, "read the system's random source");
    got += static_cast<std::size_t>(n);
  }
  return load_le(bytes);
}

}  // namespace

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) s.absorb(load_le(bytes.subspan(i, 8)));
  // The last word holds the 0 to 7 bytes left over, with the low byte of the length on top. For 16
  // bytes the tail is empty and the word is 16 shifted left by 56. Thus inputs that differ just in
  // trailing zero bytes still give different words.
  const std::uint64_t last =
      load_le(bytes.subspan(whole)) | (static_cast<std::uint64_t>(bytes.size() & 0xFF) << 56);
  s.absorb(last);
  s.v2 ^= 0xFF;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t new_console_id() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // A clock set before the epoch gives a negative count, which would turn into a huge number when
  // cast.
  const auto value = nanos < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(nanos);
  std::array<std::uint8_t, 16> bytes{};  // a 128-bit little-endian integer; the top half is 0
  for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return console_id_from_hash(siphash13(random_u64(), random_u64(), bytes));
}

}  // namespace velmor::app
