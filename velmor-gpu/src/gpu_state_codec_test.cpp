// The GPU's saved form: its bytes for a fresh GPU, round trips that keep every float's bits, the
// reader's error codes, and the size checks that refuse a state with the GPU unchanged.
#include "velmor-gpu/src/gpu_state_codec.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "velmor-gpu/src/gpu.hpp"

namespace velmor::gpu {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A failed write is recorded as a test failure, but the bytes are still returned and the calling
// test goes on.
Bytes encoded(const GpuState& state) {
  base::WireWriter w;
  EXPECT_TRUE(write_gpu_state(w, state));
  return w.bytes();
}

Bytes encoded_unit(const shader::UnitState& unit) {
  base::WireWriter w;
  write_unit_state(w, unit);
  return w.bytes();
}

// Takes the head by value and appends to that copy. A head of 0x80 0x20 with 4096 zero bodies is
// the encoding of 4096 zero registers.
Bytes repeated(Bytes head, const Bytes& body, std::size_t times) {
  for (std::size_t i = 0; i < times; ++i) head.insert(head.end(), body.begin(), body.end());
  return head;
}

// A state whose every field differs from a fresh GPU's, with floats arithmetic would change.
GpuState filled_state() {
  // Starting from a fresh GPU gives each list its right length, so the filled state passes
  // check_state and can be restored.
  GpuState s = Gpu{}.saved();
  // Every 37th register up to index 4070 gets a value near the u32 maximum, which takes a
  // five-byte varint, while those between keep their fresh values.
  for (std::size_t i = 0; i < s.external_regs.size(); i += 37)
    s.external_regs[i] = static_cast<std::uint32_t>(0xFFFFFFFFu - i);
  // Shifting by 20 bits gives varints of mixed length: index 0 stays one byte, index 5 needs four
  // and index 260 needs five.
  for (std::size_t i = 0; i < s.regs.size(); i += 5)
    s.regs[i] = static_cast<std::uint32_t>(i << 20);
  // Indices 4095, 127 and 95 are the last of their lists, so an element lost at the end would
  // show.
  for (shader::UnitState* unit : {&s.vertex_unit, &s.geometry_unit}) {
    unit->program[7] = 0x4C000000u;
    unit->program[4095] = 0xFFFFFFFFu;
    unit->descriptors[127] = 0x1B;
    // Negative zero, a NaN and the smallest subnormal float are values that arithmetic or a trip
    // through text could change.
    unit->float_uniforms[95] = {-0.0f, std::numeric_limits<float>::quiet_NaN(), 1e-45f, 3.5f};
    unit->int_uniforms[0] = {1, 2, 3, 4};
    // 0xFF and 0x80 would take two bytes each as varints, so they show that these go out as single
    // bytes.
    unit->int_uniforms[3] = {0xFF, 0, 0x80, 7};
    unit->bool_uniforms = 0xFFFF;
    unit->entry_point = 0x123;
    unit->program_write_offset = 4096;
    unit->descriptor_write_offset = 9;
    unit->float_uniform_index = 95;
    unit->float_uniform_component = 3;
    unit->float_uniform_wide = true;
    unit->float_uniform_staging = {1, 0xFFFFFFFF, 3, 4};
  }
  // The loop gave both units the same values. This one difference reveals a swap of the two.
  s.geometry_unit.entry_point = 0x456;
  // A NaN with its lowest bit set: replacing it with a default NaN would lose that bit.
  s.fixed_attributes[15] = {std::bit_cast<float>(0x7FC00001u), -0.0f, 2, 3};
  s.attribute_words = {0x3F8000, 0x40000000, 0x12345678};
  s.attribute_word_index = 2;
  s.immediate_vertex[3] = {1, 2, 3, 4};
  s.immediate_attribute = 4;
  s.immediate_vertices = {std::vector<shader::Vec4>(16, shader::Vec4{5, 6, 7, 8}),
                          std::vector<shader::Vec4>(16, shader::Vec4{-1, 0, 0, 1})};
  s.pending_jump = PendingJump{0x300000, 0x200};
  s.top_screen = {0x18000000, 0x18100000, 0x18046500, 0, 720, 0x80341, 1};
  s.bottom_screen = {0x1808C000, 0, 0x180D4000, 0, 480, 2, 0};
  s.frames = 1;
  // The largest u64 would not survive a counter read or written as 32 bits.
  s.draws = std::numeric_limits<std::uint64_t>::max();
  s.fills = 3;
  s.transfers = 4;
  s.vertices = 5;
  // The last pair of the last table: 23 * 256 + 255 = 6143.
  s.lighting[6143] = {std::numeric_limits<float>::infinity(), -0.0f};
  s.proctex_pairs[383] = {0.25f, -0.125f};
  s.proctex_colours[255] = {255, 128, 0, 1};
  s.proctex_colour_differences[0] = {-1, -2, -3, -4};
  s.fog[127] = {std::bit_cast<float>(0xFFC00000u), 1};
  return s;
}

TEST(GpuStateCodec, AFreshGpuWritesItsFieldsAsTheseBytes) {
  const GpuState fresh = Gpu{}.saved();
  const Bytes bytes = encoded(fresh);
  // The vector 0, 0, 0, 1 as stored: 1.0F has the bits 0x3F800000 and goes out lowest byte first,
  // as 00 00 80 3F.
  const Bytes one_zero_one = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3F};
  // Each piece at the cursor, then `skip` bytes that other tests judge.
  struct Piece {
    const char* name;
    Bytes bytes;
    std::size_t skip;
  };
  // The list counts are varints with the low seven bits first: 0x80 0x20 is 32 * 128 = 4096, 0x80
  // 0x06 is 768 and 0x80 0x30 is 6144. The skips are element counts times element sizes, such as 8
  // bytes a pair and 16 a colour.
  const Piece pieces[] = {
      {"external registers", repeated({0x80, 0x20}, {0}, 4096), 0},
      {"PICA registers", repeated({0x80, 0x06}, {0}, 768), 0},
      {"the two units", {}, 2 * encoded_unit(fresh.vertex_unit).size()},
      {"fixed attributes", repeated({0x10}, one_zero_one, 16), 0},
      {"staging words and their count", {0, 0, 0, 0}, 0},
      {"immediate vertex", {0x10}, 16 * 16},
      {"immediate attribute and an empty immediate list", {0, 0}, 0},
      {"no pending jump", {0}, 0},
      {"screens and counters", {}, 7 + 7 + 5},
      {"lighting", {0x80, 0x30}, 6144 * 8},
      {"proctex pairs", {0x80, 0x03}, 384 * 8},
      {"proctex colours", {0x80, 0x02}, 256 * 16},
      {"proctex colour differences", {0x80, 0x02}, 256 * 16},
      {"fog", {0x80, 0x01}, 128 * 8},
  };
  std::size_t at = 0;
  std::size_t jump_at = 0;
  for (const Piece& p : pieces) {
    // Made a std::string because == on two char pointers would compare addresses. The offset is
    // kept for the jump test below, where the fields before the tag are the same.
    if (std::string(p.name) == "no pending jump") jump_at = at;
    // Checked before the iterators are formed, which must not go past the end of the bytes.
    ASSERT_LE(at + p.bytes.size() + p.skip, bytes.size()) << p.name;
    EXPECT_EQ(Bytes(bytes.begin() + at, bytes.begin() + at + p.bytes.size()), p.bytes) << p.name;
    at += p.bytes.size() + p.skip;
  }
  // The pieces must account for the whole encoding, with nothing left over.
  EXPECT_EQ(at, bytes.size());

