// Matrix blocks over synthetic uniform streams: a program whose position is c4-c6 times the
// vertex (class A) plus c10 on through a0.x (class B), its texture coordinate c20 on through
// a0.x (class C).
#include "velmor-gpu/src/interpolation/block_analysis.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-gpu/src/state.hpp"

namespace velmor::gpu::interpolation {
namespace {

namespace sa = velmor::testing::shader_asm;

constexpr std::string_view MATRIX_PROGRAM = R"(
  mova a0.x, v1
  dp4 r0.x, c4, v0
  dp4 r0.y, c5, v0
  dp4 r0.z, c6, v0
  mov r0.w, v0
  add o0, c10[a0.x], r0
  mov o3, c20[a0.x]
  end
)";

struct Transform {
  float degrees = 0;  // about z
  float scale = 1;
  std::array<float, 3> translation{};
};

// Rows t..t+2 as scale x the turn, with the translation in w.
void put(Uniforms& u, std::size_t t, const Transform& m) {
  const float a = m.degrees * std::numbers::pi_v<float> / 180.0F;
  const float c = std::cos(a) * m.scale;
  const float s = std::sin(a) * m.scale;
  u[t] = {c, -s, 0, m.translation[0]};
  u[t + 1] = {s, c, 0, m.translation[1]};
  u[t + 2] = {0, 0, m.scale, m.translation[2]};
}

class Blocks : public ::testing::Test {
 protected:
  void SetUp() override {
    sa::load(unit, sa::assemble_or_die(MATRIX_PROGRAM));
    unit.prepare();
    masks = fi.feed_masks_for(unit, 1U << 0, 1U << 3);
  }
  BlockMarks analyse() const { return analyse_blocks(previous, current, delta, masks); }

