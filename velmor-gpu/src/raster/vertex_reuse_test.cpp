// The draw routine's reuse of shaded vertices: when it applies, what the seen-draw record lets
// through, and what a miss keeps for the draws after it.
#include "velmor-gpu/src/raster/vertex_reuse.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "testing/gpu/quiet_hud.hpp"
#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/raster/cpu_shading.hpp"
#include "velmor-gpu/src/raster/draw_hashes.hpp"
#include "velmor-gpu/testing/raster/draw_test_support.hpp"

namespace velmor::gpu::raster {
namespace {

namespace sa = velmor::testing::shader_asm;

// Claims every draw as an overlay, whatever the registers hold, which is enough to make
// reused_shading refuse it.
class OverlayHud final : public velmor::testing::QuietHud {
 public:
  bool is_overlay_draw(std::span<const std::uint32_t>) const override { return true; }
};

// The program multiplies the position by c0 = {2, 2, 2, 1}, so an input with x = i comes out with
// x = 2i and a test can tell which uniforms shaded a list.
class VertexReuse : public ::testing::Test {
 public:
  VertexReuse() {
    gpu.reuse = ReuseSettings{};
    sa::load(gpu.vertex_unit, sa::assemble_or_die("mul o0, c0, v0\nend\n"));
    gpu.vertex_unit.float_uniforms[0] = {2, 2, 2, 1};
    gpu.vertex_unit.prepare();
    auto& r = *gpu.regs;
    r[0x4F] = 1;
    r[0x50] = 0x03020100;
    r[0x2BD] = 1;
  }

  std::vector<VertexInputs> inputs(std::size_t n) const {
    std::vector<VertexInputs> out(n);
    // Each x is the input's own index, so a list in the wrong order would show.
    for (std::size_t i = 0; i < n; ++i) out[i][0] = {static_cast<float>(i), 1, 0, 1};
    return out;
  }
  // Hands the inputs over without a position list, as the draw routine would for a draw that is
  // not indexed.
  SharedVertices reuse(const std::vector<VertexInputs>& in) {
    return reused_shading(
        *gpu.regs, gpu,
        DrawVertices{DrawVertices::Inputs{std::nullopt, &gpu.vertex_unit, &gpu.geometry_unit, in}});
  }

