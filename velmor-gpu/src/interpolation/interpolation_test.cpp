// The frame interpolator over a hand-assembled program whose position reads c0 directly (class
// A), c10 on through a0.x (class B) and whose texture coordinate reads c20 on through a0.x too
// (class C): pairing, partners, jumps, hold-offs and the blend.
#include "velmor-gpu/src/interpolation/interpolation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-gpu/src/interpolation/draw_fingerprint.hpp"
#include "velmor-gpu/src/state.hpp"

namespace velmor::gpu::interpolation {
namespace {

namespace sa = velmor::testing::shader_asm;

// With the default output map: o0 the position, o3 texture coordinate 0.
constexpr std::string_view PROGRAM = R"(
  mova a0.x, v1
  add r0, c0, v0
  add o0, c10[a0.x], r0
  mov o3, c20[a0.x]
  end
)";

using Setter = std::function<void(Uniforms&)>;
using Deltas = std::optional<std::vector<UniformDelta>>;

// Drives a FrameInterpolator with draws that differ only in what a setter leaves in the uniforms.
// A test records one frame through draw(), closes it with take_frame() so that it becomes the
// previous frame, then draws again and looks at the deltas. Regs and unit stay the same between
// draws unless a test changes them, so the draws share one fingerprint and can pair.
class Interpolator : public ::testing::Test {
 protected:
  void SetUp() override {
    sa::load(unit, sa::assemble_or_die(PROGRAM));
    unit.prepare();
    regs[0x228] = 4;
  }

  // One draw with the uniforms the setter leaves on a zero block.
  Deltas draw(const Setter& set, bool pairing = true,
              const shader::ShaderUnit* geometry = nullptr) {
    // Every draw starts from zeroes, so a uniform set for an earlier draw does not carry over into
    // this one.
    Uniforms u{};
    set(u);
    std::copy(u.begin(), u.end(), unit.float_uniforms.begin());
    return fi.match_draw(regs, unit, geometry, pairing);
  }
  static Setter x(float value, std::size_t uniform = 0) {
    return [value, uniform](Uniforms& u) { u[uniform][0] = value; };
  }
  // Looks only in the frame being recorded, so it must be called after a draw and before
  // take_frame(). Once that frame is closed, at() throws for a missing key. The null geometry
  // means draws made with a geometry unit are not found here.
  [[nodiscard]] const DrawHistory& history() const {
    return fi.current.at(draw_fingerprint(regs, unit, nullptr));
  }