  GpuState jumping = fresh;
  jumping.pending_jump = PendingJump{0x1000, 0x80};
  const Bytes with_jump = encoded(jumping);
  // The tag 1, then 0x1000 as 80 20 and 0x80 as 80 01. These five bytes replace the single zero
  // tag, so the encoding grows by four.
  EXPECT_EQ(Bytes(with_jump.begin() + jump_at, with_jump.begin() + jump_at + 5),
            (Bytes{0x01, 0x80, 0x20, 0x80, 0x01}));
  EXPECT_EQ(with_jump.size(), bytes.size() + 4);

  // Distinct small values show the order of the fields. Only the format, 0x80, needs two bytes, so
  // seven fields give eight bytes.
  ScreenRegs screen{1, 2, 3, 4, 5, 0x80, 1};
  base::WireWriter sw;
  write_framebuffer_regs(sw, screen);
  EXPECT_EQ(sw.bytes(), (Bytes{1, 2, 3, 4, 5, 0x80, 0x01, 1}));
}

TEST(GpuStateCodec, ARoundTripKeepsEveryFieldAndFloatBits) {
  const GpuState state = filled_state();
  const Bytes bytes = encoded(state);
  base::WireReader r(bytes);
  const auto back = read_gpu_state(r);
  ASSERT_TRUE(back.has_value()) << static_cast<int>(back.error());
  // The reader must stop exactly at the end, which read_gpu_state does not check itself.
  EXPECT_EQ(r.remaining(), 0u);
  // Equal bytes again: NaNs and negative zeros kept their bits (== would not tell).
  EXPECT_EQ(encoded(*back), bytes);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(back->fixed_attributes[15][0]), 0x7FC00001u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(back->fog[127].value), 0xFFC00000u);
  // The fields compared with == from here on hold no NaN. Comparing whole states would fail even
  // after a perfect round trip, as a NaN is unequal to itself.
  EXPECT_EQ(back->external_regs, state.external_regs);
  EXPECT_EQ(back->geometry_unit.entry_point, 0x456u);
  EXPECT_EQ(back->immediate_vertices, state.immediate_vertices);
  EXPECT_EQ(back->pending_jump, state.pending_jump);
  EXPECT_EQ(back->bottom_screen, state.bottom_screen);
  EXPECT_EQ(back->draws, state.draws);
  EXPECT_EQ(back->proctex_colour_differences, state.proctex_colour_differences);

  // Counters alone, in their order.
  base::WireWriter cw;
  write_gpu_counters(cw, state);
  base::WireReader cr(cw.bytes());
  GpuState counters;
  ASSERT_TRUE(read_gpu_counters(cr, counters));
  // The five values all differ, so two counters read in the wrong order would show.
  EXPECT_EQ((std::vector{counters.frames, counters.draws, counters.fills, counters.transfers,
                         counters.vertices}),
            (std::vector<std::uint64_t>{1, std::numeric_limits<std::uint64_t>::max(), 3, 4, 5}));
}