  shader::ShaderUnit unit;
  FrameInterpolator fi;
  FeedMasks masks;
  Uniforms previous{};
  Uniforms current{};
  Uniforms delta{};
};

TEST_F(Blocks, TheFixturesClasses) {
  for (const std::size_t u : {4, 5, 6}) EXPECT_EQ(masks.classes[u], UniformClass::Direct);
  EXPECT_EQ(masks.classes[10], UniformClass::IndexedOnly);
  EXPECT_EQ(masks.classes[20], UniformClass::SharedIndexed);
}

TEST_F(Blocks, ATurningMovingMatrixIsAccepted) {
  put(previous, 4, {10, 1, {1, 2, 3}});
  put(current, 4, {20, 1, {2, 2, 3}});
  const BlockMarks b = analyse();
  EXPECT_FALSE(b.refused);
  for (const std::size_t u : {4, 5, 6}) EXPECT_EQ(b.marks[u], BlockMark::Accepted) << u;
  EXPECT_EQ(b.marks[3], BlockMark::None);
  EXPECT_EQ(b.marks[7], BlockMark::None);
}

TEST_F(Blocks, ClassATable) {
  struct Case {
    std::string name;
    Transform before, after;
    bool accepted, refused;
  };
  // sin 64.16 degrees is 0.9: that turn changes a rotation entry by 0.9.
  const float turn_09 = std::asin(0.9F) * 180.0F / std::numbers::pi_v<float>;
  const float turn_08 = std::asin(0.8F) * 180.0F / std::numbers::pi_v<float>;
  const Case cases[] = {
      {"scale 2.01 moves on", {0, 1, {}}, {0, 2.01F, {}}, false, false},
      {"scale 2 stays", {0, 1, {}}, {0, 2, {}}, true, false},
      {"a rotation step of 0.9 refuses", {0, 1, {}}, {turn_09, 1, {}}, false, true},
      {"a rotation step of 0.8", {0, 1, {}}, {turn_08, 1, {}}, true, false},
      {"still, a jump of 26", {0, 1, {}}, {0, 1, {26, 0, 0}}, true, false},
      {"still, a jump of 161", {0, 1, {}}, {0, 1, {161, 0, 0}}, false, true},
      {"turned, a jump of 24", {30, 1, {}}, {30, 1, {24, 0, 0}}, true, false},
      {"turned, a jump of 26", {30, 1, {}}, {30, 1, {26, 0, 0}}, false, true},
      {"turned, far out, a step of a quarter",
       {30, 1, {100, 0, 0}},
       {30, 1, {125, 0, 0}},
       true,
       false},
  };
  for (const Case& c : cases) {
    previous = {};
    current = {};
    put(previous, 4, c.before);
    put(current, 4, c.after);
    const BlockMarks b = analyse();
    EXPECT_EQ(b.refused, c.refused) << c.name;
    EXPECT_EQ(b.marks[4] == BlockMark::Accepted, c.accepted) << c.name;
  }
}

TEST_F(Blocks, HistoryJudgesTheSecondDifference) {
  // Turning 55 degrees a frame: the step from 62.5 to 117.5 degrees changes the cosines by 0.92,
  // while the change of the change since 7.5 degrees is at most 0.76.
  put(previous, 4, {62.5F, 1, {}});
  put(current, 4, {117.5F, 1, {}});
  Uniforms earlier{};
  put(earlier, 4, {7.5F, 1, {}});
  // Without history the step from 40 to 80 degrees is r1 = 0.9 or more: refused.
  EXPECT_TRUE(analyse().refused);
  for (std::size_t u = 0; u < shader::FLOAT_UNIFORMS; ++u) {
    for (std::size_t k = 0; k < 4; ++k) delta[u][k] = previous[u][k] - earlier[u][k];
  }
  const BlockMarks b = analyse();
  EXPECT_FALSE(b.refused);
  EXPECT_EQ(b.marks[4], BlockMark::Accepted);
}

TEST_F(Blocks, IndexedBlocksFallBack) {
  // A lone B block that grows past twice its scale: nothing to compare with, wholly B, refused.
  put(previous, 10, {0, 1, {}});
  put(current, 10, {0, 2.01F, {}});
  EXPECT_TRUE(analyse().refused);
  // After an accepted B block it is skipped.
  previous = {};
  current = {};
  put(previous, 10, {0, 1, {5, 0, 0}});
  put(current, 10, {0, 1, {5.5F, 0, 0}});
  put(previous, 13, {0, 1, {}});
  put(current, 13, {0, 2.01F, {}});
  const BlockMarks b = analyse();
  EXPECT_FALSE(b.refused);
  EXPECT_EQ(b.marks[10], BlockMark::Accepted);
  for (const std::size_t u : {13, 14, 15}) EXPECT_EQ(b.marks[u], BlockMark::Skipped) << u;
}

TEST_F(Blocks, FallbackAgainstTheReferencesMeanScale) {
  const float turn_09 = std::asin(0.9F) * 180.0F / std::numbers::pi_v<float>;
  struct Case {
    float scale;  // of the failing block against the reference's 1
    bool refused;
  };
  for (const Case c : {Case{1.81F, false}, Case{1.79F, true}, Case{1.0F, true}, Case{0.56F, true},
                       Case{0.54F, false}}) {
    previous = {};
    current = {};
    // The reference: an accepted B block.
    put(previous, 10, {0, 1, {5, 0, 0}});
    put(current, 10, {0, 1, {5.5F, 0, 0}});
    // A B block beside it that turns too far, near the reference's translation.
    put(previous, 13, {0, c.scale, {6, 0, 0}});
    put(current, 13, {turn_09, c.scale, {6, 0, 0}});
    const BlockMarks b = analyse();
    EXPECT_EQ(b.refused, c.refused) << c.scale;
    if (!c.refused) {
      EXPECT_EQ(b.marks[13], BlockMark::Skipped) << c.scale;
    }
  }
  // Far from the reference's translation it is skipped.
  put(previous, 13, {0, 1, {1000, 0, 0}});
  put(current, 13, {turn_09, 1, {1000, 0, 0}});
  EXPECT_FALSE(analyse().refused);
}

// Through the pairing: an accepted block's changes are taken as they are, a skipped block's
// rows give nothing.
TEST_F(Blocks, PairedDrawsTakeTheBlocksMarks) {
  std::vector<std::uint32_t> regs(PICA_REGS, 0);
  const auto draw = [&](const Uniforms& u) {
    std::copy(u.begin(), u.end(), unit.float_uniforms.begin());
    return fi.match_draw(regs, unit, nullptr, true);
  };
  // A still matrix moved by 24: a jump for a lone uniform, a rigid move for the block.
  put(previous, 4, {0, 1, {}});
  put(current, 4, {0, 1, {24, 0, 0}});
  // Beside it an accepted B block and a B block that grows too fast.
  put(previous, 10, {0, 1, {5, 0, 0}});
  put(current, 10, {0, 1, {5.5F, 0, 0}});
  put(previous, 13, {0, 1, {}});
  put(current, 13, {0, 2.01F, {}});
  (void)draw(previous);
  (void)fi.take_frame();
  const auto d = draw(current);
  ASSERT_TRUE(d);
  std::vector<std::uint8_t> indices;
  for (const UniformDelta& u : *d) indices.push_back(u.index);
  EXPECT_EQ(indices, (std::vector<std::uint8_t>{4, 10}));  // rows 11 and 12 did not change
  EXPECT_EQ((*d)[0].delta, (shader::Vec4{0, 0, 0, 24}));
}

}  // namespace
}  // namespace velmor::gpu::interpolation