  std::vector<std::uint32_t> regs = std::vector<std::uint32_t>(PICA_REGS, 0);
  shader::ShaderUnit unit;
  FrameInterpolator fi;
};

// The read c10[a0.x] can reach any uniform from 10 up and c20[a0.x] any from 20 up. So 10 to 19
// feed the position alone, while 20 to 95 may feed both outputs. Compared are c0 and the 86
// uniforms from 10 to 95.
TEST_F(Interpolator, TheProgramsUniformClasses) {
  const FeedMasks& m = fi.feed_masks_for(unit, 1U << 0, 1U << 3);
  EXPECT_EQ(m.classes[0], UniformClass::Direct);
  for (std::size_t u = 10; u < 20; ++u) EXPECT_EQ(m.classes[u], UniformClass::IndexedOnly) << u;
  for (std::size_t u = 20; u < 96; ++u) EXPECT_EQ(m.classes[u], UniformClass::SharedIndexed) << u;
  EXPECT_EQ(m.classes[1], UniformClass::None);
  EXPECT_EQ(m.compared_count, 1 + 86);
  // The draw's own masks come from the output map and the enable mask.
  EXPECT_EQ(output_registers(regs).geometry, 1U << 0);
  EXPECT_EQ(output_registers(regs).texture, 1U << 3);
  // Slots go to the set bits in rising order: bits 1, 2, 5 and 7 are set, so slot 0 lands on o1
  // and slot 3 on o7.
  regs[0x2BD] = 0b1010'0110;  // slot 0 is o1, slot 3 is o7
  EXPECT_EQ(output_registers(regs).geometry, 1U << 1);
  EXPECT_EQ(output_registers(regs).texture, 1U << 7);
}

// Uniform values are no part of the cache key: the first two draws share an entry. The changed
// bool uniforms add a second, the changed output mask a third, and the last draw reuses that one.
TEST_F(Interpolator, FeedMasksAreCachedPerProgramStateAndOutputs) {
  draw(x(1));
  draw(x(2));
  EXPECT_EQ(fi.feed_masks.size(), 1U);
  unit.bool_uniforms = 1;
  draw(x(1));
  regs[0x2BD] = 0b1010'0110;
  draw(x(1));
  draw(x(3));
  EXPECT_EQ(fi.feed_masks.size(), 3U);
}

TEST_F(Interpolator, FingerprintKeepsAddressesOut) {
  const std::uint64_t base = draw_fingerprint(regs, unit, nullptr);
  struct Case {
    std::uint32_t reg, value;
    bool same;
  };
  // Each row changes one register from the base state. Register 0x227 appears twice because only
  // some of its bits count: 0x1234 leaves the fingerprint as it was, while bit 31 changes it.
  const Case cases[] = {
      {0x200, 0x1000, true},    {0x203, 0x40, true},      {0x206, 0x80, true},
      {0x227, 0x1234, true},    {0x227, 1U << 31, false}, {0x201, 1, false},
      {0x205 + 33, 1, false},   {0x228, 6, false},        {0x22A, 1, false},
      {0x25E, 1U << 8, false},  {0x229, 2, false},        {0x11E, 240, false},
      {0x117, 2U << 16, false}, {0x116, 3, false},        {0x085, 0x10, false},
  };
  for (const Case& c : cases) {
    const std::uint32_t kept = regs[c.reg];
    regs[c.reg] = c.value;
    EXPECT_EQ(draw_fingerprint(regs, unit, nullptr) == base, c.same) << std::hex << c.reg;
    // Restored so that the next row differs from the base in its own register alone.
    regs[c.reg] = kept;
  }
  unit.entry_point = 1;
  EXPECT_NE(draw_fingerprint(regs, unit, nullptr), base);
  // Back to the base entry point, or the next check would pass without the geometry unit having
  // any effect.
  unit.entry_point = 0;
  shader::ShaderUnit geometry;
  EXPECT_NE(draw_fingerprint(regs, unit, &geometry), base);
}

// The five counts are, in order: draws seen, draws that found a partner, draws given deltas, draws
// refused for a jump, and jumps met while the partner still holds off. A draw can be paired and
// still get nothing, as with identical uniforms or a geometry unit, which both count {1, 1, 0, 0,
// 0}.
TEST_F(Interpolator, PairingTable) {
  shader::ShaderUnit geometry;
  struct Case {
    std::string name;
    std::vector<std::vector<Setter>> frames;
    bool pairing = true;
    bool with_geometry = false;
    std::vector<bool> given;  // per draw of the last frame
    InterpolationCounts counts;
  };
  const Case cases[] = {
      {"the first frame", {{x(1), x(2)}}, true, false, {false, false}, {2, 0, 0, 0, 0}},
      {"without the pairing flag", {{x(1)}, {x(2)}}, false, false, {false}, {1, 0, 0, 0, 0}},
      {"bit-identical uniforms", {{x(1)}, {x(1)}}, true, false, {false}, {1, 1, 0, 0, 0}},
      {"moved", {{x(1)}, {x(1.5F)}}, true, false, {true}, {1, 1, 1, 0, 0}},
      {"more current draws than previous",
       {{x(1), x(2)}, {x(1.5F), x(2.5F), x(3)}},
       true,
       false,
       {true, true, false},
       {3, 2, 2, 0, 0}},
      {"a geometry draw", {{x(1)}, {x(1.5F)}}, true, true, {false}, {1, 1, 0, 0, 0}},
      {"a class A jump refuses", {{x(0)}, {x(10)}}, true, false, {false}, {1, 1, 0, 1, 0}},
      {"a class B jump drops the uniform",
       {{x(0, 10)}, {[](Uniforms& u) {
          // The same step from 0 to 10 refuses the draw when c0 makes it; here c0 moves by only
          // 0.5, and the draw is still given.
          u[10][0] = 10;
          u[0][0] = 0.5F;
        }}},
       true,
       false,
       {true},
       {1, 1, 1, 0, 0}},
      {"class C sixty-fourths stay",
       {{x(0.5F, 20)}, {x(0.75F, 20)}},
       true,
       false,
       {false},
       {1, 1, 0, 0, 0}},
      {"class C off the sixty-fourths",
       {{x(0.5F, 20)}, {x(0.51F, 20)}},
       true,
       false,
       {true},
       {1, 1, 1, 0, 0}},
      {"a NaN is unequal",
       {{x(std::nanf(""))}, {x(std::nanf(""))}},
       true,
       false,
       {true},
       {1, 1, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    // A fresh interpolator for each case, so no history or hold-off leaks in from the case before.
    fi = FrameInterpolator{};
    std::vector<Deltas> answers;
    for (const auto& frame : c.frames) {
      answers.clear();
      for (const Setter& s : frame)
        answers.push_back(draw(s, c.pairing, c.with_geometry ? &geometry : nullptr));
      // The last frame stays open: its answers are compared first, and the take_frame() below then
      // returns the counts of that frame alone.
      if (&frame != &c.frames.back()) fi.take_frame();
    }
    ASSERT_EQ(answers.size(), c.given.size()) << c.name;
    for (std::size_t i = 0; i < answers.size(); ++i) {
      EXPECT_EQ(answers[i].has_value(), c.given[i]) << c.name << " draw " << i;
    }
    EXPECT_EQ(fi.take_frame(), c.counts) << c.name;
  }
}

TEST_F(Interpolator, ADeltaPerChangedComponent) {
  draw([](Uniforms& u) {
    u[0] = {1, 2, 3, 4};
    u[10] = {5, 0, 0, 0};
    u[1] = {9, 9, 9, 9};
  });
  fi.take_frame();
  const Deltas d = draw([](Uniforms& u) {
    u[0] = {1.5F, 2, 3, 3.5F};
    u[10] = {5, 0.25F, 0, 0};
    u[1] = {0, 0, 0, 0};
  });
  ASSERT_TRUE(d);
  // Uniform 1 feeds nothing and is not compared.
  const std::vector<UniformDelta> want = {
      {{1, 2, 3, 4}, 0, {0.5F, 0, 0, -0.5F}},
      {{5, 0, 0, 0}, 10, {0, 0.25F, 0, 0}},
  };
  EXPECT_EQ(*d, want);
  // The history indexes deltas by draw and then by uniform number. Uniform 1 went from 9 to 0, yet
  // its entry stays zero because it is not compared.
  EXPECT_EQ(history().deltas[0][0], (shader::Vec4{0.5F, 0, 0, -0.5F}));
  EXPECT_EQ(history().deltas[0][1], (shader::Vec4{}));
}

// Components are judged one by one. The first goes from 32/64 to 48/64, so its base is already the
// current 0.75 and its delta 0. The second reaches 0.3, which is no sixty-fourth, so it starts
// from the previous 0.25 and moves.
TEST_F(Interpolator, ClassCSixtyFourthsKeepTheCurrentValue) {
  draw([](Uniforms& u) { u[20] = {0.5F, 0.25F, 0, 0}; });
  fi.take_frame();
  const Deltas d = draw([](Uniforms& u) { u[20] = {0.75F, 0.3F, 0, 0}; });
  ASSERT_TRUE(d);
  ASSERT_EQ(d->size(), 1U);
  EXPECT_EQ((*d)[0].base, (shader::Vec4{0.75F, 0.25F, 0, 0}));
  EXPECT_EQ((*d)[0].delta, (shader::Vec4{0, 0.3F - 0.25F, 0, 0}));
}

// A step is measured against the one before it. From 0.1 to 10 is 9.9 after a step of 0.1, a jump
// that sets the hold-off to 4. From 10 to 19.9 is 9.9 again, so the draw is given while the
// counter runs down by one a frame.
TEST_F(Interpolator, AJumpHoldsOffTheFollowingFrames) {
  // Moving steadily is no jump; the step to 10 is, and refuses the draw.
  const float xs[] = {0, 0.1F, 10, 19.9F, 29.8F, 39.7F, 49.6F};
  std::vector<int> hold_offs;
  std::vector<bool> given;
  for (const float v : xs) {
    given.push_back(draw(x(v)).has_value());
    // Read before take_frame(), as history() sees only the frame still being recorded.
    hold_offs.push_back(history().hold_off[0]);
    fi.take_frame();
  }
  EXPECT_EQ(given, (std::vector<bool>{false, true, false, true, true, true, true}));
  EXPECT_EQ(hold_offs, (std::vector<int>{0, 0, 4, 3, 2, 1, 0}));

  // A jump while the partner still holds off counts in the last counter.
  fi = FrameInterpolator{};
  draw(x(0));
  fi.take_frame();
  draw(x(10));
  EXPECT_EQ(fi.take_frame(), (InterpolationCounts{1, 1, 0, 1, 0}));
  // Going back to 0 is a step of -10 after one of +10, so it is a second jump, met while the first
  // one's hold-off is running.
  draw(x(0));
  EXPECT_EQ(fi.take_frame(), (InterpolationCounts{1, 1, 0, 0, 1}));
}

TEST_F(Interpolator, PartnersComeFromTheWindowOnly) {
  // 40 draws of one key at 0, 1, ..., 39.
  for (int i = 0; i < 40; ++i) draw(x(static_cast<float>(i)));
  fi.take_frame();
  // The first draw sits at 20: draw 20 matches exactly but lies outside [0, 16); 15 is nearest.
  const Deltas d = draw(x(20));
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)[0].base[0], 15.0F);
  // The chosen draw is marked as taken, so no later draw of this frame can pair with it.
  EXPECT_EQ(fi.previous.begin()->second.taken[15], 1);
  // Below 33 draws the whole frame is the window.
  fi.take_frame();
  // With no previous frame the 32 draws below find no partners, so they carry no motion or
  // hold-off into the next frame.
  fi.previous.clear();
  for (int i = 0; i < 32; ++i) draw(x(static_cast<float>(i)));
  fi.take_frame();
  // 30 and 31 are both 0.5 away; the search runs upwards and replaces its best only for a smaller
  // distance, so 30 stays.
  const Deltas near = draw(x(30.5F));
  ASSERT_TRUE(near);
  EXPECT_EQ((*near)[0].base[0], 30.0F);
}

TEST_F(Interpolator, DrawKComesFirstAndTiesKeepTheFirst) {
  // Previous draws at 1 and 1.5; the first current draw is as far from both: draw 0 stays.
  draw(x(1));
  draw(x(1.5F));
  fi.take_frame();
  Deltas d = draw(x(1.25F));
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)[0].base[0], 1.0F);
  // The second, nearer draw 0, has only draw 1 left.
  d = draw(x(1.125F));
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)[0].base[0], 1.5F);
  // A NaN distance loses to any finite one.
  fi = FrameInterpolator{};
  draw(x(std::nanf("")));
  draw(x(5));
  fi.take_frame();
  // Draw 0 is considered first, at an infinite distance; draw 1 is 1 away and replaces it.
  d = draw(x(4));
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)[0].base[0], 5.0F);
}

