// The corner key and the draw-state fingerprint: their known values, what they cover and what
// they leave out.
#include "velmor-gpu/src/raster/draw_hashes.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::raster {
namespace {

namespace sa = velmor::testing::shader_asm;

// Builds n vertices whose register 0 values are all different, so a hash that picks the wrong
// vertex or component shows up. Vertex 2, for example, gets 9, 10, 11, 12 in register 0 and -8 in
// x of register 1. The registers not set here stay zero.
std::vector<VertexInputs> numbered(std::size_t n) {
  std::vector<VertexInputs> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto k = static_cast<float>(4 * i);
    out[i][0] = {k + 1, k + 2, k + 3, k + 4};
    out[i][1] = {-k, 0, 0, 0};
  }
  return out;
}

TEST(CornerVertexHash, KnownValuesOverTheThreeCorners) {
  shader::ShaderUnit unit;
  unit.entry_point = 5;
  // Computed apart from this code: FNV-1a steps over the float bits of register 0.
  EXPECT_EQ(corner_vertex_hash(unit, numbered(3)), 0xFE506800C3A63FA9u);
  unit.entry_point = 0;
  // Four vertices: the corners are 0, 2 and 3.
  const std::vector<VertexInputs> four = numbered(4);
  EXPECT_EQ(corner_vertex_hash(unit, four), 0x241EBBC50C719623u);
  // The same three corners picked by hand. With entry point 0 and count 4 the key must equal the
  // hash above, which ties the two functions to one value.
  const std::array<VertexInputs, 3> probes = {four[0], four[2], four[3]};
  EXPECT_EQ(vertex_cache_key(0, 4, probes), 0x241EBBC50C719623u);
}

// Nine vertices put the corners at 0, 4 and 8. Each case edits one float and says whether the hash
// may move.
TEST(CornerVertexHash, OnlyRegisterZeroOfTheCornersCounts) {
  shader::ShaderUnit unit;
  const std::vector<VertexInputs> base = numbered(9);
  const std::uint64_t h = corner_vertex_hash(unit, base);
  struct Case {
    const char* what;
    std::function<void(std::vector<VertexInputs>&)> change;
    bool changes;
  };
  const std::vector<Case> cases = {
      {"a vertex between the corners", [](auto& v) { v[3][0][0] = 99; }, false},
      {"register 1 of a corner", [](auto& v) { v[0][1][0] = 99; }, false},
      {"w of the middle corner", [](auto& v) { v[4][0][3] = 99; }, true},
      {"x of the last corner", [](auto& v) { v[8][0][0] = 99; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh copy, so one edit can't leak into the next comparison.
    std::vector<VertexInputs> changed = base;
    c.change(changed);
    EXPECT_EQ(corner_vertex_hash(unit, changed) != h, c.changes);
  }
  // The vertices are the unchanged base here, so only the entry point can make the difference.
  unit.entry_point = 1;
  EXPECT_NE(corner_vertex_hash(unit, base), h);
  // An empty list has no corners to read, and the function must end the process with this message.
  EXPECT_DEATH((void)corner_vertex_hash(unit, {}), "corner hash of no vertices");
}

// The members are public because the case lambdas reach them through a DrawStateHash reference.
// Protected access through the base type would not compile inside the derived test classes.
class DrawStateHash : public ::testing::Test {
 public:
  DrawStateHash() : regs(0x300) {
    // Reads v0 and v5.
    sa::load(unit, sa::assemble_or_die("add o0, v0, v5\nend\n"));
    // Must follow the load. The hash can leave out input registers only for a prepared unit; the
    // last test shows an unprepared one counting register 15.
    unit.prepare();
    regs[0x4F] = 1;
    regs[0x50] = 0x03020100;
    regs[0x2BD] = 1;
  }

  std::uint64_t hash(const std::vector<VertexInputs>& inputs) const {
    return hash_draw_state(regs, unit, inputs);
  }

  shader::ShaderUnit unit;
  std::vector<std::uint32_t> regs;
};

TEST_F(DrawStateHash, CoversEverythingTheShadedVerticesDependOn) {
  const std::vector<VertexInputs> inputs = numbered(5);
  const std::uint64_t h = hash(inputs);
  // Hashing the same state twice must agree, or the comparisons below would prove nothing.
  EXPECT_EQ(hash(inputs), h);
  struct Case {
    const char* what;
    std::function<void(DrawStateHash&, std::vector<VertexInputs>&)> change;
    bool changes;
  };
  // Two edits must leave the hash alone: an input register the program doesn't read, and the
  // viewport. Register 3 counts although the program reads just v0 and v5, and so does program
  // word 100 although the program is two lines long.
  const std::vector<Case> cases = {
      {"entry point", [](auto& t, auto&) { t.unit.entry_point = 1; }, true},
      {"count", [](auto&, auto& v) { v.pop_back(); }, true},
      {"output mask", [](auto& t, auto&) { t.regs[0x2BD] = 3; }, true},
      {"a program word", [](auto& t, auto&) { t.unit.program[100] = 1; }, true},
      {"a descriptor", [](auto& t, auto&) { t.unit.descriptors[7] = 1; }, true},
      {"a float uniform", [](auto& t, auto&) { t.unit.float_uniforms[95][3] = 1; }, true},
      {"an integer uniform", [](auto& t, auto&) { t.unit.int_uniforms[3][2] = 1; }, true},
      {"the boolean uniforms", [](auto& t, auto&) { t.unit.bool_uniforms = 0x8000; }, true},
      {"the output map", [](auto& t, auto&) { t.regs[0x50] = 0x0B0A0908; }, true},
      {"input register 3", [](auto&, auto& v) { v[2][3][1] = 7; }, true},
      {"an input register the program reads", [](auto&, auto& v) { v[4][5][0] = 7; }, true},
      {"an input register it does not read", [](auto&, auto& v) { v[4][6][0] = 7; }, false},
      {"the viewport", [](auto& t, auto&) { t.regs[0x41] = 0x450000; }, false},
      {"two vertices swapped", [](auto&, auto& v) { std::swap(v[0], v[1]); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DrawStateHash& t = *this;
    // The cases edit the fixture's own unit and registers, so both are saved here and put back
    // after the check. Without that, a later case would differ from h whatever it changed.
    const auto saved_unit = unit.snapshot();
    const std::vector<std::uint32_t> saved_regs = regs;
    std::vector<VertexInputs> changed = inputs;
    c.change(t, changed);
    EXPECT_EQ(hash(changed) != h, c.changes);
    unit = saved_unit.snapshot();
    regs = saved_regs;
  }
}

TEST_F(DrawStateHash, AnUnpreparedUnitHashesEveryInputRegister) {
  shader::ShaderUnit fresh;
  std::vector<VertexInputs> inputs = numbered(2);
  const std::uint64_t h = hash_draw_state(regs, fresh, inputs);
  inputs[1][15][0] = 1;
  EXPECT_NE(hash_draw_state(regs, fresh, inputs), h);
  // Holds registers 0 to 0x2BC, one word short of the output mask at 0x2BD.
  const std::vector<std::uint32_t> short_regs(0x2BD);
  EXPECT_DEATH((void)hash_draw_state(short_regs, fresh, inputs), "without the output mask");
}

}  // namespace
}  // namespace velmor::gpu::raster
