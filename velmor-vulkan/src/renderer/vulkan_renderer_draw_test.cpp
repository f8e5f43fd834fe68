// The draw path on lavapipe: draws that end before any work (the in-between pass among them),
// the uniform block uploaded once per batch, the fixed-function state a draw records with the rows
// it marks drawn, and a taller colour surface the draw is moved into.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/fixtures/log_lines.hpp"
#include "velmor-vulkan/src/renderer/draw_state.hpp"
#include "velmor-vulkan/testing/renderer/guest_surface_test_support.hpp"
#include "velmor-vulkan/testing/renderer/quad_scene_test_support.hpp"

namespace velmor::vulkan::renderer {
namespace {

constexpr std::uint32_t DRAW_SIDE = 64;
constexpr std::uint32_t COLOUR_AT = GuestSurfaceTest::VRAM_AT;
constexpr std::uint32_t DEPTH_AT = GuestSurfaceTest::VRAM_AT + 0x40000;

// A quad over the whole target (quad_scene_test_support.hpp).
struct Scene : QuadScene {
  Scene() : QuadScene(DRAW_SIDE, DRAW_SIDE, COLOUR_AT, DEPTH_AT) {}
};

class DrawPath : public GuestSurfaceTest {
 protected:
  void draw(const Scene& scene) {
    const auto drawn = renderer->draw(context, scene.request());
    ASSERT_TRUE(drawn) << drawn.error();
  }
  [[nodiscard]] const RecordedState& recorded() const {
    const auto& state = renderer->renderings().recorder().recorded();
    EXPECT_TRUE(state.has_value());
    static const RecordedState none;
    return state ? *state : none;
  }
  [[nodiscard]] Surface& surface_at(std::uint32_t address, bool depth) {
    for (Surface& s : renderer->surfaces()) {
      if (s.address == address && s.is_depth() == depth) return s;
    }
    ADD_FAILURE() << "no surface at " << address;
    return renderer->surfaces().front();
  }
};

// Nothing to draw: success before a batch is begun.
TEST_F(DrawPath, EmptyDrawsEndBeforeAnyWork) {
  struct Case {
    const char* name;
    void (*change)(Scene&);
  };
  for (const Case c :
       {Case{"scissor clipped to nothing", [](Scene& s) { s.clip = {10, 70, 20, 80}; }},
        Case{"scissor with no width", [](Scene& s) { s.clip = {30, 0, 30, 64}; }},
        Case{"no indices", [](Scene& s) { s.indices.clear(); }}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(renderer->submit_batch());
    ASSERT_FALSE(renderer->batches().recording());
    Scene scene;
    c.change(scene);
    draw(scene);
    EXPECT_FALSE(renderer->batches().recording());
    EXPECT_TRUE(renderer->surfaces().empty());
  }
}

// Pictures in between have no images yet: their pass draws nothing, the next plain draw does.
TEST_F(DrawPath, AnInBetweenPassDrawsNothing) {
  ASSERT_TRUE(renderer->submit_batch());
  renderer->set_draw_mode(2);
  EXPECT_EQ(renderer->in_between_pass(), 2U);
  draw(Scene{});
  EXPECT_FALSE(renderer->batches().recording());
  EXPECT_TRUE(renderer->surfaces().empty());
  renderer->set_draw_mode(0);
  draw(Scene{});
  EXPECT_TRUE(renderer->batches().recording());
  EXPECT_FALSE(renderer->surfaces().empty());
}

TEST_F(DrawPath, EqualFragmentStateIsUploadedOncePerBatch) {
  Scene scene;
  draw(scene);
  const std::optional<std::uint64_t> first = renderer->fragment_uniforms().last_offset;
  ASSERT_TRUE(first);
  const std::uint64_t used = renderer->upload_used();
  draw(scene);
  EXPECT_EQ(renderer->fragment_uniforms().last_offset, first);
  EXPECT_GT(renderer->upload_used(), used);  // the vertices went in

  // Another constant colour is another block.
  scene.regs[0xC3] = 0x11223344;
  draw(scene);
  EXPECT_NE(renderer->fragment_uniforms().last_offset, first);

  // After a submission the block goes into the new batch's buffer again.
  ASSERT_TRUE(renderer->submit_batch());
  EXPECT_FALSE(renderer->fragment_uniforms().last_offset);
  draw(scene);
  const std::optional<std::uint64_t> again = renderer->fragment_uniforms().last_offset;
  ASSERT_TRUE(again);
  const std::vector<std::uint32_t>& words = renderer->fragment_uniforms().last;
  ASSERT_EQ(words.size(), FRAGMENT_UNIFORM_COUNT);
  EXPECT_EQ(words[3], 0x11223344u);
  EXPECT_EQ(std::memcmp(renderer->batches().upload().mapped + *again, words.data(),
                        FRAGMENT_UNIFORM_BYTES),
            0);
}

struct StateCase {
  const char* name;
  void (*change)(Scene&);
  bool without_logic_op = false;  // the device's capability switched off
  VkCompareOp compare = VK_COMPARE_OP_ALWAYS;
  std::uint32_t blend_enable = 0;
  std::uint32_t color_mask = 0xF;
  bool colour_drawn = true;  // dirty rows and a write watch on the colour surface
  bool depth_drawn = false;
};

// Less, depth written.
void depth_less_written(Scene& s) {
  s.with_depth();
  s.regs[0x107] = 0xF00 | 1 | 4u << 4 | 1u << 12;
}

const StateCase STATE_CASES[] = {
    {.name = "depth test with writes",
     .change = depth_less_written,
     .compare = VK_COMPARE_OP_LESS,
     .depth_drawn = true},
    {.name = "depth test without writes keeps its op",
     .change =
         [](Scene& s) {
           s.with_depth();
           s.regs[0x107] = 0xF00 | 1 | 6u << 4;
         },
     .compare = VK_COMPARE_OP_GREATER},
    {.name = "blending ONE/ZERO/ADD is no blending",
     .change =
         [](Scene& s) {
           s.regs[0x100] = 1u << 8;
           s.regs[0x101] = COPY_BLEND_WORD;
         }},
    {.name = "source-alpha blending",
     .change =
         [](Scene& s) {
           s.regs[0x100] = 1u << 8;
           s.regs[0x101] = 0x01760000;
         },
     .blend_enable = 1},
    {.name = "NoOp without the logic-op feature draws no colour but depth",
     .change =
         [](Scene& s) {
           depth_less_written(s);
           s.regs[0x102] = 6;
         },
     .without_logic_op = true,
     .compare = VK_COMPARE_OP_LESS,
     .color_mask = 0,
     .colour_drawn = false,
     .depth_drawn = true},
    {.name = "colour mask 0",
     .change = [](Scene& s) { s.regs[0x107] = 0; },
     .color_mask = 0,
     .colour_drawn = false},
    {.name = "colour writes off by register 0x113",
     .change = [](Scene& s) { s.regs[0x113] = 0; },
     .color_mask = 0,
     .colour_drawn = false},
};

TEST_F(DrawPath, DrawStateAndDrawnRows) {
  for (const StateCase& c : STATE_CASES) {
    SCOPED_TRACE(c.name);
    if (c.without_logic_op) {
      auto device_context = device::pick_gpu();
      ASSERT_TRUE(device_context) << device_context.error();
      (*device_context)->logic_op = false;
      (*device_context)->dynamic_logic_op = false;
      renderer.reset();
      auto made = VulkanRenderer::create(*device_context, false, std::nullopt);
      ASSERT_TRUE(made) << made.error();
      renderer = std::move(*made);
    } else {
      make_renderer();
    }
    Scene scene;
    c.change(scene);
    draw(scene);
    const RecordedState& state = recorded();
    EXPECT_EQ(state.depth_compare, static_cast<std::uint32_t>(c.compare));
    EXPECT_EQ(state.blend_enable, c.blend_enable);
    EXPECT_EQ(state.color_mask, c.color_mask);
    EXPECT_EQ(state.logic_op, NO_LOGIC_OP);
    const Surface& colour = surface_at(COLOUR_AT, false);
    EXPECT_EQ(colour.dirty.has_value(), c.colour_drawn);
    EXPECT_EQ(colour.write_watched.has_value(), c.colour_drawn);
    if (scene.has_depth) {
      const Surface& depth = surface_at(DEPTH_AT, true);
      EXPECT_EQ(depth.dirty.has_value(), c.depth_drawn);
      EXPECT_EQ(depth.read_watched.has_value(), c.depth_drawn);
    }
  }
}

// The switches are read once per process: these run alone under CTest with them set.
TEST_F(DrawPath, SwitchedDepthTestWithoutWritesIsAlways) {
  if (std::getenv("VELMOR_DEPTH_TEST_NOWRITE") == nullptr) {
    GTEST_SKIP() << "runs under CTest with VELMOR_DEPTH_TEST_NOWRITE=0";
  }
  Scene scene;
  scene.with_depth();
  scene.regs[0x107] = 0xF00 | 1 | 6u << 4;
  draw(scene);
  EXPECT_EQ(recorded().depth_compare, static_cast<std::uint32_t>(VK_COMPARE_OP_ALWAYS));
  // With writes the op stays.
  depth_less_written(scene);
  draw(scene);
  EXPECT_EQ(recorded().depth_compare, static_cast<std::uint32_t>(VK_COMPARE_OP_LESS));
}

TEST_F(DrawPath, SwitchedCopyBlendStaysOn) {
  if (std::getenv("VELMOR_KEEP_COPY_BLEND") == nullptr) {
    GTEST_SKIP() << "runs under CTest with VELMOR_KEEP_COPY_BLEND set";
  }
  Scene scene;
  scene.regs[0x100] = 1u << 8;
  scene.regs[0x101] = COPY_BLEND_WORD;
  draw(scene);
  EXPECT_EQ(recorded().blend_enable, 1u);
  EXPECT_EQ(recorded().blend_word, COPY_BLEND_WORD);
}

// VELMOR_SKIP_TEX=" 1F000000 ,,1f100000": exactly the draws whose unit 0 is on and reads at
// either address are left out, with success.
TEST_F(DrawPath, SwitchedSkipTexLeavesOutDrawsOfListedTextures) {
  if (std::getenv("VELMOR_SKIP_TEX") == nullptr) {
    GTEST_SKIP() << "runs under CTest with VELMOR_SKIP_TEX set";
  }
  struct Case {
    std::uint32_t address;
    bool unit_on;
    bool drawn;
  };
  const auto texels = std::make_shared<const std::vector<std::uint32_t>>(64, 0xFF00FF00);
  for (const Case c : {Case{0x1F000000, true, false}, Case{0x1F100000, true, false},
                       Case{0x1F200000, true, true}, Case{0x1F000000, false, true}}) {
    SCOPED_TRACE(c.address);
    Scene scene;
    scene.regs[0x85] = c.address / 8;
    gpu::RendererRequest request = scene.request();
    gpu::raster::SampledTexture& t = request.textures[0];
    t.present = c.unit_on;
    t.texels = texels;
    t.texel_count = 64;
    t.width = 8;
    t.height = 8;
    const std::uint64_t before = renderer->batches().counters.draws;
    const auto drawn = renderer->draw(context, request);
    ASSERT_TRUE(drawn) << drawn.error();
    EXPECT_EQ(renderer->batches().counters.draws - before, c.drawn ? 1U : 0U);
  }
}

// With VELMOR_GPU_TIMES and VELMOR_GPU_DRAW_TIMES every draw is timed and its fragments
// counted: the report lists the draw's key with its target.
TEST_F(DrawPath, SwitchedDrawTimesReportTheDrawsKinds) {
  if (std::getenv("VELMOR_GPU_DRAW_TIMES") == nullptr) {
    GTEST_SKIP() << "runs under CTest with VELMOR_GPU_TIMES and VELMOR_GPU_DRAW_TIMES set";
  }
  velmor::testing::keep_log_lines("velmor_gpu::times");
  log::set_filter("velmor_gpu::times=info");
  (void)velmor::testing::take_log_lines("velmor_gpu::times");
  make_renderer();
  ASSERT_NE(renderer->timing(), nullptr);
  ASSERT_TRUE(renderer->timing()->per_draw());
  Scene scene;
  for (int i = 0; i < 31; ++i) {
    draw(scene);
    draw(scene);
    ASSERT_TRUE(renderer->submit_batch());
  }
  ASSERT_TRUE(renderer->wait_for_batch());
  const auto lines = velmor::testing::take_log_lines("velmor_gpu::times");
  ASSERT_GE(lines.size(), 4U);
  EXPECT_EQ(lines[1].find(", shaded "), std::string::npos) << lines[1];
  // 4096 fragments a draw were counted.
  const std::string& draws = lines[3];
  EXPECT_TRUE(draws.starts_with("  draws ")) << draws;
  EXPECT_NE(draws.find("M fragments ("), std::string::npos) << draws;
  EXPECT_EQ(draws.find(", 0.00M fragments"), std::string::npos) << draws;
  EXPECT_TRUE(draws.ends_with("units 000 proctex 0 alpha test 0 blend 0 target 64x64")) << draws;
}

// A colour surface of the same buffer with more rows: the draw goes E rows further up the host
// image, keeping guest rows where they are; with depth only when the tallest depth surface of
// the depth buffer is just as tall.
TEST_F(DrawPath, TallerColourSurfaceShiftsTheDraw) {
  struct Case {
    const char* name;
    bool depth;
    std::optional<std::uint32_t> depth_height;  // of a depth surface made first
    std::uint32_t shift;
  };
  for (const Case c : {Case{"no depth", false, std::nullopt, DRAW_SIDE},
                       Case{"depth as tall", true, 2 * DRAW_SIDE, DRAW_SIDE},
                       Case{"depth of the draw's height", true, DRAW_SIDE, 0}}) {
    SCOPED_TRACE(c.name);
    make_renderer();
    ASSERT_TRUE(renderer->surface_for(
        context, {COLOUR_AT, DRAW_SIDE, 2 * DRAW_SIDE, gpu::ColorFormat::Rgba8, true},
        std::nullopt));
    if (c.depth_height) {
      ASSERT_TRUE(renderer->surface_for(
          context, {DEPTH_AT, DRAW_SIDE, *c.depth_height, gpu::DepthFormat{4}, true},
          std::nullopt));
    }
    Scene scene;
    if (c.depth) depth_less_written(scene);
    scene.clip = {8, 16, 40, 48};
    draw(scene);
    const RecordedState& state = recorded();
    EXPECT_EQ(state.viewport[1], std::bit_cast<std::uint32_t>(static_cast<float>(c.shift)));
    EXPECT_EQ(state.scissor.y, 16 + c.shift);
    EXPECT_EQ(state.scissor.height, 32u);
    // The drawn guest rows: 64 - 48 to 64 - 16, in whole strips.
    const std::size_t target = renderer->render_target()->color_surface;
    const Surface& drawn = renderer->surfaces()[target];
    EXPECT_EQ(drawn.height, DRAW_SIDE + c.shift);
    ASSERT_TRUE(drawn.dirty);
    EXPECT_EQ(*drawn.dirty, (RowRange{16, 48}));
  }
}

}  // namespace
}  // namespace velmor::vulkan::renderer
