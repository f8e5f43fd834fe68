// Surface twins on lavapipe under synchronisation validation, on a renderer that shares the
// presenter's device: how a twin is started (a clear, a copy or a blit), plain draws drawn into
// current twins alike, a paired draw leaving its in-between version to the twins, in-between
// draws without interpolation, transfers repeated between twins, and twins that cannot be made.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "testing/fixtures/log_lines.hpp"
#include "testing/vulkan/sync_validation.hpp"
#include "velmor-vulkan/src/device/device_switches.hpp"
#include "velmor-vulkan/testing/renderer/guest_surface_test_support.hpp"
#include "velmor-vulkan/testing/renderer/quad_scene_test_support.hpp"
#include "velmor-vulkan/testing/renderer/surface_read_back_test_support.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Wider than a bloom buffer, so that surfaces take the renderer's scale.
constexpr std::uint32_t TWIN_WIDTH = 160;
constexpr std::uint32_t TWIN_HEIGHT = 64;
constexpr std::uint32_t TWIN_COLOUR_AT = GuestSurfaceTest::VRAM_AT;
constexpr std::uint32_t TWIN_DEPTH_AT = GuestSurfaceTest::VRAM_AT + 0x40000;
constexpr std::uint32_t TWIN_SHOWN_AT = GuestSurfaceTest::VRAM_AT + 0x100000;

// Image creations the renderer makes fail from now on, counted down; the others reach the
// driver.
struct ImageFailures {
  int left = 0;
  PFN_vkCreateImage real = nullptr;
};
ImageFailures image_failures;

VKAPI_ATTR VkResult VKAPI_CALL failing_create_image(VkDevice device, const VkImageCreateInfo* info,
                                                    const VkAllocationCallbacks* allocator,
                                                    VkImage* image) {
  if (image_failures.left > 0) {
    --image_failures.left;
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  }
  return image_failures.real(device, info, allocator, image);
}

// The colour target shown: a linear 64 x 64 RGBA8 buffer, its rows as they are.
gpu::DisplayTransferRequest twin_transfer() {
  gpu::DisplayTransferRequest r;
  r.input = r.physical_input = TWIN_COLOUR_AT;
  r.output = r.physical_output = TWIN_SHOWN_AT;
  r.input_width = r.output_width = r.copy_width = TWIN_WIDTH;
  r.input_height = r.output_height = r.copy_height = TWIN_HEIGHT;
  r.input_format = gpu::ColorFormat::Rgba8;
  r.output_format = gpu::ColorFormat::Rgba8;
  r.input_tiled = true;
  r.output_tiled = false;
  return r;
}

// One quad over the twins' target (quad_scene_test_support.hpp), its depth written.
struct TwinScene : QuadScene {
  TwinScene() : QuadScene(TWIN_WIDTH, TWIN_HEIGHT, TWIN_COLOUR_AT, TWIN_DEPTH_AT) {}
  void with_depth() {
    QuadScene::with_depth();
    regs[0x107] |= 1u << 12;  // depth writes
  }
};

