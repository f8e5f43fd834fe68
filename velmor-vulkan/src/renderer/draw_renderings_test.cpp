// Draws recorded on lavapipe with synchronisation validation: host-vertex triangles through the
// placed vertices' pipeline read back from their surface, and the twin draws' renderings,
// barriers and skipped draws.
#include "velmor-vulkan/src/renderer/draw_renderings.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/vulkan/sync_validation.hpp"
#include "testing/vulkan/validation_listener.hpp"
#include "velmor-vulkan/src/renderer/part_cache.hpp"
#include "velmor-vulkan/src/renderer/pipeline_creation.hpp"
#include "velmor-vulkan/testing/renderer/guest_surface_test_support.hpp"
#include "velmor-vulkan/testing/renderer/surface_read_back_test_support.hpp"

namespace velmor::vulkan::renderer {
namespace {

constexpr std::uint32_t RENDERING_SIDE = 64;
using Rgba = std::array<std::uint8_t, 4>;
constexpr Rgba RED = {255, 0, 0, 255};
constexpr Rgba GREEN = {0, 255, 0, 255};
constexpr Rgba BLUE = {0, 0, 255, 255};
// Equals the zero clear that give_twin records, alpha included, so an undrawn pixel differs from
// every colour drawn here.
constexpr Rgba NOTHING = {0, 0, 0, 0};

// Maps 0 to 0.0 and 255 to 1.0. The colours above use just these two values, so reading them back
// from 8-bit channels is exact and the tests can compare for equality.
std::array<float, 4> as_floats(const Rgba& c) {
  return {c[0] / 255.0F, c[1] / 255.0F, c[2] / 255.0F, c[3] / 255.0F};
}

// A flat triangle in target pixels, y up.
std::vector<gpu::Screen> flat_triangle(std::array<std::array<float, 2>, 3> corners, const Rgba& c) {
  std::vector<gpu::Screen> out;
  for (const auto& [x, y] : corners) {
    gpu::Screen s;
    s.x = x;
    s.y = y;
    s.z = 0.5F;
    // The same inv_w and depth at all three corners keep the triangle flat, with no perspective in
    // its colours.
    s.inv_w = 1;
    s.color = as_floats(c);
    out.push_back(s);
  }
  return out;
}

// The lower and the upper half of the left side: pixels with x + 2y below 64, and those
// between y 32 and 64 with x + 2(y - 32) below 64.
const auto LOWER = std::array<std::array<float, 2>, 3>{{{0, 0}, {64, 0}, {0, 32}}};
const auto UPPER = std::array<std::array<float, 2>, 3>{{{0, 32}, {64, 32}, {0, 64}}};

// Adds pipelines, twins and ready-made draws to the guest surface fixture. A test makes its
// surfaces, sets color_pipeline (and depth_pipeline if it needs one), and only then calls draw,
// which copies the pipeline handle into the DrawCall.
class DrawRenderingsTest : public GuestSurfaceTest {
 protected:
  // The pipelines go first, while the renderer that lends its device is still there; the base
  // class tears down after them.
  void TearDown() override {
    destroy_pipelines();
    GuestSurfaceTest::TearDown();
  }
  void destroy_pipelines() {
    if (!renderer) return;
    const RendererDevice& d = renderer->device();
    // A pipeline may not be destroyed while submitted work still uses it, so the device has to be
    // idle first.
    d.v10.vkDeviceWaitIdle(d.device);
    for (const VkPipeline p : pipelines) d.v10.vkDestroyPipeline(d.device, p, nullptr);
    // Emptying the list makes a second call harmless: one test destroys its pipelines at the end
    // of each pass, and TearDown then calls this again.
    pipelines.clear();
  }