TEST_F(Interpolator, BlendAtTheEndsAndTheSpare) {
  draw([](Uniforms& u) { u[0] = {1, 2, 3, 4}; });
  fi.take_frame();
  const auto now = [](Uniforms& u) {
    u[0] = {1.5F, 2, 3.5F, 4};
    u[7] = {7, 7, 7, 7};
  };
  const Deltas d = draw(now);
  ASSERT_TRUE(d);
  const UniformBlock at0 = fi.blend_uniforms(*d, unit.float_uniforms, 0.0F);
  EXPECT_EQ(at0[0], (shader::Vec4{1, 2, 3, 4}));
  // Uniform 7 has no delta, so the blend takes it from the current uniforms even at 0.
  EXPECT_EQ(at0[7], (shader::Vec4{7, 7, 7, 7}));
  fi.recycle_uniforms(at0);
  const UniformBlock at1 = fi.blend_uniforms(*d, unit.float_uniforms, 1.0F);
  EXPECT_FALSE(fi.spare.has_value());  // taken for the blend
  EXPECT_EQ(at1, unit.float_uniforms);
  fi.recycle_uniforms(at1);
  fi = FrameInterpolator{};
  draw([](Uniforms& u) { u[0] = {1, 2, 3, 4}; });
  fi.take_frame();
  // Fills the unit by hand instead of calling draw(), which would match this draw itself and use
  // up the only partner before midpoint_uniforms() could.
  const auto mid = [&] {
    Uniforms u{};
    u[0] = {1.6F, 2, 3, 4};
    std::copy(u.begin(), u.end(), unit.float_uniforms.begin());
    return fi.midpoint_uniforms(regs, unit, nullptr, true);
  }();
  ASSERT_TRUE(mid);
  EXPECT_EQ((*mid)[0], (shader::Vec4{1.0F + (1.6F - 1.0F) * 0.5F, 2, 3, 4}));
  EXPECT_FALSE(fi.midpoint_uniforms(regs, unit, nullptr, false));
}