class SurfaceTwins : public GuestSurfaceTest {
 protected:
  void SetUp() override {
    GuestSurfaceTest::SetUp();
    make_shared_renderer(false);
  }
  // On the presenter's device; with `failing`, its image creations go through
  // `failing_create_image`.
  void make_shared_renderer(bool failing) {
    renderer.reset();
    auto device_context = device::pick_gpu();
    ASSERT_TRUE(device_context) << device_context.error();
    const device::DeviceFunctions10 real = (*device_context)->v10;
    if (failing) {
      image_failures = ImageFailures{.left = 0, .real = real.vkCreateImage};
      (*device_context)->v10.vkCreateImage = &failing_create_image;
    }
    auto made = VulkanRenderer::create(*device_context, true, std::nullopt);
    (*device_context)->v10 = real;
    ASSERT_TRUE(made) << made.error();
    renderer = std::move(*made);
  }
  // Orange drawn into the colour target, green into its twin only.
  void draw_paired_pair() {
    TwinScene scene;
    draw(scene, 1);
    scene.colour({0, 1, 0, 1});
    draw(scene, 2);
  }
  [[nodiscard]] std::optional<std::size_t> shown_surface() const {
    for (std::size_t i = 0; i < renderer->surfaces().size(); ++i) {
      const Surface& s = renderer->surfaces()[i];
      if (s.address == TWIN_SHOWN_AT && !s.tiled) return i;
    }
    return std::nullopt;
  }
  void draw(const TwinScene& scene, std::uint32_t mode) {
    renderer->set_draw_mode(mode);
    const auto drawn = renderer->draw(context, scene.request());
    renderer->set_draw_mode(0);
    ASSERT_TRUE(drawn) << drawn.error();
  }
  [[nodiscard]] std::size_t index_at(std::uint32_t address, bool depth) const {
    for (std::size_t i = 0; i < renderer->surfaces().size(); ++i) {
      const Surface& s = renderer->surfaces()[i];
      if (s.address == address && s.is_depth() == depth) return i;
    }
    ADD_FAILURE() << "no surface at " << address;
    return 0;
  }
  [[nodiscard]] SurfaceImageBytes image_of(std::size_t index) {
    auto read = read_back_surface(*renderer, index);
    EXPECT_TRUE(read) << read.error();
    return read ? *read : SurfaceImageBytes{};
  }
  [[nodiscard]] SurfaceImageBytes twin_of(std::size_t index) {
    const Surface& s = renderer->surfaces().at(index);
    EXPECT_TRUE(s.twin);
    if (!s.twin) return {};
    auto read = read_back_image(*renderer, *s.twin, s.width * s.twin_scale, s.height * s.twin_scale,
                                s.is_depth());
    EXPECT_TRUE(read) << read.error();
    return read ? *read : SurfaceImageBytes{};
  }
  void fill_whole(std::uint32_t at, std::size_t n, std::array<std::uint8_t, 4> pattern) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = pattern[i % 4];
    memory.write_bytes(at, bytes);
    ASSERT_TRUE(renderer->fill_memory(at, bytes));
  }

  velmor::testing::vulkan::SyncValidation sync;
};

// With interpolation on, plain draws into targets whose twins are current draw into the twins
// alike, at the twin scale: every twin reads back as its image.
TEST_F(SurfaceTwins, ANormalFrameDrawsEveryTwinAsItsImage) {
  const std::uint32_t scale = renderer->traits().color_blits ? 2 : 1;
  ASSERT_EQ(renderer->reset_surfaces(scale), scale);
  renderer->discard_recording(true);
  ASSERT_TRUE(renderer->interpolating());
  TwinScene scene;
  scene.with_depth();
  draw(scene, 0);
  const std::size_t colour = index_at(TWIN_COLOUR_AT, false);
  const std::size_t depth = index_at(TWIN_DEPTH_AT, true);
  EXPECT_FALSE(renderer->surfaces()[colour].twin) << "no twin is current: none is needed";
  ASSERT_TRUE(renderer->refresh_twin(colour));
  ASSERT_TRUE(renderer->refresh_twin(depth));

  // A half, then a quarter, nearer and in other colours; their twin draws queued.
  scene.colour({0, 1, 0, 1}, 0.25F, 32);
  draw(scene, 0);
  EXPECT_EQ(renderer->twin_draws().size(), 1u);
  scene.colour({0, 0, 1, 1}, 0.75F, 16);
  scene.clip = {0, 8, 16, 40};
  draw(scene, 0);
  ASSERT_TRUE(renderer->submit_batch());
  EXPECT_TRUE(renderer->twin_draws().empty()) << "drawn at the submission";
  for (const std::size_t index : {colour, depth}) {
    SCOPED_TRACE(index);
    const Surface& s = renderer->surfaces()[index];
    EXPECT_TRUE(s.twin_current);
    EXPECT_EQ(s.twin_scale, scale);
    const SurfaceImageBytes image = image_of(index);
    const SurfaceImageBytes twin = twin_of(index);
    EXPECT_EQ(twin.width, image.width);
    EXPECT_EQ(twin.color, image.color);
    EXPECT_EQ(twin.depth, image.depth);
    EXPECT_EQ(twin.stencil, image.stencil);
  }
  // The last draw's colour reached the image.
  const SurfaceImageBytes image = image_of(colour);
  bool blue = false;
  for (std::size_t at = 0; at + 4 <= image.color.size(); at += 4) {
    blue = blue || (image.color[at] == 0 && image.color[at + 2] == 255);
  }
  EXPECT_TRUE(blue);
}

