// Lit, fogged and procedurally textured draws on lavapipe: the lookup-table block uploaded once
// per batch while its tables stand, the specialised and the run-time lighting pipelines drawing
// the same picture, and the two lighting switches, each in a CTest case of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "testing/fixtures/scoped_env.hpp"
#include "velmor-base/src/perf_stats.hpp"
#include "velmor-gpu/src/raster/fog.hpp"
#include "velmor-gpu/src/raster/lighting.hpp"
#include "velmor-gpu/src/raster/proctex_luts.hpp"
#include "velmor-vulkan/src/renderer/lut_upload.hpp"
#include "velmor-vulkan/testing/renderer/guest_surface_test_support.hpp"

namespace velmor::vulkan::renderer {
namespace {

constexpr std::uint32_t LIT_SIDE = 64;
constexpr std::uint32_t COLOUR_AT = GuestSurfaceTest::VRAM_AT;

std::uint32_t word_of(float f) {
  return std::bit_cast<std::uint32_t>(f);
}

// One quad lit by a point light through D0, its combiner adding the two lighting colours.
struct LitScene {
  LitScene() {
    regs[0x113] = 1;
    regs[0x107] = 0xF00;
    regs[0x102] = 3;  // copy
    regs[0xC0] = 0x00210021;
    regs[0xC2] = 0x00010002;
    for (const std::uint32_t stage : {0xC8, 0xD0, 0xD8, 0xF0, 0xF8}) regs[stage] = 0x000F000F;
    regs[0x8F] = 1;
    regs[0x1C4] = 0xFF00FF00 | 0x7Eu << 16;  // D0 only
    regs[0x1D9] = 0x76543210;
    regs[0x140 + 0] = 255u << 20 | 255u << 10 | 255u;  // specular 0
    regs[0x140 + 2] = 180u << 20 | 140u << 10 | 90u;   // diffuse
    regs[0x140 + 5] = 0x4000;                          // z = 2.0 as a 16-bit float
    for (std::size_t k = 0; k < 256; ++k) {
      const float x = static_cast<float>(k) / 256.0F;
      (*luts.tables)[gpu::raster::LUT_D0][k] = {x * x * x * x, 4.0F * x * x * x / 256.0F};
    }
    const std::array<std::array<float, 4>, 4> turns = {std::array<float, 4>{0.3F, 0, 0, 0.954F},
                                                       {0, 0.3F, 0, 0.954F},
                                                       {-0.3F, 0, 0, 0.954F},
                                                       {0, -0.3F, 0, 0.954F}};
    const std::array<std::array<float, 2>, 4> corners = {
        std::array<float, 2>{0, 0}, {64, 0}, {64, 64}, {0, 64}};
    for (std::size_t i = 0; i < 4; ++i) {
      gpu::Screen s;
      s.x = corners[i][0];
      s.y = corners[i][1];
      s.z = 0.5F;
      s.inv_w = 1;
      s.color = {0.5F, 0.5F, 0.5F, 1};
      s.quaternion = turns[i];
      s.view = {corners[i][0] / 32 - 1, corners[i][1] / 32 - 1, 2};
      vertices.push_back(s);
    }
  }
  [[nodiscard]] gpu::RendererRequest request() const {
    gpu::RendererRequest r;
    r.regs = regs;
    r.geometry = gpu::ShadedTriangles{.vertices = vertices, .triangles = indices};
    r.lighting_luts = &luts;
    r.fog_lut = &fog;
    const auto config = gpu::raster::LightingConfig::compile(regs);
    EXPECT_TRUE(config.has_value());
    if (config) {
      r.lit = true;
      config->append_key_words(r.lighting_words);
      r.lighting_inputs = config->lut_inputs();
    }
    r.color_address = COLOUR_AT;
    r.clip = {0, 0, LIT_SIDE, LIT_SIDE};
    r.width = LIT_SIDE;
    r.height = LIT_SIDE;
    r.depth_map = {.scale = 1, .offset = 0};
    return r;
  }

  std::array<std::uint32_t, REGISTER_WORDS> regs{};
  gpu::raster::LightingLuts luts;
  gpu::raster::FogLut fog;
  std::vector<gpu::Screen> vertices;
  std::vector<std::uint32_t> indices = {0, 1, 2, 0, 2, 3};
};

class LitDraws : public GuestSurfaceTest {
 protected:
  // Pipelines are built on the draw that asks for them, so each draw's key is its pipeline's.
  velmor::testing::ScopedEnv wait_for_shaders{"VELMOR_WAIT_FOR_SHADERS", "1"};

