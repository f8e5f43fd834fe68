// Program keys: the geometry pair's fold, the key bytes, and which programs share a translation.
#include "velmor-vulkan/src/renderer/program_keys.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-gpu/src/renderer_request.hpp"
#include "velmor-gpu/src/shader/glsl/geometry_layout.hpp"
#include "velmor-gpu/src/shader/glsl/reach_hash.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::vulkan::renderer {
namespace {

namespace sa = velmor::testing::shader_asm;
using gpu::shader::glsl::GeometryLayout;

// Checks how draw registers become a layout, how layout and identities fold into a pair hash, how
// a key is laid out in bytes, and when two programs get the same key. Expected hashes are fixed
// numbers, so a change to the fold or byte order shows up even if the code stays consistent with
// itself. Small assembled programs stand for the shaders, and semantics numbered 0 to 23 make each
// component distinct.
ProgramSemantics key_test_semantics() {
  ProgramSemantics s{};
  for (std::uint32_t i = 0; i < s.size(); ++i) s[i] = i;
  return s;
}

// Without `decode` the unit is loaded but not prepared, which gives the tests a program that has a
// fingerprint and no decoded form.
void load_key_unit(gpu::shader::ShaderUnit& unit, std::string_view source, bool decode = true) {
  sa::load(unit, sa::assemble_or_die(source), 0);
  if (decode) unit.prepare();
}

constexpr std::string_view KEY_PROGRAM = "mov o0, v0\nmov o1, v1\nend\n";

// The draw's registers as the translator wants them: mode 0 counts attributes, mode 2 adds the
// fixed primitive's vertices and first uniform.
TEST(ProgramKeys, TranslationLayoutFromTheDrawsRegisters) {
  // Bits outside the fields are set on purpose, such as the upper half of vertex_outputs, to show
  // that they are masked off. The draw's own per_invocation of 3 must not appear in the result.
  gpu::GeometryLayout draw{.input_config = 0x0100000B,
                           .input_maps = {0x76543210, 0xFEDCBA98},
                           .vertex_outputs = 0xABCD0013,
                           .vertex_output_count = 0xF2,
                           .config = 0x00000100,
                           .per_invocation = 3,
                           .slots = 6};
  const GeometryLayout plain = translation_layout(draw);
  // 0xF2 keeps 2 and gives 3; 0x0B is 11 and gives 12; the mask drops 0xABCD.
  EXPECT_EQ(plain, (GeometryLayout{.per_vertex = 3,
                                   .per_invocation = 12,
                                   .vertex_mask = 0x13,
                                   .input_map = 0xFEDCBA9876543210,
                                   .slots = 6}));
  // Low byte 2 selects the fixed mode, the next nibble 3 means 4 vertices, and 0x14 is the first
  // uniform.
  draw.config = 0x00140302;
  const GeometryLayout fixed = translation_layout(draw);
  ASSERT_TRUE(fixed.fixed);
  EXPECT_EQ(*fixed.fixed, (std::array<std::uint32_t, 2>{4, 0x14}));
  EXPECT_EQ(fixed.vertices(), 4u);
}

TEST(ProgramKeys, GeometryFoldTakesTheFieldsInOrder) {
  // Values worked out by hand from the fold's definition.
  const GeometryLayout layout{
      .per_vertex = 3, .per_invocation = 4, .vertex_mask = 0x13, .input_map = 0x3210, .slots = 6};
  EXPECT_EQ(geometry_pair_hash(0x1122334455667788, 0x99AABBCCDDEEFF00, 7, layout),
            0x48d3339ea74143a2U);
  // Differs from `layout` only in `fixed`, so the changed hash comes from folding
  // 0x0000000300000014 where 0 was folded before.
  GeometryLayout fixed = layout;
  fixed.fixed = std::array<std::uint32_t, 2>{3, 20};
  EXPECT_EQ(geometry_pair_hash(0x1122334455667788, 0x99AABBCCDDEEFF00, 7, fixed),
            0x46f3359371e97a89U);

  // Every field and input counts.
  std::vector<GeometryLayout> layouts(7, layout);
  // Entry 0 stays as the base, and each later entry changes a single field.
  layouts[1].per_vertex = 2;
  layouts[2].per_invocation = 5;
  layouts[3].vertex_mask = 0x17;
  layouts[4].input_map = 0x0123;
  layouts[5].fixed = std::array<std::uint32_t, 2>{20, 3};
  layouts[6].slots = 9;
  std::set<std::uint64_t> hashes;
  for (const auto& l : layouts) hashes.insert(geometry_pair_hash(1, 2, 3, l));
  hashes.insert(geometry_pair_hash(1, 2, 4, layout));
  hashes.insert(geometry_pair_hash(5, 2, 3, layout));
  // Seven layouts, one other entry point and one other vertex identity must give nine hashes; an
  // ignored input would repeat the base hash and leave the set smaller.
  EXPECT_EQ(hashes.size(), layouts.size() + 2);
}

TEST(ProgramKeys, KeyBytesAndSemanticsHash) {
  ProgramKey key{.reach_hash = 0x0102030405060708,
                 .entry_point = 0x11223344,
                 .semantics = key_test_semantics()};
  std::vector<std::uint8_t> bytes;
  append_program_key(bytes, key);
  ASSERT_EQ(bytes.size(), PROGRAM_KEY_BYTES);
  // The lowest byte of the reach hash comes first and its highest, 0x01, at index 7; the entry
  // point starts at 8.
  EXPECT_EQ(bytes[0], 0x08);
  EXPECT_EQ(bytes[7], 0x01);
  EXPECT_EQ(bytes[8], 0x44);
  // Offset 104 is the low byte of the last semantic, whose value equals its index, 23.
  EXPECT_EQ(bytes[12 + 4 * 23], 23);
  EXPECT_EQ(read_program_key(bytes), key);
  // One byte short, 107 in all, must be refused.
  EXPECT_EQ(read_program_key(base::Bytes(bytes).first(PROGRAM_KEY_BYTES - 1)), std::nullopt);
  // FNV-1a 64 over the little-endian words, worked out by hand.
  EXPECT_EQ(semantics_hash(key), 0x49684E18280B7D65U);
  // The earlier semantics fit in one byte each; all ones makes the upper three bytes of each word
  // count too.
  key.semantics.fill(0xFFFFFFFF);
  EXPECT_EQ(semantics_hash(key), 0x959504620D9CA445U);
}

TEST(ProgramKeys, UnreachedWordsShareTheProgramKeyNotTheRawKey) {
  gpu::shader::ShaderUnit a;
  gpu::shader::ShaderUnit b;
  load_key_unit(a, KEY_PROGRAM);
  // The added words follow the first program's `end`, so they change the fingerprint but are not
  // reached from entry 0.
  load_key_unit(b, std::string(KEY_PROGRAM) + "end\nnop\nend\n");
  const ProgramSemantics s = key_test_semantics();
  EXPECT_NE(raw_vertex_key(a, s), raw_vertex_key(b, s));
  EXPECT_EQ(vertex_program_key(a, s), vertex_program_key(b, s));
  EXPECT_EQ(vertex_program_key(a, s).reach_hash,
            gpu::shader::glsl::reach_hash(*a.decoded, 0).value());
  EXPECT_EQ(raw_vertex_key(a, s).reach_hash, a.fingerprint());

  ProgramSemantics other = s;
  // The code is unchanged, yet one different semantic must still give another key.
  other[5] = 9;
  EXPECT_NE(vertex_program_key(a, other), vertex_program_key(a, s));
}

TEST(ProgramKeys, UndecodedProgramsKeepTheirRawKey) {
  gpu::shader::ShaderUnit vertex;
  gpu::shader::ShaderUnit geometry;
  gpu::shader::ShaderUnit undecoded;
  load_key_unit(vertex, KEY_PROGRAM);
  load_key_unit(geometry, "setemit 0, prim\nmov o0, v0\nemit\nend\n");
  // Same source as `vertex`, so only the missing decode step sets it apart.
  load_key_unit(undecoded, KEY_PROGRAM, false);
  const ProgramSemantics s = key_test_semantics();
  EXPECT_EQ(vertex_program_key(undecoded, s), raw_vertex_key(undecoded, s));

  const GeometryLayout layout{.slots = 3};
  const ProgramKey pair = geometry_program_key(vertex, geometry, layout, s);
  // Recomputes the pair hash from the two reach hashes, in vertex then geometry order, with the
  // geometry entry point of 0.
  EXPECT_EQ(
      pair.reach_hash,
      geometry_pair_hash(gpu::shader::glsl::reach_hash(*vertex.decoded, 0).value(),
                         gpu::shader::glsl::reach_hash(*geometry.decoded, 0).value(), 0, layout));
  EXPECT_EQ(pair.entry_point, vertex.entry_point);
  // Shows that the pair really used reach hashes and did not fall back.
  EXPECT_NE(pair, raw_geometry_key(vertex, geometry, layout, s));
  // An undecoded program on either side is enough to make the whole key raw, so both positions are
  // tried.
  EXPECT_EQ(geometry_program_key(vertex, undecoded, layout, s),
            raw_geometry_key(vertex, undecoded, layout, s));
  EXPECT_EQ(geometry_program_key(undecoded, geometry, layout, s),
            raw_geometry_key(undecoded, geometry, layout, s));
}

}  // namespace
}  // namespace velmor::vulkan::renderer