// A plain draw draws its twin when its colour twin is current, or its depth twin, unless its
// target is as small as a bloom buffer (128 x 256 at most).
TEST_F(SurfaceTwins, APlainDrawDrawsItsTwinWhenATwinOfItsTargetsIsCurrent) {
  struct Case {
    const char* name;
    std::uint32_t width;
    bool color_current;
    bool depth_current;
    bool twin_draw;
  };
  for (const Case c : {Case{"nothing current", TWIN_WIDTH, false, false, false},
                       Case{"colour current", TWIN_WIDTH, true, false, true},
                       Case{"depth current", TWIN_WIDTH, false, true, true},
                       Case{"small, depth current", 128, false, true, false},
                       Case{"small, colour current", 128, true, false, true}}) {
    SCOPED_TRACE(c.name);
    make_shared_renderer(false);
    TwinScene scene;
    scene.width = c.width;
    scene.clip[2] = c.width;
    scene.with_depth();
    draw(scene, 0);
    const std::size_t colour = index_at(TWIN_COLOUR_AT, false);
    const std::size_t depth = index_at(TWIN_DEPTH_AT, true);
    if (c.color_current) {
      ASSERT_TRUE(renderer->refresh_twin(colour));
    }
    if (c.depth_current) {
      ASSERT_TRUE(renderer->refresh_twin(depth));
    }
    renderer->discard_recording(true);
    draw(scene, 0);
    EXPECT_EQ(renderer->twin_draws().size(), c.twin_draw ? 1u : 0u);
    EXPECT_EQ(renderer->surfaces()[colour].twin_current, c.twin_draw || c.color_current);
    EXPECT_EQ(renderer->surfaces()[depth].twin_current, c.twin_draw || c.depth_current);
  }
}

