// Loader layouts, the input permutation, the layout cache and attribute decoding.
#include "velmor-gpu/src/raster/fetch_layout.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "velmor-gpu/src/raster/attribute_decode.hpp"

namespace velmor::gpu::raster {
namespace {

// A register file with attribute formats, loaders and the input permutation set field by field.
class LayoutRegs {
 public:
  // 768 words reach past FETCH_REGS. All zero means that no loader is in use and that one input,
  // attribute 0, goes to register 0.
  LayoutRegs() : regs(768, 0) {}

  // Attribute n: type 0-3 and 1-4 components.
  LayoutRegs& format(std::uint32_t n, std::uint32_t type, std::uint32_t count) {
    // The type takes the low two bits and the count minus one the next two: type 3 with 3
    // components gives 3 | 2 << 2 = 0xB.
    const std::uint32_t bits = type | (count - 1) << 2;
    if (n < 8) {
      regs[0x201] = (regs[0x201] & ~(0xFu << (4 * n))) | bits << (4 * n);
    } else {
      // Clears only the attribute's own nibble, so the fixed mask in the upper half survives and
      // format and fixed can be called in either order.
      regs[0x202] = (regs[0x202] & ~(0xFu << (4 * (n - 8)))) | bits << (4 * (n - 8));
    }
    return *this;
  }
  LayoutRegs& fixed(std::uint32_t n) {
    regs[0x202] |= 1u << (16 + n);
    return *this;
  }
  // Loader k with its component nibbles; `count` overrides the nibble count.
  LayoutRegs& loader(std::uint32_t k, std::uint32_t offset, std::vector<std::uint32_t> nibbles,
                     std::uint32_t stride, int count = -1) {
    // Takes at most twelve nibbles; a thirteenth would land on the stride bits of the third word.
    std::uint64_t packed = 0;
    for (std::size_t c = 0; c < nibbles.size(); ++c) packed |= std::uint64_t{nibbles[c]} << (4 * c);
    // The default is -1 rather than 0 because a count of 0 is itself a case under test: it turns
    // the loader off although its nibbles are set.
    const auto n =
        count < 0 ? static_cast<std::uint32_t>(nibbles.size()) : static_cast<std::uint32_t>(count);
    regs[0x203 + 3 * k] = offset;
    regs[0x204 + 3 * k] = static_cast<std::uint32_t>(packed);
    regs[0x205 + 3 * k] = static_cast<std::uint32_t>(packed >> 32) | stride << 16 | n << 28;
    return *this;
  }
  // Input attribute n goes to register `to[n]`.
  LayoutRegs& inputs(std::vector<std::uint32_t> to) {
    std::uint64_t permutation = 0;
    for (std::size_t n = 0; n < to.size(); ++n) permutation |= std::uint64_t{to[n]} << (4 * n);
    // Stored as the count minus one, so `to` must not be empty.
    regs[0x2BA] = static_cast<std::uint32_t>(to.size() - 1);
    regs[0x2BB] = static_cast<std::uint32_t>(permutation);
    regs[0x2BC] = static_cast<std::uint32_t>(permutation >> 32);
    return *this;
  }