  std::size_t surface(std::uint32_t address, gpu::SurfaceFormat format) {
    auto index = renderer->surface_for(
        context, {address, RENDERING_SIDE, RENDERING_SIDE, format, false}, {});
    EXPECT_TRUE(index) << index.error();
    // A failure is reported but does not stop the test, because ASSERT macros cannot be used in a
    // function that returns a value; index 0 merely stands in.
    return index.value_or(0);
  }
  // A twin image of the surface's, drawn into by the twin draws; the surface owns it.
  void give_twin(std::size_t index) {
    Surface& s = renderer->surfaces()[index];
    const bool depth = s.is_depth();
    const VkImageUsageFlags usage =
        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
        (depth ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
    const VkImageAspectFlags aspect =
        depth ? VkImageAspectFlags{VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT}
              : VkImageAspectFlags{VK_IMAGE_ASPECT_COLOR_BIT};
    // The size matches the render area open_twin_rendering computes, the surface's size times
    // twin_scale, so the rendering stays inside the image.
    auto made = create_image(
        renderer->device(), renderer->batches(),
        ImageShape{.width = s.width * s.twin_scale,
                   .height = s.height * s.twin_scale,
                   .format = depth ? renderer->traits().depth_format : VK_FORMAT_R8G8B8A8_UNORM,
                   .usage = usage,
                   .aspect = aspect});
    // This returns from give_twin alone; the calling test goes on, with the surface still lacking
    // a twin.
    ASSERT_TRUE(made) << made.error();
    s.twin = *made;
    // A new image holds whatever its memory held: cleared, so undrawn pixels read as nothing.
    const RendererDevice& d = renderer->device();
    const VkImageSubresourceRange range{aspect, 0, 1, 0, 1};
    if (depth) {
      const VkClearDepthStencilValue zero{};
      d.v10.vkCmdClearDepthStencilImage(renderer->batches().command_buffer(), made->image,
                                        VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &range);
    } else {
      const VkClearColorValue zero{};
      d.v10.vkCmdClearColorImage(renderer->batches().command_buffer(), made->image,
                                 VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &range);
    }
    // The clear is a transfer write and the twin rendering loads the image as an attachment, so
    // the two need a barrier between them.
    renderer->batches().request_barrier();
    renderer->batches().emit_barrier();
  }
  // The placed vertices' pipeline with the placeholder fragment program, writing every channel.
  std::uint64_t pipeline(bool depth) {
    const RendererTraits& t = renderer->traits();
    const PipelineDevice device{
        .functions = renderer->device().v10,
        .device = renderer->device().device,
        .cache = VK_NULL_HANDLE,
        .layout = renderer->pipeline_layout(),
        .dynamic_flags =
            (t.dynamic_blend ? DYNAMIC_BLEND : 0U) | (t.dynamic_logic_op ? DYNAMIC_LOGIC_OP : 0U),
        .depth_format = t.depth_format,
    };
    PipelineKey key;
    // One bit for each of the four channels; draw sets the same value in its dynamic colour mask.
    key.write_mask = 0xF;
    key.depth = depth;
    auto made = create_pipeline(device, renderer->modules().vertex, renderer->modules().fragment,
                                key, 0, nullptr);
    EXPECT_TRUE(made) << made.error();
    if (!made) return 0;
    // The fixture owns the pipeline from here on, while the returned bits are a plain copy for use
    // in a DrawCall. A failed creation returns 0 and adds nothing to the list.
    pipelines.push_back(*made);
    return handle_bits(*made);
  }
  // A draw of the triangle's vertices, uploaded now, into the targets.
  DrawCall draw(const std::vector<gpu::Screen>& triangle, std::size_t color,
                std::optional<std::size_t> depth = std::nullopt) {
    const std::array<std::uint32_t, 3> indices = {0, 1, 2};
    // The vertices and indices go into the current batch's upload buffer, so the draw has to be
    // recorded in that same batch.
    auto offsets = renderer->upload_host_vertices(triangle, indices, RENDERING_SIDE, RENDERING_SIDE,
                                                  gpu::DepthMap{.scale = 1, .offset = 0});
    EXPECT_TRUE(offsets) << offsets.error();
    DrawCall d;
    // Without a depth surface, depth_surface becomes 0, which is also a valid index; has_depth is
    // what tells the two cases apart.
    d.has_depth = depth ? 1 : 0;
    d.depth_surface = depth.value_or(0);
    d.color_surface = color;
    d.pipeline = depth ? depth_pipeline : color_pipeline;
    d.viewport = {0, 0, RENDERING_SIDE, RENDERING_SIDE, 0, 1};
    d.scissor = {0, 0, RENDERING_SIDE, RENDERING_SIDE};
    // Every fragment passes, so the triangles' shared depth of 0.5 cannot hide a later draw behind
    // an earlier one.
    d.depth_compare = VK_COMPARE_OP_ALWAYS;
    d.color_mask = 0xF;
    d.count = 3;
    // Every unit gets a real image and sampler, although the triangles use no texture of their
    // own.
    for (std::size_t unit = 0; unit < 3; ++unit) {
      d.views[unit] = handle_bits(renderer->blank_image().view);
      d.samplers[unit] = handle_bits(renderer->default_sampler());
    }
    if (offsets) {
      d.vertex_offset = offsets->vertices;
      d.index_offset = offsets->indices;
    }
    return d;
  }
  void record(const DrawCall& d) {
    // Both buffers are the upload buffer, since draw placed vertices and indices there;
    // flush_draws passes the same pair for twin draws.
    const VkBuffer upload = renderer->batches().upload().buffer;
    renderer->record_draw(d, upload, upload);
  }
  // What the draw path does before it opens a rendering on other targets.
  void open(std::size_t color) {
    // The order matters: the flush ends any open rendering, the barrier can then be recorded
    // outside one, and the new rendering begins after it.
    renderer->flush_draws(FlushSite::DrawTargets);
    renderer->batches().emit_barrier();
    renderer->begin_rendering(color, false, 0);
  }
  // Returned by value, so a copy taken before a step stays unchanged and can be subtracted from a
  // later one.
  [[nodiscard]] BatchCounters counters() const { return renderer->batches().counters; }
  SurfaceImageBytes read(std::size_t index, bool twin) {
    const Surface& s = renderer->surfaces()[index];
    auto bytes = twin ? read_back_image(*renderer, *s.twin, s.width, s.height, false)
                      : read_back_surface(*renderer, index);
    EXPECT_TRUE(bytes) << bytes.error();
    return bytes.value_or(SurfaceImageBytes{});
  }

  velmor::testing::vulkan::SyncValidation sync;
  // Owned here and destroyed by destroy_pipelines; the two handles below are copies of the same
  // bits and own nothing.
  std::vector<VkPipeline> pipelines;
  std::uint64_t color_pipeline = 0;
  std::uint64_t depth_pipeline = 0;
};

struct Pixel {
  std::uint32_t x;  // host image pixel; image row y is guest row 63 - y
  std::uint32_t y;
  Rgba color;
};

void expect_pixels(const SurfaceImageBytes& image, std::initializer_list<Pixel> pixels,
                   const std::string& what) {
  // Stops before any pixel is looked up when the read failed, as read then returns an empty
  // SurfaceImageBytes.
  ASSERT_EQ(image.width, RENDERING_SIDE) << what;
  for (const Pixel& p : pixels) {
    EXPECT_EQ(image.rgba(p.x, p.y), p.color) << what << " at " << p.x << "," << p.y;
  }
}

// Two draws share one rendering. The sample points follow from the triangles' edges: (40, 8) gives
// 40 + 16 = 56, below 64 and so red, while (50, 20) gives 50 + 40 = 90 and stays empty. In the
// upper half (40, 40) gives 40 + 2 * 8 = 56, green, and (50, 50) gives 50 + 2 * 18 = 86, empty.
TEST_F(DrawRenderingsTest, TwoTrianglesLandInTheirBottomUpRows) {
  const std::size_t color = surface(VRAM_AT, gpu::ColorFormat::Rgba8);
  color_pipeline = pipeline(false);
  const BatchCounters before = counters();
  open(color);
  // The load's copy into the image comes before the rendering that loads it.
  EXPECT_EQ(counters().barriers - before.barriers, 1u);
  ASSERT_TRUE(renderer->render_target());
  EXPECT_EQ(renderer->render_target()->color_surface, color);
  // open has just begun a rendering, which forgets the recorded state, so nothing counts as
  // recorded until the first draw.
  EXPECT_FALSE(renderer->renderings().recorder().recorded());
  record(draw(flat_triangle(LOWER, RED), color));
  EXPECT_TRUE(renderer->renderings().recorder().recorded());
  record(draw(flat_triangle(UPPER, GREEN), color));
  EXPECT_EQ(counters().renderings - before.renderings, 1u);
  EXPECT_EQ(counters().draws - before.draws, 2u);
  // The submission ends the open rendering.
  ASSERT_TRUE(renderer->submit_batch());
  EXPECT_FALSE(renderer->render_target());
  // Screen y grows upwards like the host image's rows: the lower triangle fills its first rows.
  expect_pixels(read(color, false),
                {{2, 2, RED},
                 {40, 8, RED},
                 {2, 30, RED},
                 {50, 20, NOTHING},
                 {2, 34, GREEN},
                 {40, 40, GREEN},
                 {2, 62, GREEN},
                 {50, 50, NOTHING}},
                "main image");
}

TEST_F(DrawRenderingsTest, TwinDrawsAlternatingSurfacesGetARenderingEach) {
  const std::size_t a = surface(VRAM_AT, gpu::ColorFormat::Rgba8);
  const std::size_t b = surface(VRAM_AT + 0x10000, gpu::ColorFormat::Rgba8);
  give_twin(a);
  give_twin(b);
  color_pipeline = pipeline(false);
  renderer->twin_draws() = {draw(flat_triangle(LOWER, RED), a),
                            draw(flat_triangle(LOWER, GREEN), b),
                            draw(flat_triangle(UPPER, BLUE), a)};
  // flush_draws emits barriers between twin renderings but none ahead of the first, so anything
  // still pending goes out here, before the counters are copied.
  renderer->batches().emit_barrier();
  const BatchCounters before = counters();
  renderer->flush_draws(FlushSite::DrawTargets);
  EXPECT_EQ(counters().renderings - before.renderings, 3u);
  EXPECT_EQ(counters().draws - before.draws, 3u);
  // Targets a, b, a change twice, giving one barrier at each change. The one requested after the
  // last rendering is still pending and not yet counted.
  EXPECT_EQ(counters().barriers - before.barriers, 2u);
  EXPECT_TRUE(renderer->twin_draws().empty());
  ASSERT_TRUE(renderer->submit_batch());
  expect_pixels(read(a, true), {{2, 2, RED}, {2, 34, BLUE}, {50, 50, NOTHING}}, "first twin");
  expect_pixels(read(b, true), {{2, 2, GREEN}, {2, 34, NOTHING}}, "second twin");
  // The same pixels that are red and blue in the twin are empty here: twin draws leave the
  // surface's own image alone.
  expect_pixels(read(a, false), {{2, 2, NOTHING}, {2, 34, NOTHING}}, "main image");
}

// The first draw opens a rendering. The second has other targets, so that rendering ends with a
// barrier, and then nothing opens because the depth surface has no twin. The third finds no
// rendering open and begins its own: two renderings, two draws and one barrier.
TEST_F(DrawRenderingsTest, ADrawWhoseDepthHasNoTwinIsSkipped) {
  const std::size_t color = surface(VRAM_AT, gpu::ColorFormat::Rgba8);
  const std::size_t depth = surface(VRAM_AT + 0x10000, gpu::DepthFormat{4});
  give_twin(color);
  color_pipeline = pipeline(false);
  depth_pipeline = pipeline(true);
  renderer->twin_draws() = {draw(flat_triangle(LOWER, RED), color),
                            draw(flat_triangle(UPPER, GREEN), color, depth),
                            draw(flat_triangle(UPPER, BLUE), color)};
  renderer->batches().emit_barrier();
  const BatchCounters before = counters();
  renderer->flush_draws(FlushSite::DrawTargets);
  // The third draw, to the first one's targets, could not continue its rendering.
  EXPECT_EQ(counters().renderings - before.renderings, 2u);
  EXPECT_EQ(counters().draws - before.draws, 2u);
  EXPECT_EQ(counters().barriers - before.barriers, 1u);
  ASSERT_TRUE(renderer->submit_batch());
  expect_pixels(read(color, true), {{2, 2, RED}, {2, 34, BLUE}}, "twin");
}

TEST_F(DrawRenderingsTest, AFlushLeavesTheBarrierPendingOnlyAfterTwinDraws) {
  const std::size_t color = surface(VRAM_AT, gpu::ColorFormat::Rgba8);
  color_pipeline = pipeline(false);
  struct Case {
    const char* what;
    bool pending_before;
    bool queue_one;  // a draw whose surface has no twin
    // Counted after the flush and one further emit_barrier, which shows whether the flush left a
    // barrier pending.
    std::uint64_t barriers_after;
  };
  const Case cases[] = {
      {"empty queue, no barrier pending", false, false, 0},
      {"empty queue, a barrier pending", true, false, 1},
      {"every queued draw skipped", false, true, 1},
  };
  for (const Case& c : cases) {
    Batches& batches = renderer->batches();
    // Clears whatever the previous case or the surface's creation left pending, so each case
    // starts from a known state.
    batches.emit_barrier();
    if (c.pending_before) batches.request_barrier();
    if (c.queue_one) renderer->twin_draws().push_back(draw(flat_triangle(LOWER, RED), color));
    const BatchCounters before = counters();
    renderer->flush_draws(FlushSite::DrawTargets);
    EXPECT_EQ(counters().renderings, before.renderings) << c.what;
    EXPECT_EQ(counters().draws, before.draws) << c.what;
    // The flush itself emits nothing in these cases; a pending barrier shows up only at the
    // emit_barrier below.
    EXPECT_EQ(counters().barriers, before.barriers) << c.what;
    EXPECT_FALSE(renderer->render_target()) << c.what;
    batches.emit_barrier();
    EXPECT_EQ(counters().barriers - before.barriers, c.barriers_after) << c.what;
  }
}

// Three things have to drop the recorded state: an explicit reset, a new rendering and a new
// batch. A draw precedes each of them, so there is state to forget.
TEST_F(DrawRenderingsTest, RecordedStateIsForgottenAtEachBeginning) {
  const std::size_t color = surface(VRAM_AT, gpu::ColorFormat::Rgba8);
  color_pipeline = pipeline(false);
  // A reference, so each check below sees the recorder as it is at that moment.
  const auto& recorder = renderer->renderings().recorder();
  open(color);
  record(draw(flat_triangle(LOWER, RED), color));
  ASSERT_TRUE(recorder.recorded());
  renderer->reset_bound_pipeline();
  EXPECT_FALSE(recorder.recorded());
  record(draw(flat_triangle(LOWER, RED), color));
  ASSERT_TRUE(recorder.recorded());
  open(color);
  EXPECT_FALSE(recorder.recorded());
  record(draw(flat_triangle(LOWER, RED), color));
  ASSERT_TRUE(renderer->submit_batch());
  ASSERT_TRUE(renderer->batches().begin_batch());
  EXPECT_FALSE(recorder.recorded());
}

// Their copies and barriers may not go inside a rendering.
TEST_F(DrawRenderingsTest, CopiesOfSurfacesEndTheOpenRenderingFirst) {
  enum class Copy { Load, Download, WriteBack };
  struct Case {
    const char* what;
    Copy copy;
  };
  const Case cases[] = {
      {"another surface made and loaded", Copy::Load},
      {"a copy for the CPU", Copy::Download},
      {"a write-back", Copy::WriteBack},
  };
  for (const Case& c : cases) {
    // Each case gets a renderer of its own, so surfaces, counters and open renderings do not carry
    // over from the case before.
    make_renderer();
    const std::size_t color = surface(VRAM_AT, gpu::ColorFormat::Rgba8);
    color_pipeline = pipeline(false);
    open(color);
    record(draw(flat_triangle(LOWER, RED), color));
    switch (c.copy) {
      case Copy::Load:
        (void)surface(VRAM_AT + 0x10000, gpu::ColorFormat::Rgba8);
        break;
      case Copy::Download:
        EXPECT_TRUE(renderer->download_surface(color));
        break;
      case Copy::WriteBack:
        // Marks all 64 rows, so that the write-back has something to copy.
        renderer->surfaces()[color].mark_rows_dirty(0, RENDERING_SIDE);
        EXPECT_TRUE(renderer->write_back_surfaces(memory, HEAP_AT, {color}));
        break;
    }
    EXPECT_FALSE(renderer->render_target()) << c.what;
    ASSERT_TRUE(renderer->submit_batch()) << c.what;
    // The draw recorded before the copy must survive the early end of its rendering.
    expect_pixels(read(color, false), {{2, 2, RED}}, c.what);
    // Has to come before the next pass calls make_renderer, as these pipelines belong to the
    // present renderer's device.
    destroy_pipelines();
  }
}

// The size must be worked out in 64 bits: 0x3000000 is 50331648, times 96 gives 4831838208, while
// 32 bits would wrap it to 536870912. The error text below holds the full number.
TEST_F(DrawRenderingsTest, HostVerticesPastTheBatchTakeNoRoom) {
  // 96 bytes for each of 0x3000000 vertices pass 2^32; the list is never read.
  constexpr std::size_t COUNT = 0x3000000;
  const std::size_t bytes = COUNT * sizeof(gpu::Screen);
  // Reserves address space without committing memory, so a span of this length can be formed
  // cheaply.
  void* room = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(room, MAP_FAILED);
  const std::uint64_t used = renderer->upload_used();
  const std::array<std::uint32_t, 3> indices = {0, 1, 2};
  auto offsets =
      renderer->upload_host_vertices(std::span(static_cast<const gpu::Screen*>(room), COUNT),
                                     indices, RENDERING_SIDE, RENDERING_SIDE, gpu::DepthMap{});
  // Unmapped before the assertions, since a failing ASSERT returns from the test at once.
  munmap(room, bytes);
  ASSERT_FALSE(offsets);
  EXPECT_EQ(offsets.error(), "a draw needs 4831838208 more bytes than a batch has");
  // A refused upload must leave the batch's used size as it was.
  EXPECT_EQ(renderer->upload_used(), used);
}

TEST_F(DrawRenderingsTest, TimingCountsTheRenderingsEachSiteEnded) {
  const std::size_t color = surface(VRAM_AT, gpu::ColorFormat::Rgba8);
  // A second DrawRenderings on the renderer's own batches: it shares their command buffer but
  // holds its own open target and twin queue.
  DrawRenderings timed(renderer->device(), renderer->batches(),
                       DrawRecorderSetup{.layout = renderer->pipeline_layout()});
  (void)take_renderings_ended();
  const RenderTarget target{.color_surface = color};
  for (const bool timing : {true, false, true}) {
    // Ends a rendering the renderer itself might have open in the shared command buffer, because
    // renderings cannot nest.
    renderer->flush_draws(FlushSite::DrawTargets);
    renderer->batches().emit_barrier();
    timed.begin_rendering(renderer->surfaces(), target);
    timed.flush_draws(renderer->surfaces(), timing ? FlushSite::Submit : FlushSite::WriteBack,
                      timing);
  }
  // With nothing open a flush ends nothing.
  timed.flush_draws(renderer->surfaces(), FlushSite::DrawTargets, true);
  // The passes with timing on both name Submit, giving 2. The middle pass ends its rendering too,
  // but with timing off WriteBack gets no entry.
  const std::map<std::uint32_t, std::uint32_t> ended = {
      {static_cast<std::uint32_t>(FlushSite::Submit), 2}};
  EXPECT_EQ(take_renderings_ended(), ended);
  EXPECT_TRUE(take_renderings_ended().empty());
}

// The suite's validation reports hazards: two copies into one image without a barrier.
TEST_F(DrawRenderingsTest, SynchronisationHazardsAreReported) {
  const std::size_t color = surface(VRAM_AT, gpu::ColorFormat::Rgba8);
  // The surface's own load goes out with the earlier batch, leaving the two copies below as the
  // commands under test in the new one.
  ASSERT_TRUE(renderer->submit_batch());
  ASSERT_TRUE(renderer->batches().begin_batch());
  const RendererDevice& d = renderer->device();
  const VkCommandBuffer cb = renderer->batches().command_buffer();
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {RENDERING_SIDE, RENDERING_SIDE, 1};
  // Both copies write the same 64 by 64 region with nothing between them, so the second is a write
  // after a write.
  for (int i = 0; i < 2; ++i) {
    d.v10.vkCmdCopyBufferToImage(cb, renderer->batches().upload().buffer,
                                 renderer->surfaces()[color].image.image, VK_IMAGE_LAYOUT_GENERAL,
                                 1, &region);
  }
  ASSERT_TRUE(renderer->submit_batch());
  ASSERT_TRUE(renderer->wait_for_batch());
  bool hazard = false;
  for (const std::string& e : velmor::testing::vulkan::take_validation_errors()) {
    // Looks for the hazard's name within each message and keeps an earlier match, so other
    // messages in the list do not matter.
    hazard = hazard || e.find("SYNC-HAZARD-WRITE-AFTER-WRITE") != std::string::npos;
  }
  EXPECT_TRUE(hazard);
}

}  // namespace
}  // namespace velmor::vulkan::renderer