  void draw(const gpu::RendererRequest& request) {
    const auto drawn = renderer->draw(context, request);
    ASSERT_TRUE(drawn) << drawn.error();
  }
  // The colour buffer as the renderer drew it.
  [[nodiscard]] std::vector<std::uint8_t> picture() {
    const auto written = renderer->write_back_range(context, COLOUR_AT, 4 * LIT_SIDE * LIT_SIDE);
    EXPECT_TRUE(written) << written.error();
    return read(COLOUR_AT, 4 * LIT_SIDE * LIT_SIDE);
  }
  [[nodiscard]] std::array<std::uint32_t, FRAGMENT_WORDS> last_fragment_words() {
    const auto& key = renderer->pipelines().last_key();
    EXPECT_TRUE(key.has_value());
    return key ? key->fragment : std::array<std::uint32_t, FRAGMENT_WORDS>{};
  }
};

TEST_F(LitDraws, TablesUploadOncePerBatchWhileTheyStand) {
  LitScene scene;
  draw(scene.request());
  const LutUploads& luts = renderer->lut_uploads();
  ASSERT_TRUE(luts.last_offset);
  EXPECT_EQ(*luts.last_offset % renderer->traits().storage_align, 0u);
  EXPECT_EQ(luts.uploads, 1u);
  draw(scene.request());
  EXPECT_EQ(luts.uploads, 1u);

  // A table write between two draws: uploaded again, with the new entry.
  scene.regs[0x1C5] = 7;  // D0 entry 7
  (void)scene.luts.write_data(scene.regs, 0x800);
  draw(scene.request());
  EXPECT_EQ(luts.uploads, 2u);
  const std::uint8_t* block = renderer->batches().upload().mapped + *luts.last_offset;
  std::uint32_t value = 0;
  std::memcpy(&value, block + 4 * (LUT_LIGHTING_AT + 2 * 7), 4);
  EXPECT_EQ(value, word_of(scene.luts.table(gpu::raster::LUT_D0)[7].value));

  // A draw that reads no table uploads none; after a submit the next lit draw uploads again.
  gpu::RendererRequest unlit = scene.request();
  unlit.lit = false;
  unlit.lighting_words.clear();
  unlit.lighting_inputs = 0;
  draw(unlit);
  EXPECT_EQ(luts.uploads, 2u);
  ASSERT_TRUE(renderer->submit_batch());
  EXPECT_FALSE(luts.last_offset);
  draw(scene.request());
  EXPECT_EQ(luts.uploads, 3u);
}

TEST_F(LitDraws, SpecialisedAndRunTimeLightingDrawTheSamePicture) {
  if (std::getenv("VELMOR_DYNAMIC_LIGHTING") != nullptr ||
      std::getenv("VELMOR_NO_LIGHTING") != nullptr) {
    GTEST_SKIP() << "the lighting switches choose the pipeline";
  }
  LitScene scene;
  (void)base::PerfStats::take();
  draw(scene.request());
  const auto specialised_words = last_fragment_words();
  EXPECT_EQ(specialised_words[WORD_LIGHTING], 1u);
  EXPECT_NE(specialised_words[WORD_LIGHTING_KEY], 0u);
  const std::vector<std::uint8_t> specialised = picture();
  EXPECT_EQ(base::PerfStats::take().count_of(base::PerfCount::LightingPipelineDraws), 0u);

  // Lighting inputs of 0: the pipeline that reads the lighting words at run time.
  std::fill_n(memory.physical().vram().begin(), 4 * LIT_SIDE * LIT_SIDE, 0);
  make_renderer();
  gpu::RendererRequest run_time = scene.request();
  run_time.lighting_inputs = 0;
  draw(run_time);
  const auto run_time_words = last_fragment_words();
  EXPECT_EQ(run_time_words[WORD_LIGHTING], 1u);
  EXPECT_EQ(run_time_words[WORD_LIGHTING_KEY], 0u);
  EXPECT_EQ(run_time_words[WORD_LIGHTING_KEY + 1], 0u);
  EXPECT_EQ(picture(), specialised);
  EXPECT_EQ(base::PerfStats::take().count_of(base::PerfCount::LightingPipelineDraws), 1u);
  // Lit: not the unlit vertex colour everywhere.
  EXPECT_NE(std::count(specialised.begin(), specialised.end(), 0x7F),
            4 * LIT_SIDE * LIT_SIDE * 3 / 4);
}

TEST_F(LitDraws, NoLightingSwitchDrawsUnlit) {
  if (std::getenv("VELMOR_NO_LIGHTING") == nullptr) {
    GTEST_SKIP() << "runs under CTest with VELMOR_NO_LIGHTING set";
  }
  LitScene scene;
  draw(scene.request());
  const auto words = last_fragment_words();
  EXPECT_EQ(words[WORD_LIGHTING], 0u);
  EXPECT_EQ(words[WORD_LIGHTING_KEY], 0u);
  EXPECT_EQ(words[WORD_LIGHTING_KEY + 1], 0u);
  // The primary fragment colour is the vertex colour, the secondary black.
  const std::vector<std::uint8_t> p = picture();
  EXPECT_EQ(std::count(p.begin(), p.end(), 0x7F), 3 * LIT_SIDE * LIT_SIDE);
  EXPECT_EQ(std::count(p.begin(), p.end(), 0xFF), LIT_SIDE * LIT_SIDE);
}

TEST_F(LitDraws, DynamicLightingSwitchReadsTheSetUpAtRunTime) {
  if (std::getenv("VELMOR_DYNAMIC_LIGHTING") == nullptr) {
    GTEST_SKIP() << "runs under CTest with VELMOR_DYNAMIC_LIGHTING set";
  }
  LitScene scene;
  (void)base::PerfStats::take();
  draw(scene.request());
  const auto words = last_fragment_words();
  EXPECT_EQ(words[WORD_LIGHTING], 1u);
  EXPECT_EQ(words[WORD_LIGHTING_KEY], 0u);
  EXPECT_EQ(words[WORD_LIGHTING_KEY + 1], 0u);
  EXPECT_EQ(base::PerfStats::take().count_of(base::PerfCount::LightingPipelineDraws), 1u);
}

}  // namespace
}  // namespace velmor::vulkan::renderer
