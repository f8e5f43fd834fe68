// The output map registers, the draw's OutputMap, the semantics array and register packing.
#include "velmor-gpu/src/shader/output_map.hpp"

#include <gtest/gtest.h>

namespace velmor::gpu::shader {
namespace {

constexpr std::uint32_t P = SEMANTIC_PAST_ENABLED;
constexpr std::uint32_t A = SEMANTIC_ABSENT;

// The unset words are zero, and a zero byte is a valid code naming position x, so the maps should
// cover every slot that `count` enables.
std::vector<std::uint32_t> regs_with(std::uint32_t count, std::vector<std::uint32_t> maps) {
  std::vector<std::uint32_t> regs(768, 0);
  regs[0x4F] = count;
  for (std::size_t i = 0; i < maps.size(); ++i) regs[0x50 + i] = maps[i];
  return regs;
}

// Starts from `rest`, puts 1.0 in colour and texcoord0 w as build does for unmapped attributes,
// and applies `set` last so that a case can override those defaults.
std::array<std::uint8_t, 22> codes(std::initializer_list<std::pair<std::size_t, std::uint8_t>> set,
                                   std::uint8_t rest) {
  std::array<std::uint8_t, 22> c{};
  c.fill(rest);
  c[21] = 65;
  for (std::size_t k = 4; k < 8; ++k) c[k] = 65;
  for (const auto& [at, code] : set) c[at] = code;
  return c;
}

TEST(OutputMap, Cases) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> regs;
    std::uint16_t mask;
    std::array<std::uint8_t, 22> codes;
    std::array<std::uint32_t, 24> layout;
  };
  // Where the mask has gaps, slots and registers differ. Mask 0b101 enables o0 and o2, so slot 1
  // gives colour codes from 8 on. Mask 0b1001'0001 enables o0, o4 and o7, so slot 2 gives 28 and
  // slot 3 has no register: code 64 in the map, P in the layout. In the last case byte 1 of slot 2
  // holds 0x15, which carries nothing, so no entry has the value 9.
  const Case cases[] = {
      {"position o0, colour o2",
       regs_with(2, {0x03020100, 0x0B0A0908}),
       0b101,
       codes({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 8}, {5, 9}, {6, 10}, {7, 11}}, 64),
       {0, 1, 2, 3, 8, 9, 10, 11, A, A, A, A, A, A, A, A, A, A, A, A, A, A, A, A}},
      {"count 0 takes the default map",
       regs_with(0x78, {0x1F1F1F1F, 0x1F1F1F1F}),
       0,
       codes({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 8}, {5, 9}, {6, 10}, {7, 11}, {8, 12}, {9, 13}},
             64),
       {0, 1, 2, 3, 8, 9, 10, 11, 12, 13, A, A, A, A, A, A, A, A, A, A, A, A, A, A}},
      {"no position takes the default map",
       regs_with(2, {0x0B0A0908, 0x1F1F0D0C}),
       0,
       codes({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 8}, {5, 9}, {6, 10}, {7, 11}, {8, 12}, {9, 13}},
             64),
       {0, 1, 2, 3, 8, 9, 10, 11, 12, 13, A, A, A, A, A, A, A, A, A, A, A, A, A, A}},
      {"slot 3 past the enabled registers",
       regs_with(4, {0x03020100, 0x1F1F1F1F, 0x0B0A0908, 0x1F1F0D0C}),
       0b1001'0001,
       codes({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 28}, {5, 29}, {6, 30}, {7, 31}, {8, 64}, {9, 64}},
             64),
       {0, 1, 2, 3, 28, 29, 30, 31, P, P, A, A, A, A, A, A, A, A, A, A, A, A, A, A}},
      {"every code, a later byte winning",
       regs_with(3, {0x07060504, 0x13121000, 0x17161514}),
       0,
       codes({{0, 4},
              {1, 1},
              {2, 2},
              {3, 3},
              {12, 10},
              {13, 11},
              {14, 0},
              {15, 1},
              {16, 2},
              {17, 3},
              {18, 6},
              {19, 7},
              {20, 8},
              {21, 5}},
             64),
       {4, 1, 2, 3, A, A, A, A, A, A, A, A, 10, 11, 0, 1, 2, 3, 6, 7, 8, 5, A, A}},
  };
  // Both results come from the same registers and mask, which holds the two paths to one reading
  // of the map.
  for (const auto& c : cases) {
    // "every code": slot 1 byte 0 names position x again, so x comes from o1.x; y-w keep slot 0.
    const DecodedOutputMap decoded = OutputMap::from_regs(c.regs);
    EXPECT_EQ(OutputMap::build(decoded, c.mask).codes, c.codes) << c.name;
    EXPECT_EQ(vertex_output_layout(c.regs, c.mask), c.layout) << c.name;
  }
}

TEST(OutputMap, ApplyMakesTheVertex) {
  const auto regs = regs_with(2, {0x03020100, 0x0B0A0908});
  const OutputMap map = OutputMap::build(OutputMap::from_regs(regs), 0b101);
  Registers out{};
  out[0] = {1, 2, 3, 4};
  // o1 is outside the mask, so a 9 in the vertex would mean that slot 1 was taken for register 1
  // instead of o2.
  out[1] = {9, 9, 9, 9};
  out[2] = {0.5F, 0.25F, 0.125F, 1};
  const OutputVertex v = map.apply(out);
  EXPECT_EQ(v.position, (std::array<float, 4>{1, 2, 3, 4}));
  EXPECT_EQ(v.color, (std::array<float, 4>{0.5F, 0.25F, 0.125F, 1}));
  EXPECT_EQ(v.texcoords, (std::array<float, 6>{}));
  // No map names texcoord0 w, so it reads its default of 1, while the unmapped texture coordinates
  // and quaternion read 0.
  EXPECT_EQ(v.texcoord0_w, 1.0F);
  EXPECT_EQ(v.quaternion, (std::array<float, 4>{}));

  // One vertex is already there, so 3 shows that two were appended.
  std::vector<OutputVertex> vertices{v};
  const Registers blocks[] = {out, out};
  map.extend_vertices(blocks, vertices);
  EXPECT_EQ(vertices.size(), 3U);
  EXPECT_EQ(vertices[2], v);
}

TEST(OutputMap, PackAndEnabledRegisters) {
  Registers out{};
  for (std::size_t r = 0; r < 16; ++r) out[r] = {static_cast<float>(r), 0, 0, 0};
  // Registers 0, 4 and 7 move to places 0, 1 and 2, and each x holds its old register number. The
  // places after them must be zero, not the values they had before.
  const Registers packed = pack_output_registers(0b1001'0001, out);
  EXPECT_EQ(packed[0][0], 0.0F);
  EXPECT_EQ(packed[1][0], 4.0F);
  EXPECT_EQ(packed[2][0], 7.0F);
  for (std::size_t r = 3; r < 16; ++r) EXPECT_EQ(packed[r], ZERO);
  EXPECT_EQ(pack_output_registers(0, out), out);
  EXPECT_EQ(enabled_output_registers(0b1001'0001), (std::vector<std::uint32_t>{0, 4, 7}));
  EXPECT_EQ(enabled_output_registers(0).size(), 16U);
}

}  // namespace
}  // namespace velmor::gpu::shader