// A paired draw goes to the images, its in-between version only to the twins; without
// interpolation an in-between draw does nothing and succeeds.
TEST_F(SurfaceTwins, APairedDrawLeavesItsInBetweenToTheTwins) {
  renderer->discard_recording(true);
  TwinScene scene;
  draw(scene, 1);
  EXPECT_TRUE(renderer->twin_draws().empty()) << "no twin draw from the paired main draw";
  scene.colour({0, 1, 0, 1});
  draw(scene, 2);
  EXPECT_EQ(renderer->twin_draws().size(), 1u);
  ASSERT_TRUE(renderer->submit_batch());
  const std::size_t colour = index_at(TWIN_COLOUR_AT, false);
  const SurfaceImageBytes image = image_of(colour);
  const SurfaceImageBytes twin = twin_of(colour);
  ASSERT_EQ(image.color.size(), std::size_t{TWIN_WIDTH} * TWIN_HEIGHT * 4);
  ASSERT_EQ(twin.color.size(), image.color.size());
  const std::array<std::uint8_t, 4> first = image.rgba(0, 0);
  const std::array<std::uint8_t, 4> second = twin.rgba(0, 0);
  EXPECT_EQ(first[0], 255);
  EXPECT_NEAR(first[1], 128, 1);
  EXPECT_EQ(second, (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
  for (std::uint32_t y = 0; y < TWIN_HEIGHT; ++y) {
    for (std::uint32_t x = 0; x < TWIN_WIDTH; ++x) {
      ASSERT_EQ(image.rgba(x, y), first) << x << " " << y;
      ASSERT_EQ(twin.rgba(x, y), second) << x << " " << y;
    }
  }
  const Surface& s = renderer->surfaces()[colour];
  EXPECT_EQ(s.dirty, (RowRange{0, TWIN_HEIGHT})) << "the main draw's rows";

  renderer->discard_recording(false);
  EXPECT_FALSE(renderer->surfaces()[colour].twin_current);
  const std::uint64_t generation = renderer->surfaces()[colour].twin_generation;
  draw(scene, 2);
  EXPECT_FALSE(renderer->batches().recording()) << "nothing drawn";
  EXPECT_TRUE(renderer->twin_draws().empty());
  EXPECT_EQ(renderer->surfaces()[colour].twin_generation, generation);
}

// A twin starts as a clear while the surface holds nothing but its last whole clear (unless
// VELMOR_TWIN_CLEAR is "0"), else as a copy; each start bumps the generation.
TEST_F(SurfaceTwins, ATwinStartsAsAClearOrACopy) {
  const char* raw = getenv("VELMOR_TWIN_CLEAR");
  const bool clears = raw == nullptr || std::string(raw) != "0";
  TwinScene scene;
  draw(scene, 0);
  const std::size_t colour = index_at(TWIN_COLOUR_AT, false);
  fill_whole(TWIN_COLOUR_AT, std::size_t{TWIN_WIDTH} * TWIN_HEIGHT * 4, {0x40, 0x30, 0x20, 0x10});
  const std::uint64_t generation = renderer->surfaces()[colour].twin_generation;
  ASSERT_TRUE(renderer->refresh_twin(colour));
  EXPECT_EQ(renderer->twin_starts().clears, clears ? 1u : 0u);
  EXPECT_EQ(renderer->twin_starts().copies, clears ? 0u : 1u);
  EXPECT_EQ(renderer->surfaces()[colour].twin_generation, generation + 1);
  EXPECT_TRUE(renderer->texture_barrier_pending());
  ASSERT_TRUE(renderer->refresh_twin(colour));
  EXPECT_EQ(renderer->surfaces()[colour].twin_generation, generation + 1) << "already current";
  const SurfaceImageBytes cleared = twin_of(colour);
  EXPECT_EQ(cleared.color, image_of(colour).color);
  // Guest RGBA8 is stored ABGR: the fill's bytes read as R 0x10, G 0x20, B 0x30, A 0x40.
  EXPECT_EQ(cleared.rgba(5, 5), (std::array<std::uint8_t, 4>{0x10, 0x20, 0x30, 0x40}));

  // Drawn over since: a copy.
  renderer->discard_recording(false);
  scene.colour({0, 0, 1, 1}, 0.5F, 32);
  draw(scene, 0);
  ASSERT_TRUE(renderer->refresh_twin(colour));
  EXPECT_EQ(renderer->twin_starts().clears, clears ? 1u : 0u);
  EXPECT_EQ(renderer->twin_starts().copies, clears ? 1u : 2u);
  EXPECT_EQ(twin_of(colour).color, image_of(colour).color);
  EXPECT_EQ(renderer->twin_starts().blits, 0u);
}

// A twin at scale 1 of a surface at 4 is a blit: colour filtered linearly, depth to the nearest.
// Run with VELMOR_TWIN_SCALE=1.
TEST_F(SurfaceTwins, ASmallerTwinIsBlitted) {
  if (getenv("VELMOR_TWIN_SCALE") == nullptr) {
    GTEST_SKIP() << "runs under CTest with VELMOR_TWIN_SCALE=1";
  }
  if (!renderer->traits().color_blits || !renderer->traits().depth_blits) {
    GTEST_SKIP() << "no blits";
  }
  ASSERT_EQ(renderer->reset_surfaces(4), 4u);
  TwinScene scene;
  scene.with_depth();
  // Its right edge falls in the middle of guest column 32: host columns 128 and 129 drawn,
  // 130 and 131 not.
  scene.colour({1, 1, 1, 1}, 0.25F, 32.5F);
  draw(scene, 0);
  const std::size_t colour = index_at(TWIN_COLOUR_AT, false);
  const std::size_t depth = index_at(TWIN_DEPTH_AT, true);
  ASSERT_EQ(renderer->surfaces()[colour].twin_scale, 1u) << "run with VELMOR_TWIN_SCALE=1";
  ASSERT_TRUE(renderer->refresh_twin(colour));
  ASSERT_TRUE(renderer->refresh_twin(depth));
  EXPECT_EQ(renderer->twin_starts().blits, 2u);
  const SurfaceImageBytes image = image_of(colour);
  const SurfaceImageBytes twin = twin_of(colour);
  ASSERT_EQ(twin.width, TWIN_WIDTH);
  EXPECT_EQ(image.rgba(129, 8)[0], 255);
  EXPECT_EQ(image.rgba(130, 8)[0], 0);
  EXPECT_EQ(twin.rgba(31, 2)[0], 255);
  EXPECT_EQ(twin.rgba(33, 2)[0], 0);
  const std::uint8_t half = twin.rgba(32, 2)[0];
  EXPECT_GT(half, 100) << "linear: half of each";
  EXPECT_LT(half, 155);
  const SurfaceImageBytes depths = twin_of(depth);
  const SurfaceImageBytes drawn = image_of(depth);
  const std::size_t row = 2 * TWIN_WIDTH;
  const std::size_t drawn_row = 8 * 4 * TWIN_WIDTH;
  EXPECT_NE(drawn.depth.at(drawn_row + 124), drawn.depth.at(drawn_row + 130));
  EXPECT_EQ(depths.depth.at(row + 31), drawn.depth.at(drawn_row + 124));
  EXPECT_EQ(depths.depth.at(row + 32), drawn.depth.at(drawn_row + 130))
      << "nearest: the undrawn host column";
}

// A transfer from a surface whose twin is current brings the destination's twin up to date and
// repeats itself between the twins; the shown buffer's twin picture is captured.
TEST_F(SurfaceTwins, ATransferIsRepeatedBetweenTheTwins) {
  renderer->discard_recording(true);
  draw_paired_pair();
  random_bytes(TWIN_SHOWN_AT, std::size_t{TWIN_WIDTH} * TWIN_HEIGHT * 4, 5);
  auto done = renderer->display_transfer(context, twin_transfer());
  ASSERT_TRUE(done) << done.error();
  ASSERT_EQ(done->declined, 0u);
  const std::optional<std::size_t> shown = shown_surface();
  ASSERT_TRUE(shown);
  const Surface& d = renderer->surfaces()[*shown];
  EXPECT_TRUE(d.twin_current);
  ASSERT_TRUE(d.twin_screen_image) << "the picture in between captured";
  EXPECT_EQ(d.twin_screen_image->state, ScreenImageState::Current);
  const SurfaceImageBytes image = image_of(*shown);
  const SurfaceImageBytes twin = twin_of(*shown);
  ASSERT_FALSE(image.color.empty());
  ASSERT_EQ(twin.color.size(), image.color.size());
  for (std::uint32_t y = 0; y < TWIN_HEIGHT; y += 7) {
    for (std::uint32_t x = 0; x < TWIN_WIDTH; x += 7) {
      ASSERT_EQ(image.rgba(x, y)[0], 255) << x << " " << y;
      ASSERT_EQ(twin.rgba(x, y), (std::array<std::uint8_t, 4>{0, 255, 0, 255})) << x << " " << y;
    }
  }
  EXPECT_TRUE(renderer->interpolating());

  // Without interpolation nothing is repeated.
  renderer->discard_recording(false);
  const std::uint64_t starts = renderer->twin_starts().copies;
  ASSERT_TRUE(renderer->display_transfer(context, twin_transfer()));
  EXPECT_FALSE(renderer->surfaces()[*shown].twin_current);
  EXPECT_EQ(renderer->twin_starts().copies, starts);
}

// A destination twin that cannot be made: the line, interpolation off, the transfer itself done.
TEST_F(SurfaceTwins, ATwinThatCannotBeMadeEndsInterpolation) {
  make_shared_renderer(true);
  velmor::testing::keep_log_lines("velmor_gpu::raster::hardware");
  (void)velmor::testing::take_log_lines("velmor_gpu::raster::hardware");
  renderer->discard_recording(true);
  draw_paired_pair();
  const SurfaceKey shown_key{TWIN_SHOWN_AT, TWIN_WIDTH, TWIN_HEIGHT, gpu::ColorFormat::Rgba8,
                             false};
  ASSERT_TRUE(renderer->surface_for(context, shown_key, std::nullopt));
  const std::optional<std::size_t> shown = shown_surface();
  ASSERT_TRUE(shown);
  image_failures.left = 1;
  auto done = renderer->display_transfer(context, twin_transfer());
  image_failures.left = 0;
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->declined, 0u);
  EXPECT_EQ(velmor::testing::take_log_lines("velmor_gpu::raster::hardware"),
            std::vector<std::string>{"the GPU could not transfer the picture in between, could "
                                     "not create an image, ERROR_OUT_OF_DEVICE_MEMORY"});
  EXPECT_FALSE(renderer->interpolating());
  for (const Surface& s : renderer->surfaces()) EXPECT_FALSE(s.twin_current);
  EXPECT_FALSE(renderer->surfaces()[*shown].twin_screen_image);
  EXPECT_EQ(image_of(*shown).rgba(3, 3)[0], 255) << "the transfer itself";
}

// A draw whose twin cannot be made: the line, interpolation off; its in-between version ends
// with success and draws nothing.
TEST_F(SurfaceTwins, ADrawWhoseTwinCannotBeMadeEndsInterpolation) {
  make_shared_renderer(true);
  velmor::testing::keep_log_lines("velmor_gpu::raster::hardware");
  (void)velmor::testing::take_log_lines("velmor_gpu::raster::hardware");
  TwinScene scene;
  draw(scene, 0);
  renderer->discard_recording(true);
  image_failures.left = 1;
  draw(scene, 2);
  image_failures.left = 0;
  EXPECT_EQ(velmor::testing::take_log_lines("velmor_gpu::raster::hardware"),
            std::vector<std::string>{"the GPU could not draw the pictures in between, could "
                                     "not create an image, ERROR_OUT_OF_DEVICE_MEMORY"});
  EXPECT_FALSE(renderer->interpolating());
  EXPECT_TRUE(renderer->twin_draws().empty());
}

// A twin draw samples the twins: a texture copied out of a surface's current twin (into the
// twin texture cache), or a surface's twin view where the draw samples the surface itself.
TEST_F(SurfaceTwins, ATwinDrawSamplesTheTwinsOfTheSurfacesItReads) {
  renderer->discard_recording(true);
  draw_paired_pair();
  const std::size_t drawn = index_at(TWIN_COLOUR_AT, false);
  const SurfaceKey other{TWIN_SHOWN_AT, TWIN_WIDTH, TWIN_HEIGHT, gpu::ColorFormat::Rgba8, true};
  auto target = renderer->surface_for(context, other, std::nullopt);
  ASSERT_TRUE(target) << target.error();
  const auto texture = [](std::uint32_t height) {
    gpu::raster::SampledTexture t;
    t.present = true;
    t.width = TWIN_WIDTH;
    t.height = height;
    t.surface_address = TWIN_COLOUR_AT;
    t.surface_format = static_cast<std::uint8_t>(gpu::ColorFormat::Rgba8);
    return t;
  };
  const std::array<gpu::raster::SampledTexture, 3> copied = {
      texture(32), gpu::raster::SampledTexture{}, gpu::raster::SampledTexture{}};
  const std::array<gpu::raster::SampledTexture, 3> whole = {
      texture(TWIN_HEIGHT), gpu::raster::SampledTexture{}, gpu::raster::SampledTexture{}};
  EXPECT_TRUE(renderer->reads_current_twin(copied));
  const VulkanRenderer::UnitPasses passes{.mode = DrawMode::Normal, .twin_draw = true};
  auto bound = renderer->bind_textures(copied, *target, TWIN_SHOWN_AT, passes);
  ASSERT_TRUE(bound) << bound.error();
  EXPECT_NE(bound->twin_views[0], bound->views[0]);
  EXPECT_EQ(bound->twin_samplers[0], bound->samplers[0]) << "one scale";
  EXPECT_EQ(renderer->surface_textures().size(), 1u);
  EXPECT_EQ(renderer->twin_textures().size(), 1u);
  EXPECT_EQ(bound->twin_views[1], bound->views[1]) << "a unit without a texture: the blank image";

  if (device::direct_textures()) {
    bound = renderer->bind_textures(whole, *target, TWIN_SHOWN_AT, passes);
    ASSERT_TRUE(bound) << bound.error();
    const Surface& s = renderer->surfaces()[drawn];
    EXPECT_EQ(bound->views[0], handle_bits(s.image.view));
    EXPECT_EQ(bound->twin_views[0], handle_bits(s.twin->view));
  }

  renderer->discard_recording(false);
  EXPECT_FALSE(renderer->reads_current_twin(copied));
}

}  // namespace
}  // namespace velmor::vulkan::renderer
