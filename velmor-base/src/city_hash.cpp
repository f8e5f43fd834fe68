// CityHash64 v1.1: inputs up to 64 bytes in three length classes, longer ones in 64-byte rounds
// over 56 bytes of state seeded from the last 64 bytes.
#include "velmor-base/src/city_hash.hpp"

#include <bit>
#include <cstddef>
#include <utility>

namespace velmor::base {
namespace {

// Hashes a byte span by choosing a path on its length. Inputs up to 64 bytes go to one helper per
// class, which loads words from both ends and lets them overlap, so every byte counts without a
// tail loop. Longer inputs seed x, y, z and the pairs v and w from the tail, run whole rounds from
// the front, then fold the state through city_len16. Arithmetic is unsigned and wraps modulo 2^64.
// The result is fixed by the algorithm, so changing a constant, a rotation or the order of
// dependent steps changes the hashes.
constexpr std::uint64_t CITY_K0 = 0xC3A5C85C97CB3127;
constexpr std::uint64_t CITY_K1 = 0xB492B66FBE98F273;
constexpr std::uint64_t CITY_K2 = 0x9AE16A3B2F90404F;
constexpr std::uint64_t CITY_MUL = 0x9DDFEA08EB382D69;

// Shifting in p[7] first leaves p[0] in the low byte, so the value is little-endian on any host
// and p needs no alignment. Eight bytes must be readable.
std::uint64_t city_fetch64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

std::uint64_t city_fetch32(const std::uint8_t* p) {
  return std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8 | std::uint64_t{p[2]} << 16 |
         std::uint64_t{p[3]} << 24;
}

std::uint64_t city_rotate(std::uint64_t v, int shift) {
  return std::rotr(v, shift);
}

std::uint64_t city_shift_mix(std::uint64_t v) {
  return v ^ (v >> 47);
}

std::uint64_t city_len16(std::uint64_t u, std::uint64_t v, std::uint64_t mul) {
  std::uint64_t a = (u ^ v) * mul;
  a ^= a >> 47;
  std::uint64_t b = (v ^ a) * mul;
  b ^= b >> 47;
  return b * mul;
}

std::uint64_t city_len16(std::uint64_t u, std::uint64_t v) {
  return city_len16(u, v, CITY_MUL);
}

std::uint64_t city_len0to16(const std::uint8_t* s, std::size_t len) {
  // At 8 bytes both loads read the same word; at 16 they lie side by side.
  if (len >= 8) {
    const std::uint64_t mul = CITY_K2 + len * 2;
    const std::uint64_t a = city_fetch64(s) + CITY_K2;
    const std::uint64_t b = city_fetch64(s + len - 8);
    const std::uint64_t c = city_rotate(b, 37) * mul + a;
    const std::uint64_t d = (city_rotate(a, 25) + b) * mul;
    return city_len16(c, d, mul);
  }
  if (len >= 4) {
    const std::uint64_t mul = CITY_K2 + len * 2;
    const std::uint64_t a = city_fetch32(s);
    return city_len16(len + (a << 3), city_fetch32(s + len - 4), mul);
  }
  if (len > 0) {
    // The indexes 0, len / 2 and len - 1 reach every byte: 0, 0, 0 for one, 0, 1, 1 for two and 0,
    // 1, 2 for three.
    const std::uint32_t y = std::uint32_t{s[0]} + (std::uint32_t{s[len >> 1]} << 8);
    const std::uint32_t z = static_cast<std::uint32_t>(len) + (std::uint32_t{s[len - 1]} << 2);
    return city_shift_mix(y * CITY_K2 ^ z * CITY_K0) * CITY_K2;
  }
  // An empty input ends here without s being read.
  return CITY_K2;
}

std::uint64_t city_len17to32(const std::uint8_t* s, std::size_t len) {
  const std::uint64_t mul = CITY_K2 + len * 2;
  const std::uint64_t a = city_fetch64(s) * CITY_K1;
  const std::uint64_t b = city_fetch64(s + 8);
  const std::uint64_t c = city_fetch64(s + len - 8) * mul;
  const std::uint64_t d = city_fetch64(s + len - 16) * CITY_K2;
  return city_len16(city_rotate(a + b, 43) + city_rotate(c, 30) + d,
                    a + city_rotate(b + CITY_K2, 18) + c, mul);
}

std::uint64_t city_len33to64(const std::uint8_t* s, std::size_t len) {
  const std::uint64_t mul = CITY_K2 + len * 2;
  std::uint64_t a = city_fetch64(s) * CITY_K2;
  std::uint64_t b = city_fetch64(s + 8);
  // Offsets from the end overlap the front loads below 64 bytes: at 33, s + len - 32 is s + 1.
  const std::uint64_t c = city_fetch64(s + len - 24);
  const std::uint64_t d = city_fetch64(s + len - 32);
  const std::uint64_t e = city_fetch64(s + 16) * CITY_K2;
  const std::uint64_t f = city_fetch64(s + 24) * 9;
  const std::uint64_t g = city_fetch64(s + len - 8);
  const std::uint64_t h = city_fetch64(s + len - 16) * mul;
  const std::uint64_t u = city_rotate(a + g, 43) + (city_rotate(b, 30) + c) * 9;
  const std::uint64_t v = ((a + g) ^ d) + f + 1;
  // A product's high bits are its best mixed, and the byte swap brings them down to the low end.
  const std::uint64_t w = std::byteswap((u + v) * mul) + h;
  const std::uint64_t x = city_rotate(e + f, 42) + c;
  const std::uint64_t y = (std::byteswap((v + w) * mul) + g) * mul;
  const std::uint64_t z = e + f + c;
  a = std::byteswap((x + z) * mul + y) + b;
  b = city_shift_mix((z + a) * mul + d + h) * mul;
  return b + x;
}

using CityPair = std::pair<std::uint64_t, std::uint64_t>;

CityPair city_weak32(const std::uint8_t* s, std::uint64_t a, std::uint64_t b) {
  const std::uint64_t w = city_fetch64(s);
  const std::uint64_t x = city_fetch64(s + 8);
  const std::uint64_t y = city_fetch64(s + 16);
  const std::uint64_t z = city_fetch64(s + 24);
  a += w;
  b = city_rotate(b + a + z, 21);
  // Keeps the sum after the first word only; the second result needs it once a has moved on.
  const std::uint64_t c = a;
  a += x;
  a += y;
  b += city_rotate(a, 44);
  return {a + z, b + c};
}

}  // namespace

std::uint64_t city_hash64(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* s = bytes.data();
  std::size_t len = bytes.size();
  if (len <= 16) return city_len0to16(s, len);
  if (len <= 32) return city_len17to32(s, len);
  if (len <= 64) return city_len33to64(s, len);

  std::uint64_t x = city_fetch64(s + len - 40);
  std::uint64_t y = city_fetch64(s + len - 16) + city_fetch64(s + len - 56);
  std::uint64_t z = city_len16(city_fetch64(s + len - 48) + len, city_fetch64(s + len - 24));
  CityPair v = city_weak32(s + len - 64, len, z);
  CityPair w = city_weak32(s + len - 32, y + CITY_K1, x);
  // Must follow the seeding of w, which takes x before this multiplication.
  x = x * CITY_K1 + city_fetch64(s);

  // Whole 64-byte rounds from the start; the last partial round was taken in above.
  len = (len - 1) & ~std::size_t{63};
  // The length is now a non-zero multiple of 64, so the countdown meets zero exactly: 65 and 128
  // both give 64 and one round, 200 gives 192 and three.
  do {
    x = city_rotate(x + y + v.first + city_fetch64(s + 8), 37) * CITY_K1;
    y = city_rotate(y + v.second + city_fetch64(s + 48), 42) * CITY_K1;
    x ^= w.second;
    y += v.first + city_fetch64(s + 40);
    z = city_rotate(z + w.first, 33) * CITY_K1;
    // v is replaced before w because it still needs the old w.first.
    v = city_weak32(s, v.second * CITY_K1, x + w.first);
    w = city_weak32(s + 32, z + w.second, y + city_fetch64(s + 16));
    std::swap(z, x);
    s += 64;
    len -= 64;
  } while (len != 0);
  return city_len16(city_len16(v.first, w.first) + city_shift_mix(y) * CITY_K1 + z,
                    city_len16(v.second, w.second) + x);
}

}  // namespace velmor::base
