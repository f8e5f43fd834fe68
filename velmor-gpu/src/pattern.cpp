// Fills over whole colour and depth buffers on every clear, so the middle of a range goes in
// aligned 64-bit words; the head up to the first 8-byte boundary and the tail go byte by byte
// with the pattern's phase carried on.
#include "velmor-gpu/src/pattern.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace velmor::gpu {
namespace {

// Below this a fill writes without looking first.
constexpr std::size_t SKIP_TEST_FROM = 17;
// A multiple of 1, 2, 3 and 4, so that the pattern's phase is the same at every block.
constexpr std::size_t BLOCK = 3072;

bool all_zero(std::span<const std::uint8_t> pattern) {
  return std::all_of(pattern.begin(), pattern.end(), [](std::uint8_t b) { return b == 0; });
}

std::size_t head_length(const std::uint8_t* p, std::size_t n) {
  const auto misalign = reinterpret_cast<std::uintptr_t>(p) % 8;
  return std::min<std::size_t>(n, misalign == 0 ? 0 : 8 - misalign);
}

// The 24 bytes (the least common multiple of 3 and 8, which covers 1, 2 and 4 too) of the
// repeated pattern from phase `phase` on, as three words used in turn.
struct Words {
  std::array<std::uint64_t, 3> w;
  std::size_t period;  // 1 word for k = 1, 2, 4; 3 words for k = 3
};

Words pattern_words(std::span<const std::uint8_t> pattern, std::size_t phase) {
  const std::size_t k = pattern.size();
  std::array<std::uint8_t, 24> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = pattern[(phase + i) % k];
  Words words{};
  std::memcpy(words.w.data(), bytes.data(), bytes.size());
  words.period = k == 3 ? 3 : 1;
  return words;
}

// Words path works for patterns whose length divides 24.
bool word_sized(std::size_t k) {
  return k >= 1 && k <= 4;
}

void fill_bytes(std::uint8_t* p, std::size_t n, std::span<const std::uint8_t> pattern,
                std::size_t phase) {
  const std::size_t k = pattern.size();
  for (std::size_t i = 0; i < n; ++i) p[i] = pattern[(phase + i) % k];
}

void fill_words(std::span<std::uint8_t> range, std::span<const std::uint8_t> pattern) {
  const std::size_t k = pattern.size();
  std::uint8_t* p = range.data();
  const std::size_t n = range.size();
  const std::size_t head = head_length(p, n);
  fill_bytes(p, head, pattern, 0);
  const std::size_t words = (n - head) / 8;
  const Words w = pattern_words(pattern, head % k);
  std::uint8_t* out = p + head;  // 8-byte aligned
  for (std::size_t j = 0; j < words; ++j) std::memcpy(out + j * 8, &w.w[j % w.period], 8);
  const std::size_t done = head + words * 8;
  fill_bytes(p + done, n - done, pattern, done % k);
}

// A 2-byte pattern at an odd address or a 4-byte one off a multiple of 4: copies of one block.
void fill_blocks(std::span<std::uint8_t> range, std::span<const std::uint8_t> pattern) {
  std::array<std::uint8_t, BLOCK> block;
  fill_bytes(block.data(), BLOCK, pattern, 0);
  for (std::size_t at = 0; at < range.size(); at += BLOCK) {
    std::memcpy(range.data() + at, block.data(), std::min(BLOCK, range.size() - at));
  }
}

// Word j of an 8-byte aligned run (memcpy keeps the access free of aliasing questions and
// compiles to one load).
std::uint64_t word_at(const std::uint8_t* p, std::size_t j) {
  std::uint64_t v;
  std::memcpy(&v, p + j * 8, 8);
  return v;
}

bool holds_bytes(const std::uint8_t* p, std::size_t n, std::span<const std::uint8_t> pattern,
                 std::size_t phase) {
  const std::size_t k = pattern.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != pattern[(phase + i) % k]) return false;
  }
  return true;
}

bool holds_zero(std::span<const std::uint8_t> range) {
  const std::uint8_t* p = range.data();
  const std::size_t n = range.size();
  const std::size_t head = head_length(p, n);
  for (std::size_t i = 0; i < head; ++i) {
    if (p[i] != 0) return false;
  }
  const std::uint8_t* words = p + head;
  const std::size_t count = (n - head) / 8;
  std::size_t j = 0;
  // 64-byte blocks: or eight words together, test once.
  for (; j + 8 <= count; j += 8) {
    std::uint64_t any = 0;
    for (std::size_t q = 0; q < 8; ++q) any |= word_at(words, j + q);
    if (any != 0) return false;
  }
  for (; j < count; ++j) {
    if (word_at(words, j) != 0) return false;
  }
  for (std::size_t i = head + count * 8; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

bool holds_words(std::span<const std::uint8_t> range, std::span<const std::uint8_t> pattern) {
  const std::size_t k = pattern.size();
  const std::uint8_t* p = range.data();
  const std::size_t n = range.size();
  const std::size_t head = head_length(p, n);
  if (!holds_bytes(p, head, pattern, 0)) return false;
  const std::size_t count = (n - head) / 8;
  const Words w = pattern_words(pattern, head % k);
  const std::uint8_t* words = p + head;
  for (std::size_t j = 0; j < count; ++j) {
    if (word_at(words, j) != w.w[j % w.period]) return false;
  }
  const std::size_t done = head + count * 8;
  return holds_bytes(p + done, n - done, pattern, done % k);
}

}  // namespace

bool holds_pattern(std::span<const std::uint8_t> range, std::span<const std::uint8_t> pattern) {
  const std::size_t k = pattern.size();
  if (k == 0) return true;
  if (range.size() < SKIP_TEST_FROM || !word_sized(k)) {
    return holds_bytes(range.data(), range.size(), pattern, 0);
  }
  if (all_zero(pattern)) return holds_zero(range);
  return holds_words(range, pattern);
}

void fill_pattern(std::span<std::uint8_t> range, std::span<const std::uint8_t> pattern) {
  const std::size_t k = pattern.size();
  if (k == 0 || range.empty()) return;
  if (all_zero(pattern)) {
    std::memset(range.data(), 0, range.size());
    return;
  }
  if (range.size() >= SKIP_TEST_FROM && holds_pattern(range, pattern)) return;
  if (!word_sized(k)) {
    fill_bytes(range.data(), range.size(), pattern, 0);
    return;
  }
  const auto address = reinterpret_cast<std::uintptr_t>(range.data());
  if ((k == 2 && address % 2 != 0) || (k == 4 && address % 4 != 0)) {
    fill_blocks(range, pattern);
    return;
  }
  fill_words(range, pattern);
}

}  // namespace velmor::gpu