TEST(GpuStateCodec, DamagedInputFailsWithItsCode) {
  const Bytes bytes = encoded(filled_state());
  const Bytes unit = encoded_unit(Gpu{}.saved().vertex_unit);
  // A fresh unit ends with its wide flag and four zero staging words.
  Bytes wide_2 = unit;
  // The last five bytes are the flag and four one-byte staging words, so the flag is at size - 5.
  wide_2[wide_2.size() - 5] = 2;
  Bytes bool_uniforms_long = unit;
  // A fresh unit's bool uniforms are the one byte before its five zero cursors, the flag and the
  // staging words: make it a three-byte u16 whose last byte is too large.
  bool_uniforms_long[bool_uniforms_long.size() - 11] = 0x80;
  // Ten bytes follow the bool uniforms: five cursors, the flag and four staging words. With the
  // 0x80 already set, the varint reads 80 80 04, which is 4 * 16384 = 65536, one more than a u16
  // holds.
  bool_uniforms_long.insert(bool_uniforms_long.end() - 10, {0x80, 0x04});
  // The pending jump's tag sits after the immediate list, which is the byte before it.
  GpuState fresh = Gpu{}.saved();
  Bytes tag_2 = encoded(fresh);
  // Counts back from the end through fog, both colour lists, the proctex pairs, the lighting and
  // 19 one-byte screen registers and counters, then one more for the tag. The assertion below
  // catches an offset that is no longer right.
  const std::size_t tag_at = tag_2.size() - (7 + 7 + 5) - (2 + 6144 * 8) - (2 + 384 * 8) -
                             2 * (2 + 256 * 16) - (2 + 128 * 8) - 1;
  ASSERT_EQ(tag_2[tag_at], 0);
  tag_2[tag_at] = 2;

  struct Case {
    const char* name;
    Bytes input;
    bool unit_only;
    base::WireError error;
  };
  // In the overlong register, 0x01 is a list count of one. The fifth byte, 0x10, is shifted left
  // by 28 and sets bit 32. The unit cut by 20 bytes loses the 11 after its integer uniforms and
  // nine of theirs.
  const Case cases[] = {
      {"nothing", {}, false, base::WireError::end_of_input},
      {"cut inside the registers",
       {bytes.begin(), bytes.begin() + 100},
       false,
       base::WireError::end_of_input},
      {"cut inside the lighting",
       {bytes.begin(), bytes.begin() + bytes.size() / 2},
       false,
       base::WireError::end_of_input},
      {"cut before the last byte",
       {bytes.begin(), bytes.end() - 1},
       false,
       base::WireError::end_of_input},
      {"a register longer than a u32",
       {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x10},
       false,
       base::WireError::bad_varint},
      {"a pending jump tagged 2", tag_2, false, base::WireError::bad_option_tag},
      {"float_uniform_wide 2", wide_2, true, base::WireError::bad_bool},
      {"bool uniforms past a u16", bool_uniforms_long, true, base::WireError::bad_varint},
      {"a unit cut in its integer uniforms",
       {unit.begin(), unit.end() - 20},
       true,
       base::WireError::end_of_input},
  };
  for (const Case& c : cases) {
    base::WireReader r(c.input);
    // Unit cases hold only a unit's bytes, so they go to the unit reader directly instead of
    // through a whole state.
    const base::WireError error =
        c.unit_only ? read_unit_state(r).error() : read_gpu_state(r).error();
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST(GpuStateCodec, StatesOfWrongSizesReadAndAreRefusedWithTheGpuUnchanged) {
  constexpr const char* REGISTERS = "the GPU's registers do not fit";
  constexpr const char* UNITS = "the shader units do not fit";
  constexpr const char* TABLES = "the lookup tables do not fit";
  struct Case {
    const char* name;
    std::function<void(GpuState&)> spoil;
    const char* message;
  };
  // Most sizes miss by just one, in both directions, so a check that only set a minimum or a
  // maximum would be caught. Each message appears at least once.
  const Case cases[] = {
      {"767 PICA words", [](GpuState& s) { s.regs.pop_back(); }, REGISTERS},
      {"4097 external words", [](GpuState& s) { s.external_regs.push_back(0); }, REGISTERS},
      {"17 immediate inputs", [](GpuState& s) { s.immediate_vertex.push_back({}); }, REGISTERS},
      {"4095 program words", [](GpuState& s) { s.vertex_unit.program.pop_back(); }, UNITS},
      {"129 geometry descriptors", [](GpuState& s) { s.geometry_unit.descriptors.push_back(0); },
       UNITS},
      {"127 fog pairs", [](GpuState& s) { s.fog.pop_back(); }, TABLES},
      // Several misfits: the registers speak first, then the units.
      {"everything wrong",
       [](GpuState& s) {
         s.fog.pop_back();
         s.vertex_unit.program.clear();
         s.regs.clear();
       },
       REGISTERS},
      {"units and tables wrong",
       [](GpuState& s) {
         s.fog.pop_back();
         s.geometry_unit.program.clear();
       },
       UNITS},
  };
  const GpuState good = filled_state();
  Gpu gpu;
  ASSERT_TRUE(gpu.check_state(good).has_value());
  ASSERT_TRUE(gpu.restore(good).has_value());
  // Kept as bytes because the state contains NaNs, which would make == fail even for an unchanged
  // GPU.
  const Bytes before = encoded(gpu.saved());
  for (const Case& c : cases) {
    // A new copy for each case, so one case's damage does not carry over to the next.
    GpuState bad = good;
    c.spoil(bad);
    // The reader takes any sizes; only the check refuses them.
    const Bytes bytes = encoded(bad);
    base::WireReader r(bytes);
    const auto read = read_gpu_state(r);
    ASSERT_TRUE(read.has_value()) << c.name;
    const auto checked = gpu.check_state(*read);
    ASSERT_FALSE(checked.has_value()) << c.name;
    EXPECT_EQ(checked.error(), c.message) << c.name;
    // restore() is called even though the check has already refused the state: it must refuse with
    // the same message and leave the saved bytes equal to those from before.
    const auto restored = gpu.restore(*read);
    ASSERT_FALSE(restored.has_value()) << c.name;
    EXPECT_EQ(restored.error(), c.message) << c.name;
    EXPECT_EQ(encoded(gpu.saved()), before) << c.name;
  }
  // A GPU's own fresh state has to pass, with its empty immediate list and no pending jump.
  EXPECT_TRUE(gpu.check_state(Gpu{}.saved()).has_value());
}

}  // namespace
}  // namespace velmor::gpu