// The taken flags stay empty while a frame is recorded and get one zero per draw when it is
// closed. The repeated x(1) yields no delta but still takes draw 0, hence {1, 0}.
TEST_F(Interpolator, TakeFrameSizesTakenAndForgetEmpties) {
  draw(x(1));
  draw(x(2));
  EXPECT_TRUE(history().taken.empty());
  fi.take_frame();
  draw(x(1));
  EXPECT_EQ(fi.previous.begin()->second.taken, (std::vector<std::uint8_t>{1, 0}));
  fi.take_frame();
  EXPECT_EQ(fi.previous.begin()->second.taken, (std::vector<std::uint8_t>{0}));
  fi.forget();
  EXPECT_TRUE(fi.previous.empty());
  EXPECT_TRUE(fi.current.empty());
  EXPECT_EQ(fi.counts, InterpolationCounts{});
}

// Draws past the limit are counted but leave no snapshot: of five, draws 0 to 2 are kept. The
// later draw at 0.5 is equally far from 0 and 1 and pairs with draw 0, its own place.
TEST_F(Interpolator, AFrameWithoutANewPictureStopsGrowing) {
  fi.frame_draw_limit = 3;
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(draw(x(static_cast<float>(i))));
  EXPECT_EQ(history().snapshots.size(), 3U);
  EXPECT_EQ(fi.counts[COUNT_SEEN], 5U);
  // The next frame records again, and pairs with what was kept.
  fi.take_frame();
  EXPECT_TRUE(draw(x(0.5F)));
  EXPECT_EQ(history().snapshots.size(), 1U);
}

}  // namespace
}  // namespace velmor::gpu::interpolation