  std::vector<std::uint32_t> regs;
};

constexpr Vec4 ZERO4 = {0, 0, 0, 0};
constexpr Vec4 UNIT_W = {0, 0, 0, 1};

// The x of each value tells both the attribute and the call it came from: base 10 gives attribute
// 1 an x of 11, base 50 gives it 51.
std::array<Vec4, 16> fixed_values(float base) {
  std::array<Vec4, 16> out{};
  for (std::size_t n = 0; n < 16; ++n) out[n] = Vec4{base + static_cast<float>(n), 0, 0, 1};
  return out;
}

TEST(FetchLayout, LoaderRecordsOffsetsAndSize) {
  struct Case {
    const char* what;
    LayoutRegs regs;
    std::vector<std::vector<std::uint32_t>> offsets;  // per loader in use
    std::vector<std::uint32_t> sizes;
  };
  // In the first case the floats fill bytes 0-11 and the padding moves the size to 16, where the
  // two unsigned bytes end the record at 18. With padding 15, one byte rounds up to 4, 16 more
  // make 20, and the last byte ends at 21. The count-0 case expects a single list because loader 0
  // is skipped and only loader 1 is reported.
  const std::vector<Case> cases = {
      {"three floats, padding 12, two unsigned bytes",
       LayoutRegs{}.format(0, 3, 3).format(1, 1, 2).loader(0, 0, {0, 12, 1}, 18),
       {{0, 16}},
       {18}},
      {"a short after a byte is aligned to 2, a float after it to 4",
       LayoutRegs{}.format(0, 0, 1).format(1, 2, 1).format(2, 3, 1).loader(0, 0, {0, 1, 2}, 8),
       {{0, 2, 4}},
       {8}},
      {"padding 15 adds 16 after word alignment",
       LayoutRegs{}.format(0, 1, 1).format(1, 1, 1).loader(0, 0, {0, 15, 1}, 21),
       {{0, 20}},
       {21}},
      {"a count of 0 ignores the loader's nibbles",
       LayoutRegs{}.format(0, 3, 4).loader(0, 0, {0}, 16, 0).loader(1, 0, {0}, 16),
       {{0}},
       {16}},
      {"a count above 12 lays out 12 components",
       LayoutRegs{}.format(0, 1, 1).loader(0, 0, std::vector<std::uint32_t>(12, 0), 12, 15),
       {std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
       {12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto loaders = collect_loaders(c.regs.regs);
    // An assertion, since the loop indexes the expected lists by the loaders found.
    ASSERT_EQ(loaders.size(), c.offsets.size());
    for (std::size_t l = 0; l < loaders.size(); ++l) {
      std::vector<std::uint32_t> offsets;
      for (const LoaderElement& e : loaders[l].elements) offsets.push_back(e.offset);
      EXPECT_EQ(offsets, c.offsets[l]);
      EXPECT_EQ(loaders[l].record_size, c.sizes[l]);
    }
  }
}

// Each case checks what a register holds by default and which registers the remaining loaders
// feed. A register fed by a loader is expected to keep a zero default, which shows that neither
// the fixed value nor (0, 0, 0, 1) was put there.
TEST(FetchLayout, InputRegistersAndDefaults) {
  const auto fixed = fixed_values(10);
  struct Case {
    const char* what;
    LayoutRegs regs;
    std::vector<std::pair<std::size_t, Vec4>> defaults;
    std::vector<std::vector<std::size_t>> fed;  // input registers per loader in use
  };
  // In the case of dropped loaders, loader 0 delivers attribute 2, which no input maps, so only
  // loader 1 remains. Its attributes 0 and 1 go to registers 9 and 1, and the refill in register
  // order lists them as 1, 9.
  const std::vector<Case> cases = {
      {"a mapped attribute without a loader reads (0, 0, 0, 1), an unmapped register zero",
       LayoutRegs{}.format(0, 3, 2).loader(0, 0, {0}, 8).inputs({3, 5}),
       {{3, ZERO4}, {5, UNIT_W}, {0, ZERO4}, {15, ZERO4}},
       {{3}}},
      {"a fixed attribute reads its fixed value",
       LayoutRegs{}.fixed(1).inputs({0, 7}),
       {{7, Vec4{11, 0, 0, 1}}, {0, UNIT_W}},
       {}},
      {"a loader wins over the fixed mask",
       LayoutRegs{}.format(1, 3, 1).fixed(1).loader(0, 0, {1}, 4).inputs({0, 7}),
       {{7, ZERO4}},
       {{7}}},
      {"the higher attribute wins a register two attributes name",
       LayoutRegs{}
           .format(0, 3, 1)
           .format(1, 3, 1)
           .loader(0, 0, {0}, 4)
           .loader(1, 0, {1}, 4)
           .inputs({2, 2}),
       {{2, ZERO4}},
       {{2}}},
      {"a later loader wins an attribute two loaders deliver",
       LayoutRegs{}.format(0, 3, 1).loader(0, 0, {0}, 4).loader(1, 0, {0}, 4).inputs({4}),
       {},
       {{4}}},
      {"loaders feeding no register are dropped; elements follow the register order",
       LayoutRegs{}
           .format(0, 3, 1)
           .format(1, 3, 1)
           .format(2, 1, 1)
           .loader(0, 0, {2}, 1)
           .loader(1, 0, {0, 1}, 8)
           .inputs({9, 1}),
       {},
       {{1, 9}}},
      {"0x2BA 13 gives twelve inputs",
       [] {
         LayoutRegs r;
         // Fourteen entries store 13 in 0x2BA. The layout stops after attribute 11, so register 11
         // is mapped and reads w = 1, while 12 and 13 stay zero.
         r.inputs({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
         return r;
       }(),
       {{11, UNIT_W}, {12, ZERO4}, {13, ZERO4}},
       {}},
      {"0x2BA 0 gives one input", LayoutRegs{}.inputs({6}), {{6, UNIT_W}, {0, ZERO4}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new cache for each case, so that every layout is built rather than found. It must outlive
    // `layout`, which refers into it.
    FetchLayoutCache cache;
    const FetchLayout& layout = fetch_layout(cache, c.regs.regs, fixed);
    for (const auto& [r, value] : c.defaults) EXPECT_EQ(layout.defaults[r], value) << r;
    ASSERT_EQ(layout.loaders.size(), c.fed.size());
    for (std::size_t l = 0; l < c.fed.size(); ++l) {
      std::vector<std::size_t> fed;
      for (const LoaderElement& e : layout.loaders[l].elements) fed.push_back(e.input_register);
      EXPECT_EQ(fed, c.fed[l]);
    }
  }
}

TEST(FetchLayout, CacheHitRefreshesOffsetsAndFixedValues) {
  LayoutRegs r;
  r.format(0, 3, 3).fixed(1).loader(0, 0x100, {0}, 12).inputs({0, 1});
  FetchLayoutCache cache;
  // Builds the only entry; register 1 takes fixed attribute 1, whose x is 0 + 1.
  EXPECT_EQ(fetch_layout(cache, r.regs, fixed_values(0)).defaults[1], (Vec4{1, 0, 0, 1}));
  r.regs[0x203] = 0xF0000200;  // the offset's top nibble is not part of it
  const FetchLayout& again = fetch_layout(cache, r.regs, fixed_values(50));
  // Still one entry, because the changed offset word and the new fixed values are outside the key;
  // the checks below show that both were refreshed all the same.
  EXPECT_EQ(cache.entries().size(), 1u);
  EXPECT_EQ(again.defaults[1], (Vec4{51, 0, 0, 1}));
  EXPECT_EQ(again.loaders[0].offset, 0x200u);
}

TEST(FetchLayout, ThirtyThirdAndFourthLayoutsReplaceSlotsZeroAndOne) {
  FetchLayoutCache cache;
  const auto fixed = fixed_values(0);
  const auto config = [](std::uint32_t k) {
    LayoutRegs r;
    // The stride is part of the key, so each k makes a distinct layout, and 4 + k later tells
    // which configuration a slot holds.
    r.format(0, 3, 1).loader(0, 0, {0}, 4 + k).inputs({0});
    return r.regs;
  };
  for (std::uint32_t k = 0; k < 32; ++k) (void)fetch_layout(cache, config(k), fixed);
  EXPECT_EQ(cache.entries().size(), 32u);
  // Filling the empty slots appends and does not move the replacement position.
  EXPECT_EQ(cache.next_replacement(), 0u);
  EXPECT_EQ(fetch_layout(cache, config(32), fixed).loaders[0].stride, 36u);
  // Configuration 32 has stride 4 + 32 = 36 and has pushed configuration 0 out of slot 0.
  EXPECT_EQ(cache.entries()[0].layout.loaders[0].stride, 36u);
  EXPECT_EQ(cache.last_used(), 0u);
  (void)fetch_layout(cache, config(33), fixed);
  EXPECT_EQ(cache.entries()[1].layout.loaders[0].stride, 37u);
  EXPECT_EQ(cache.next_replacement(), 2u);
  // The others are still found: configuration 5 is in slot 5.
  (void)fetch_layout(cache, config(5), fixed);
  // A hit moves only last_used; the size below confirms that nothing was added.
  EXPECT_EQ(cache.last_used(), 5u);
  EXPECT_EQ(cache.entries().size(), 32u);
}

TEST(FetchLayout, KeyHoldsTheTwentyNineWordsInOrder) {
  std::vector<std::uint32_t> regs(768);
  // Every register holds its own number, so a key word names the register it was read from.
  for (std::uint32_t k = 0; k < 768; ++k) regs[k] = k;
  const FetchKey key = fetch_key(regs);
  EXPECT_EQ(key[0], 0x201u);
  EXPECT_EQ(key[1], 0x202u);
  EXPECT_EQ(key[2], 0x204u);
  EXPECT_EQ(key[3], 0x205u);
  // Loader 11's third word: key index 2 + 2 * 11 + 1 = 25, register 0x203 + 3 * 11 + 2 = 0x226.
  EXPECT_EQ(key[25], 0x226u);
  EXPECT_EQ(key[26], 0x2BAu);
  EXPECT_EQ(key[28], 0x2BCu);
}

TEST(FetchLayoutDeath, ShortRegisterFileStops) {
  // One word short of FETCH_REGS: the last index is 0x2BB, so the upper permutation word is
  // missing.
  const std::vector<std::uint32_t> regs(0x2BC);
  FetchLayoutCache cache;
  const auto fixed = fixed_values(0);
  EXPECT_DEATH((void)fetch_layout(cache, regs, fixed), "too short");
}

TEST(AttributeDecode, ConvertsByValue) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    LoaderElement element;
    Vec4 expected;
  };
  // The floats are copied in as bytes because the decoder reads raw memory, not typed values.
  std::vector<std::uint8_t> float_bytes(8);
  const float a = 1.5F, b = -2.25F;
  std::memcpy(float_bytes.data(), &a, 4);
  std::memcpy(float_bytes.data() + 4, &b, 4);
  // An element lists register, offset, type and count. Values convert without scaling: 0xC8 is 200
  // unsigned and 200 - 256 = -56 signed, and the bytes 00 80 are the low and high byte of -32768.
  // Components that the array lacks read 0 for y and z and 1 for w, as in the three shorts, which
  // end in w = 1.
  const std::vector<Case> cases = {
      {"unsigned byte 200", {200}, {0, 0, 1, 1}, {200, 0, 0, 1}},
      {"signed byte 0xC8", {0xC8}, {0, 0, 0, 1}, {-56, 0, 0, 1}},
      {"signed 16-bit 0x8000", {0x00, 0x80}, {0, 0, 2, 1}, {-32768, 0, 0, 1}},
      {"two floats at offset 0", float_bytes, {0, 0, 3, 2}, {1.5F, -2.25F, 0, 1}},
      {"four unsigned bytes at offset 1", {9, 1, 2, 3, 4}, {0, 1, 1, 4}, {1, 2, 3, 4}},
      {"three shorts", {1, 0, 0xFF, 0xFF, 0x10, 0x00}, {0, 0, 2, 3}, {1, -1, 16, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode_attribute(c.bytes.data(), c.element), c.expected);
  }
}

}  // namespace
}  // namespace velmor::gpu::raster