  Gpu gpu;
};

TEST_F(VertexReuse, AMissIsShadedAndKeptAndTheNextSightingShares) {
  // 128 is REUSED_FROM, the smallest count that takes part.
  const std::vector<VertexInputs> in = inputs(128);
  const SharedVertices first = reuse(in);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*first,
            shade_vertices(*gpu.regs, gpu.vertex_unit, gpu.vertex_unit, in, std::nullopt).vertices);
  // Input 5 has x = 5, doubled by the uniform.
  EXPECT_EQ((*first)[5].position[0], 10.0F);
  const std::uint64_t key = corner_vertex_hash(gpu.vertex_unit, in);
  ASSERT_NE(gpu.vertex_cache.find(key), nullptr);
  // Compares pointers: the cache and the shared results hold the very list that was returned, not
  // copies.
  EXPECT_EQ(gpu.vertex_cache.find(key)->vertices, first);
  EXPECT_EQ(gpu.shared_results.get(hash_draw_state(*gpu.regs, gpu.vertex_unit, in)), first);
  // Sighting 2: found, and held for three more.
  EXPECT_EQ(reuse(in), first);
  EXPECT_EQ(gpu.recent_draws.at(key).hold, 3u);
  // A changed uniform changes the fingerprint: shaded afresh (the hold lets it be asked).
  gpu.vertex_unit.float_uniforms[0] = {3, 3, 3, 1};
  gpu.vertex_unit.prepare();
  const SharedVertices changed = reuse(in);
  ASSERT_NE(changed, nullptr);
  // Different pointers show that the old list was not handed out; x = 5 * 3 = 15 below shows that
  // the new uniform was used.
  EXPECT_NE(changed, first);
  EXPECT_EQ((*changed)[5].position[0], 15.0F);
}

TEST_F(VertexReuse, SightingsTheRecordPassesOverAreShadedAsUsual) {
  const std::vector<VertexInputs> in = inputs(200);
  // Never found: sightings 1 and 2 are fingerprinted and kept, 3 is left to the caller.
  for (int k = 1; k <= 2; ++k) {
    EXPECT_NE(reuse(in), nullptr) << k;
    // Emptying the results after each sighting makes the next lookup miss, so the record never
    // hears of a find.
    gpu.shared_results = SharedResults{};
  }
  // Sightings 1 and 2 stored a list here. Starting from an empty cache lets the size of 0 below
  // prove that sighting 3 stored nothing.
  gpu.vertex_cache = VertexCache{};
  EXPECT_EQ(reuse(in), nullptr);
  EXPECT_EQ(gpu.vertex_cache.size(), 0u);
  EXPECT_EQ(gpu.shared_results.current_size(), 0u);
}

TEST_F(VertexReuse, AppliesOnlyToLargeVertexProgramDraws) {
  const std::vector<shader::OutputVertex> shaded(200);
  // A source that is already shaded holds no Inputs, so it is refused before its 200 vertices are
  // even counted.
  EXPECT_EQ(reused_shading(*gpu.regs, gpu, DrawVertices{DrawVertices::Shaded{shaded}}), nullptr);
  struct Case {
    const char* what;
    std::function<void(VertexReuse&)> set;
    std::size_t count;
  };
  // Each case breaks a single condition: 127 is one below the threshold, and the others use 128,
  // which would otherwise qualify.
  const std::vector<Case> cases = {
      {"127 inputs", [](VertexReuse&) {}, 127},
      {"the cache off", [](VertexReuse& t) { t.gpu.reuse.vertex_cache = false; }, 128},
      {"a geometry shader", [](VertexReuse& t) { (*t.gpu.regs)[0x229] = 2; }, 128},
      {"an overlay draw", [](VertexReuse& t) { t.gpu.hud = std::make_unique<OverlayHud>(); }, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.set(*this);
    EXPECT_EQ(reuse(inputs(c.count)), nullptr);
    // Still empty because the refusal comes before seen_draws_bump; a refused draw must not count
    // as a sighting.
    EXPECT_TRUE(gpu.recent_draws.empty());
    EXPECT_EQ(gpu.vertex_cache.size(), 0u);
    // Undoes whatever the case changed, so that the next one fails for its own reason alone.
    gpu.reuse.vertex_cache = true;
    (*gpu.regs)[0x229] = 0;
    gpu.hud.reset();
  }
}

// Through the draw routine: the second of two equal draws takes the first one's list and
// draws the same pixels.
class ReuseInTheDraw : public test::DrawFixture {
 public:
  // Passes position and colour through unchanged, so the pixels depend directly on the inputs.
  ReuseInTheDraw() {
    sa::load(gpu.vertex_unit, sa::assemble_or_die("mov o0, v0\nmov o1, v1\nend\n"));
    gpu.vertex_unit.prepare();
    regs()[0x4F] = 2;
    regs()[0x50] = 0x03020100;
    regs()[0x51] = 0x0B0A0908;  // colour
    regs()[0x2BD] = 3;
    gpu.reuse = ReuseSettings{};
  }
};

TEST_F(ReuseInTheDraw, TheSecondDrawTakesTheFirstOnesList) {
  target(64, 64);
  // 43 triangles across the target, 129 inputs.
  std::vector<VertexInputs> inputs;
  // 43 * 3 = 129 inputs, just enough to pass the threshold of 128. Each triangle is 2/43 high in
  // y, about 1.5 rows of the 64.
  for (int k = 0; k < 43; ++k) {
    const float y = -1.0F + static_cast<float>(k) * (2.0F / 43.0F);
    for (const auto& [x, yy] : {std::pair{-1.0F, y}, {1.0F, y}, {0.0F, y + 2.0F / 43.0F}}) {
      VertexInputs v{};
      v[0] = {x, yy, -0.5F, 1.0F};
      // Red grows with k, so triangles taken from the wrong place in the list would change the
      // picture.
      v[1] = {static_cast<float>(k) / 43.0F, 1.0F, 0.0F, 1.0F};
      inputs.push_back(v);
    }
  }
  const DrawVertices source{
      DrawVertices::Inputs{std::nullopt, &gpu.vertex_unit, &gpu.geometry_unit, inputs}};
  const DrawResult first = raster::draw(regs(), context, gpu, source);
  // Copied out because the second draw goes to the same memory: 64 * 64 pixels of 4 bytes.
  const std::vector<std::uint8_t> drawn(vram().begin(), vram().begin() + 4 * 64 * 64);
  const std::uint64_t key = corner_vertex_hash(gpu.vertex_unit, inputs);
  EXPECT_EQ(gpu.vertex_cache.size(), 1u);
  // The first draw was a miss, which holds nothing; the rise to 3 after the second draw is what
  // shows the find.
  EXPECT_EQ(gpu.recent_draws.at(key).hold, 0u);
  // Without this the first draw's pixels would still be there, and the comparison would pass even
  // if the second drew nothing.
  std::fill_n(vram().begin(), 4 * 64 * 64, 0);
  EXPECT_EQ(raster::draw(regs(), context, gpu, source), first);
  EXPECT_EQ(gpu.recent_draws.at(key).hold, 3u);  // found in the shared results
  EXPECT_TRUE(std::equal(drawn.begin(), drawn.end(), vram().begin()));
  // Rules out the empty case, in which two draws without output would also compare equal.
  EXPECT_GT(first.amount, 0u);
}

}  // namespace
}  // namespace velmor::gpu::raster
