// Replay tapes on lavapipe under synchronisation validation, on a renderer that shares the
// presenter's device: a frame recorded with its draws paired with the frame before, replayed
// into the twins at any point between the two, the tapes' switches and edges, and a replay that
// fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "testing/fixtures/log_lines.hpp"
#include "testing/fixtures/scoped_env.hpp"
#include "testing/shader_asm/shader_asm.hpp"
#include "testing/vulkan/sync_validation.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/shader/unit.hpp"
#include "velmor-vulkan/src/renderer/evictions.hpp"
#include "velmor-vulkan/testing/renderer/guest_surface_test_support.hpp"
#include "velmor-vulkan/testing/renderer/quad_scene_test_support.hpp"
#include "velmor-vulkan/testing/renderer/recorded_work_test_support.hpp"
#include "velmor-vulkan/testing/renderer/surface_read_back_test_support.hpp"

namespace velmor::vulkan::renderer {
namespace {

namespace sa = velmor::testing::shader_asm;

// Checks replay by comparing pictures. frame() builds a guest frame from a fill of the whole
// target, the test's draws and a display transfer, and tells whether a tape was handed over;
// replayed() replays the ready tape and reads the shown surface's twin, to be held against
// picture(), which reads the surface itself. Recording has to be started first, and a frame
// without deltas comes before the paired one, since it provides the picture expected at t = 0.
// Failures are injected through a global countdown of refused image creations, which only a
// renderer made for it uses.
constexpr std::uint32_t TAPE_WIDTH = 160;
constexpr std::uint32_t TAPE_HEIGHT = 64;
constexpr std::uint32_t TAPE_COLOUR_AT = GuestSurfaceTest::VRAM_AT;
constexpr std::uint32_t TAPE_SHOWN_AT = GuestSurfaceTest::VRAM_AT + 0x100000;
constexpr std::uint32_t TAPE_OTHER_SHOWN_AT = GuestSurfaceTest::VRAM_AT + 0x180000;
constexpr std::array<std::uint8_t, 4> TAPE_CLEAR = {0xFF, 0x30, 0x20, 0x10};
constexpr std::string_view TAPE_LOG = "velmor_gpu::raster::hardware";

// Image creations fail from now on, counted down; the others reach the driver.
struct TapeImageFailures {
  // Creations still to be refused. At 0 each call goes through, so a test arms it just before the
  // creation it wants to fail.
  int left = 0;
  // The driver's own function, stored before the failing one takes its place.
  PFN_vkCreateImage real = nullptr;
};
// A global, because vkCreateImage's fixed signature has no parameter through which a test could
// pass its own state.
TapeImageFailures tape_image_failures;

VKAPI_ATTR VkResult VKAPI_CALL tape_failing_create_image(VkDevice device,
                                                         const VkImageCreateInfo* info,
                                                         const VkAllocationCallbacks* allocator,
                                                         VkImage* image) {
  // With left at 1 the next creation fails and the one after it reaches the driver. The image
  // handle is not written on the refused call.
  if (tape_image_failures.left > 0) {
    --tape_image_failures.left;
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  }
  return tape_image_failures.real(device, info, allocator, image);
}

// A change of uniform 0 between two frames: what the frame interpolator pairs draws with.
std::vector<gpu::interpolation::UniformDelta> moving_deltas(float from, float to) {
  // From 32 to 96 this gives base 32 and delta 64, so the replay's base + t x delta is 32 at 0, 64
  // at 0.5 and 96 at 1.
  return {gpu::interpolation::UniformDelta{
      .base = {from, 0, 0, 0}, .index = 0, .delta = {to - from, 0, 0, 0}}};
}

// The tests draw with the context, guest memory and renderer inherited from the base fixture.
// SetUp replaces the base's renderer with one that shares the presenter's device, without which
// nothing is recorded.
class ReplayTapes : public GuestSurfaceTest {
 protected:
  void SetUp() override {
    GuestSurfaceTest::SetUp();
    make_tape_renderer(true, false);
    // Taking the lines straight away drops whatever was kept before, so a test's expected list
    // holds its own lines only.
    velmor::testing::keep_log_lines(TAPE_LOG);
    (void)velmor::testing::take_log_lines(TAPE_LOG);
  }
  // Replaces the fixture's renderer. With `failing`, the context's table holds the refusing
  // function only while the renderer is created and then gets its own functions back; the failures
  // armed later depend on the renderer having taken its functions by then. A failed ASSERT leaves
  // only this helper, not the test that called it.
  void make_tape_renderer(bool shared, bool failing) {
    renderer.reset();
    auto device_context = device::pick_gpu();
    ASSERT_TRUE(device_context) << device_context.error();
    const device::DeviceFunctions10 real = (*device_context)->v10;
    if (failing) {
      // Starts at 0, so that the creation of the renderer itself meets no refusal, and clears what
      // an earlier test may have left.
      tape_image_failures = TapeImageFailures{.left = 0, .real = real.vkCreateImage};
      (*device_context)->v10.vkCreateImage = &tape_failing_create_image;
    }
    auto made = VulkanRenderer::create(*device_context, shared, std::nullopt);
    (*device_context)->v10 = real;
    ASSERT_TRUE(made) << made.error();
    renderer = std::move(*made);
  }
  // The check is needed because set_recording can leave recording off, as it does on a renderer
  // without the presenter's device.
  void start_recording() {
    renderer->discard_recording(true);
    renderer->set_recording(true);
    ASSERT_TRUE(renderer->records_frames());
  }
  // A frame: the target cleared whole, `draws`, the picture shown; true when its tape was
  // handed over.
  bool frame(const std::function<void()>& draws, std::uint32_t shown_at = TAPE_SHOWN_AT) {
    // 160 x 64 pixels of 4 bytes are 40960 bytes, the whole target, so nothing of the frame before
    // can show through in a comparison.
    const std::size_t n = std::size_t{TAPE_WIDTH} * TAPE_HEIGHT * 4;
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = TAPE_CLEAR[i % 4];
    memory.write_bytes(TAPE_COLOUR_AT, bytes);
    EXPECT_TRUE(renderer->fill_memory(TAPE_COLOUR_AT, bytes));
    draws();
    gpu::DisplayTransferRequest r;
    r.input = r.physical_input = TAPE_COLOUR_AT;
    r.output = r.physical_output = shown_at;
    r.input_width = r.output_width = r.copy_width = TAPE_WIDTH;
    r.input_height = r.output_height = r.copy_height = TAPE_HEIGHT;
    // The target is tiled and the output is not, which is how shown() tells a shown surface from a
    // tiled one at the same address.
    r.input_tiled = true;
    // A tape counts as complete once a transfer that shows a screen is on it, and replayable()
    // requires that.
    r.shows_screen = true;
    auto done = renderer->display_transfer(context, r);
    EXPECT_TRUE(done) << done.error();
    auto ready = renderer->finish_replay_tape_batch();
    EXPECT_TRUE(ready) << ready.error();
    // An error has been reported by the line above and counts here as no tape handed over.
    return ready && *ready;
  }
  // The host-vertex quad from the left edge to `right`, in the mode.
  void draw_quad(float right, std::uint32_t mode = 0,
                 std::optional<std::vector<gpu::interpolation::UniformDelta>> deltas = std::nullopt,
                 std::size_t extra_vertices = 0) {
    QuadScene scene(TAPE_WIDTH, TAPE_HEIGHT, TAPE_COLOUR_AT, 0);
    scene.colour({0.25F, 1, 0.5F, 1}, 0.5F, right);
    // Copies of the first vertex lengthen the list: one makes it differ in length from the list it
    // is paired with, and 360000 push the upload past the replay buffer.
    scene.vertices.insert(scene.vertices.end(), extra_vertices, scene.vertices.front());
    draw(scene.request(), mode, std::move(deltas));
  }
  void draw(const gpu::RendererRequest& request, std::uint32_t mode,
            std::optional<std::vector<gpu::interpolation::UniformDelta>> deltas) {
    // The deltas go in ahead of the draw they belong to. Without them the draw is recorded as
    // unpaired.
    if (deltas) renderer->set_draw_deltas(std::move(*deltas));
    renderer->set_draw_mode(mode);
    const auto drawn = renderer->draw(context, request);
    // The mode is put back before the assertion, so that a failed draw cannot leave it set for the
    // next one.
    renderer->set_draw_mode(0);
    ASSERT_TRUE(drawn) << drawn.error();
  }
  // Gives the index of the first surface at the address that is not tiled. When there is none the
  // test is marked failed, but 0 is returned, so the caller goes on with surface 0.
  [[nodiscard]] std::size_t shown(std::uint32_t at = TAPE_SHOWN_AT) const {
    for (std::size_t i = 0; i < renderer->surfaces().size(); ++i) {
      const Surface& s = renderer->surfaces()[i];
      if (s.address == at && !s.tiled) return i;
    }
    ADD_FAILURE() << "nothing shown at " << at;
    return 0;
  }
  // Recorded work is finished first, so that the read sees the latest draws. A failed read gives
  // an empty vector, and two of those would compare equal, which is why some tests assert that a
  // picture is not empty.
  [[nodiscard]] std::vector<std::uint8_t> picture(std::size_t index) {
    EXPECT_TRUE(finish_recorded_work(*renderer));
    auto read = read_back_surface(*renderer, index);
    EXPECT_TRUE(read) << read.error();
    return read ? read->color : std::vector<std::uint8_t>{};
  }
  // Reads the twin at its own scale: with a twin_scale of 2, a 160 x 64 surface would give a 320 x
  // 128 picture. Comparing it with picture() therefore needs both to be the same size.
  [[nodiscard]] std::vector<std::uint8_t> twin_picture(std::size_t index) {
    EXPECT_TRUE(finish_recorded_work(*renderer));
    const Surface& s = renderer->surfaces().at(index);
    EXPECT_TRUE(s.twin);
    if (!s.twin) return {};
    auto read =
        read_back_image(*renderer, *s.twin, s.width * s.twin_scale, s.height * s.twin_scale, false);
    EXPECT_TRUE(read) << read.error();
    return read ? read->color : std::vector<std::uint8_t>{};
  }
  // The shown twin after a replay at t.
  [[nodiscard]] std::vector<std::uint8_t> replayed(double t) {
    // An error and a false are checked apart, because false is a valid answer that means there was
    // nothing to replay.
    auto drew = renderer->replay_interpolated_frame(t);
    EXPECT_TRUE(drew) << drew.error();
    EXPECT_TRUE(drew && *drew) << "replayed at " << t;
    return twin_picture(shown());
  }
  // Frames A (the quad to 32) and B (to 96, paired, A's vertices captured); B's tape is ready.
  void record_two_frames(std::vector<std::uint8_t>& a, std::vector<std::uint8_t>& b,
                         std::size_t captured_extra = 0) {
    EXPECT_FALSE(frame([&] { draw_quad(32); })) << "nothing paired: nothing on the tape";
    a = picture(shown());
    EXPECT_TRUE(frame([&] {
      // The draw in mode 3 adds no draw step of its own. Its vertices, with the right edge at 32,
      // become the captured list of the paired draw before it, and the replay moves from them
      // towards the edge at 96.
      draw_quad(96, 0, moving_deltas(32, 96));
      draw_quad(32, 3, std::nullopt, captured_extra);
    }));
    b = picture(shown());
  }

  // Constructed with the fixture, so it is there before SetUp makes the first renderer, and
  // destroyed before the members of the base.
  velmor::testing::vulkan::SyncValidation sync;
};

// Frame B replayed at 0, 0.5 and 1: frame A's picture, the CPU's quad halfway between, frame
// B's picture; t outside 0-1 is held to it. The run can be followed in the debug lines.
TEST_F(ReplayTapes, AFrameReplaysAtAnyPointBetweenItAndTheOneBefore) {
  log::set_filter("info,velmor_gpu::raster::hardware=debug");
  start_recording();
  std::vector<std::uint8_t> a;
  std::vector<std::uint8_t> b;
  record_two_frames(a, b);
  ASSERT_FALSE(a.empty());
  ASSERT_NE(a, b);
  // Frame A handed nothing over, so frame B was still recorded on tape 0. The hand-over then moves
  // recording to tape 1, which lets frames be recorded while tape 0 is replayed.
  EXPECT_EQ(renderer->ready_tape(), std::optional<std::size_t>{0});
  EXPECT_EQ(renderer->current_tape(), 1u);

  EXPECT_EQ(replayed(0), a);
  EXPECT_EQ(replayed(1), b);
  EXPECT_EQ(replayed(1.5), b);
  EXPECT_EQ(replayed(-0.2), a);
  // The right edge is now at 32 + 0.5 x (96 - 32) = 64, which is where the frame below draws its
  // quad to.
  const std::vector<std::uint8_t> half = replayed(0.5);
  EXPECT_NE(half, a);
  EXPECT_NE(half, b);
  EXPECT_FALSE(renderer->replaying());
  // Five replays have run by now, so this also shows that a replay does not use up the steps.
  EXPECT_EQ(renderer->tapes()[0].steps.size(), 4u) << "two twin starts, draw, transfer: kept";

  // The same quad drawn halfway on the main path, in a frame of its own.
  EXPECT_TRUE(frame([&] { draw_quad(64, 0, moving_deltas(96, 64)); }));
  EXPECT_EQ(picture(shown()), half);
  renderer->set_recording(false);
  log::set_filter("info");
  // Frame A has no line, as it handed over no tape. Frame B is tape 0 and the frame drawn halfway
  // is tape 1.
  EXPECT_EQ(velmor::testing::take_log_lines(TAPE_LOG),
            (std::vector<std::string>{
                "the GPU records frames for replay", "replay tape 0 ready with 1 draws",
                "replay tape 1 ready with 1 draws", "the GPU stops recording frames"}));
}

// A GPU-shaded quad moved by uniform 0: the replay draws it with the register at base + t x
// delta, the midpoint as the CPU's quad there.
TEST_F(ReplayTapes, AGpuShadedDrawReplaysWithItsUniformsMoved) {
  // SetUp's renderer was made without the variable, so another one is made once it is set.
  const velmor::testing::ScopedEnv interpret("VELMOR_INTERPRET_SHADERS", "1");
  make_tape_renderer(true, false);
  start_recording();
  gpu::shader::ShaderUnit unit;
  // The position is uniform 0 plus the input position, so a change of that register moves the
  // whole quad; the colour passes through.
  sa::load(unit, sa::assemble_or_die("add o0, c0, v0\nmov o1, v1\nend\n"));
  unit.prepare();
  std::vector<gpu::VertexInputs> inputs(4);
  // From the left edge to a quarter of the width, over the whole height.
  const std::array<gpu::shader::Vec4, 4> corners = {gpu::shader::Vec4{-1, -1, -0.5F, 1},
                                                    {-0.5F, -1, -0.5F, 1},
                                                    {-0.5F, 1, -0.5F, 1},
                                                    {-1, 1, -0.5F, 1}};
  for (std::size_t v = 0; v < 4; ++v) {
    inputs[v][0] = corners[v];
    inputs[v][1] = {0.25F, 1, 0.5F, 1};
  }
  gpu::OutputLayout semantics{};
  // The eight components of o0 and o1 keep their own numbers, and the outputs the shader does not
  // write stay marked absent.
  semantics.fill(gpu::shader::SEMANTIC_ABSENT);
  for (std::uint32_t i = 0; i < 8; ++i) semantics[i] = i;
  const std::array<std::uint32_t, 6> quad = {0, 1, 2, 0, 2, 3};
  const auto shaded_at = [&](float shift,
                             std::optional<std::vector<gpu::interpolation::UniformDelta>> deltas) {
    // The register takes the same value that the deltas lead to at t = 1, so a full replay has to
    // match the frame as drawn.
    unit.float_uniforms[0] = {shift, 0, 0, 0};
    unit.sync_wide_uniforms();
    QuadScene scene(TAPE_WIDTH, TAPE_HEIGHT, TAPE_COLOUR_AT, 0);
    gpu::RendererRequest r = scene.request();
    r.geometry = gpu::GpuShadedVertices{.vertex_unit = &unit,
                                        .inputs = inputs,
                                        .arrays = nullptr,
                                        .indices = quad,
                                        .layout = semantics,
                                        .viewport = {.width = static_cast<float>(TAPE_WIDTH),
                                                     .height = static_cast<float>(TAPE_HEIGHT),
                                                     .x = 0,
                                                     .y = 0},
                                        .cull_mode = 0};
    draw(r, 0, std::move(deltas));
  };
  EXPECT_FALSE(frame([&] { shaded_at(0, std::nullopt); }));
  const std::vector<std::uint8_t> a = picture(shown());
  // No mode 3 draw is needed here: for a GPU-shaded draw the replay moves the recorded words, and
  // base 0 with delta 1 already gives frame A's shift at t = 0.
  ASSERT_TRUE(frame([&] { shaded_at(1, moving_deltas(0, 1)); }));
  const std::vector<std::uint8_t> b = picture(shown());
  ASSERT_NE(a, b);
  EXPECT_EQ(replayed(0), a);
  EXPECT_EQ(replayed(1), b);
  const std::vector<std::uint8_t> half = replayed(0.5);
  // Shifted by half the clip space's width: 40 to 80 pixels.
  EXPECT_TRUE(frame([&] {
    // At t = 0.5 the shift is 0.5, so clip x runs from -0.5 to 0. At (x + 1) x 80 pixels that is
    // 40 to 80.
    QuadScene scene(TAPE_WIDTH, TAPE_HEIGHT, TAPE_COLOUR_AT, 0);
    scene.colour({0.25F, 1, 0.5F, 1}, 0.5F, 80);
    // Vertices 0 and 3 are the left corners. The right ones are already at 80.
    for (std::size_t v : {0u, 3u}) scene.vertices[v].x = 40;
    draw(scene.request(), 0, moving_deltas(1, 0.5F));
  }));
  EXPECT_EQ(picture(shown()), half);
}

// What replays as recorded, what records nothing and what gives a tape up.
TEST_F(ReplayTapes, EdgesOfRecordingAndReplay) {
  // The blocks run in order and build on one another: the second and third use the tape recorded
  // by the first, and the log lines add up until the last block takes them.
  log::set_filter("info,velmor_gpu::raster::hardware=debug");
  {
    SCOPED_TRACE("vertex lists of unequal lengths: the recorded vertices");
    start_recording();
    std::vector<std::uint8_t> a;
    std::vector<std::uint8_t> b;
    // The captured list is one vertex longer than the drawn one, so the vertices stay as recorded
    // and even t = 0 gives frame B.
    record_two_frames(a, b, 1);
    EXPECT_TRUE(renderer->tapes()[0].steps.size() > 1);
    EXPECT_EQ(replayed(0), b);
  }
  {
    SCOPED_TRACE("the current value again, or interpolation kept: nothing emptied");
    renderer->set_recording(true);
    renderer->discard_recording(true);
    EXPECT_EQ(renderer->ready_tape(), std::optional<std::size_t>{0});
    EXPECT_FALSE(renderer->tapes()[0].steps.empty());
    EXPECT_TRUE(renderer->last_replay_serial());
    EXPECT_TRUE(renderer->replay_interpolated_frame(0.5).value_or(false));
  }
  {
    SCOPED_TRACE("the slot reset: nothing to replay until the next hand-over");
    renderer->reset_replay_slot();
    EXPECT_FALSE(renderer->ready_tape());
    EXPECT_FALSE(renderer->last_replay_serial());
    // With value_or(true) an error fails the check as well, so it passes only for a call that
    // succeeded and replayed nothing.
    EXPECT_FALSE(renderer->replay_interpolated_frame(0.5).value_or(true));
  }
  {
    SCOPED_TRACE("past 32 MiB of recorded upload: the tape gives up");
    // 96 bytes a vertex.
    draw_quad(96, 0, moving_deltas(32, 96), 360000);
    // 360000 x 96 bytes are 34560000, more than the buffer's 33554432. The tape is looked at after
    // the submission, because the fit is decided for a batch's whole upload.
    ASSERT_TRUE(renderer->submit_batch());
    EXPECT_TRUE(renderer->tapes()[renderer->current_tape()].given_up());
    // The empty frame still clears and shows the target, but the tape that gave up is not handed
    // over. The loop below shows that the next frame records again.
    EXPECT_FALSE(frame([] {}));
    EXPECT_FALSE(renderer->ready_tape());
    EXPECT_FALSE(renderer->replay_interpolated_frame(1).value_or(true));
  }
  for (const bool restored : {false, true}) {
    SCOPED_TRACE(restored ? "a restore: both tapes emptied"
                          : "pictures replaced: both tapes emptied");
    ASSERT_TRUE(frame([&] { draw_quad(96, 0, moving_deltas(32, 96)); }));
    if (restored) {
      renderer->forget_recordings();
    } else {
      renderer->clear_replaced();
    }
    EXPECT_FALSE(renderer->ready_tape());
    for (const ReplayTape& tape : renderer->tapes()) EXPECT_TRUE(tape.steps.empty());
    EXPECT_FALSE(renderer->replay_interpolated_frame(1).value_or(true));
    // Emptying the tapes leaves recording on, so the next round can hand a tape over without
    // starting it again.
    EXPECT_TRUE(renderer->records_frames());
  }
  {
    SCOPED_TRACE("recording off: both tapes emptied");
    ASSERT_TRUE(frame([&] { draw_quad(96, 0, moving_deltas(32, 96)); }));
    renderer->set_recording(false);
    EXPECT_FALSE(renderer->ready_tape());
    for (const ReplayTape& tape : renderer->tapes()) EXPECT_TRUE(tape.steps.empty());
    EXPECT_FALSE(renderer->replay_interpolated_frame(1).value_or(true));
  }
  {
    SCOPED_TRACE("without the presenter's device: no recording");
    // Four tapes were handed over: one in the first block, two in the loop and one before
    // recording stopped. The tape that gave up has no line.
    EXPECT_EQ(velmor::testing::take_log_lines(TAPE_LOG),
              (std::vector<std::string>{
                  "the GPU records frames for replay", "replay tape 0 ready with 1 draws",
                  "replay tape 1 ready with 1 draws", "replay tape 0 ready with 1 draws",
                  "replay tape 1 ready with 1 draws", "the GPU stops recording frames"}));
    make_tape_renderer(false, false);
    (void)velmor::testing::take_log_lines(TAPE_LOG);
    // These calls are made directly because start_recording() asserts that frames are recorded,
    // which must not be so here.
    renderer->discard_recording(true);
    renderer->set_recording(true);
    EXPECT_FALSE(renderer->records_frames());
    draw_quad(96, 0, moving_deltas(32, 96));
    for (const ReplayTape& tape : renderer->tapes()) EXPECT_TRUE(tape.steps.empty());
    EXPECT_TRUE(velmor::testing::take_log_lines(TAPE_LOG).empty());
  }
  log::set_filter("info");
}

// A delta's register set to base + t x delta in the words, one past them left out.
// A texture the ready tape's draw samples stays cached while the tape is replayed, however
// many batches pass with no frame drawing it.
TEST_F(ReplayTapes, ATapesTexturesStayWhileItIsReplayed) {
  start_recording();
  // The cache is asked for this vector's address, so both frames share the one vector and it lives
  // until the last check.
  auto texels = std::make_shared<std::vector<std::uint32_t>>(64, 0xFF00FF00u);
  gpu::raster::SampledTexture texture;
  texture.present = true;
  texture.width = texture.height = 8;
  texture.texel_count = texels->size();
  texture.texels = texels;
  const auto textured = [&](float right,
                            std::optional<std::vector<gpu::interpolation::UniformDelta>> deltas) {
    QuadScene scene(TAPE_WIDTH, TAPE_HEIGHT, TAPE_COLOUR_AT, 0);
    scene.colour({1, 1, 1, 1}, 0.5F, right);
    gpu::RendererRequest request = scene.request();
    request.textures[0] = texture;
    draw(request, 0, std::move(deltas));
  };
  EXPECT_FALSE(frame([&] { textured(32, std::nullopt); }));
  ASSERT_TRUE(frame([&] { textured(96, moving_deltas(32, 96)); }));
  ASSERT_TRUE(renderer->uploaded_textures().contains(texels.get()));
  const std::uint64_t drawn = renderer->batches().batch_serial();
  // Waits two scan intervals beyond the limit for unused textures, so that a scan falls after the
  // limit wherever the count began. The loop ends only because replays move the batch serial on.
  while (renderer->batches().batch_serial() <
         drawn + TEXTURE_UNUSED_BATCHES + 2 * TEXTURE_SCAN_EVERY) {
    const auto replayed = renderer->replay_interpolated_frame(0.5);
    ASSERT_TRUE(replayed && *replayed);
  }
  EXPECT_TRUE(renderer->uploaded_textures().contains(texels.get()));
}

// Eight words are registers 0 and 1. Register 1 becomes 1 + 0.5 x 2 = 2 up to 4 + 0.5 x 2 = 5;
// register 2 would start at word 8 and is skipped, and register 0 keeps its sevens.
TEST_F(ReplayTapes, DeltasMoveOnlyTheWordsThereAre) {
  std::vector<std::uint32_t> words(8, 7);
  const std::vector<gpu::interpolation::UniformDelta> deltas = {
      gpu::interpolation::UniformDelta{.base = {1, 2, 3, 4}, .index = 1, .delta = {2, 2, 2, 2}},
      gpu::interpolation::UniformDelta{.base = {9, 9, 9, 9}, .index = 2, .delta = {1, 1, 1, 1}}};
  move_uniform_words(words, deltas, 0.5F);
  EXPECT_EQ(words,
            (std::vector<std::uint32_t>{
                7, 7, 7, 7, std::bit_cast<std::uint32_t>(2.0F), std::bit_cast<std::uint32_t>(3.0F),
                std::bit_cast<std::uint32_t>(4.0F), std::bit_cast<std::uint32_t>(5.0F)}));
}

// One twin start per surface and tape; the deltas of the last draw recorded with a pairing,
// until the next draw; the replayed screen of the last replay's capture only.
TEST_F(ReplayTapes, TwinStartsDrawItemsAndTheReplayedScreen) {
  start_recording();
  std::vector<std::uint8_t> a;
  std::vector<std::uint8_t> b;
  EXPECT_FALSE(frame([&] { draw_quad(32); }));
  a = picture(shown());
  // Takes the index that is not the shown one, which relies on the target and the shown surface
  // being the first two.
  const std::size_t colour = shown(TAPE_SHOWN_AT) == 0 ? 1 : 0;
  ASSERT_TRUE(renderer->ensure_replay_twin(colour));
  ASSERT_TRUE(renderer->ensure_replay_twin(colour));
  // The unpaired frame left nothing on the tape, so the single step is the twin start, and the
  // second call added none.
  EXPECT_EQ(renderer->tapes()[renderer->current_tape()].steps.size(), 1u);
  EXPECT_TRUE(renderer->surface_view(colour)->taped);
  renderer->reset_replay_slot();
  EXPECT_FALSE(renderer->surface_view(colour)->taped);

  EXPECT_FALSE(renderer->recorded_draw_items());
  draw_quad(96, 0, moving_deltas(32, 96));
  EXPECT_EQ(renderer->recorded_draw_items(), moving_deltas(32, 96));
  draw_quad(96);
  EXPECT_FALSE(renderer->recorded_draw_items()) << "a later draw";
  renderer->reset_replay_slot();

  ASSERT_TRUE(frame([&] { draw_quad(96, 0, moving_deltas(32, 96)); }));
  const auto frame_of = renderer->screen_frame(shown());
  ASSERT_TRUE(frame_of);
  EXPECT_EQ(renderer->replayed_screen_surface(*frame_of).value_or(std::nullopt), std::nullopt)
      << "nothing replayed yet";
  (void)replayed(0.5);
  const auto shown_now = renderer->replayed_screen_surface(*frame_of);
  ASSERT_TRUE(shown_now && *shown_now);
  // Looked up after the replay, since the twin's screen image is made by the first capture of a
  // replay.
  const Surface& s = renderer->surfaces()[shown()];
  // The picture carries the image view as a 64-bit integer, so the handle is cast before the
  // comparison.
  EXPECT_EQ((*shown_now)->image, reinterpret_cast<std::uint64_t>(s.twin_screen_image->image.view));
  EXPECT_EQ(*shown_now,
            VulkanRenderer::shown_rectangles(s, *frame_of, *s.twin_screen_image, s.twin_scale));

  // The next tape shows another buffer: the first one's picture is not the replay's.
  ASSERT_TRUE(frame([&] { draw_quad(64, 0, moving_deltas(96, 64)); }, TAPE_OTHER_SHOWN_AT));
  (void)renderer->replay_interpolated_frame(0.5);
  EXPECT_EQ(renderer->replayed_screen_surface(*frame_of).value_or(std::nullopt), std::nullopt);
}

// A row fill into a surface the tape holds and a texture copied out of it are steps of the tape:
// the replay clears the twin's rows and copies the texture from the twin. Another use of the
// texture copies it again only once the surface was drawn since.
TEST_F(ReplayTapes, FillsAndTextureCopiesAreReplayed) {
  start_recording();
  EXPECT_FALSE(frame([&] { draw_quad(32); }));
  // A second surface serves as the target of the binding, so that the texture is read from the
  // colour surface while another one is drawn to.
  const SurfaceKey other_key{TAPE_OTHER_SHOWN_AT, TAPE_WIDTH, TAPE_HEIGHT, gpu::ColorFormat::Rgba8,
                             true};
  auto other = renderer->surface_for(context, other_key, std::nullopt);
  ASSERT_TRUE(other) << other.error();
  // No texels are set, because the texture is found in the colour surface by its address. Its 32
  // rows lie within the surface's 64, so the copy needs no uploaded rows.
  gpu::raster::SampledTexture texture;
  texture.present = true;
  texture.width = TAPE_WIDTH;
  texture.height = 32;
  texture.surface_address = TAPE_COLOUR_AT;
  texture.surface_format = static_cast<std::uint8_t>(gpu::ColorFormat::Rgba8);
  const std::array<gpu::raster::SampledTexture, 3> units = {texture, gpu::raster::SampledTexture{},
                                                            gpu::raster::SampledTexture{}};
  const VulkanRenderer::UnitPasses passes{
      .mode = DrawMode::Normal, .twin_draw = false, .replay_twin = true};
  // Gives a copy of the current tape's steps, so it is called anew for each count.
  const auto steps = [&] { return renderer->tapes()[renderer->current_tape()].steps; };
  // The argument only names the step type to count; its value is not used.
  const auto count = [&]<class Step>(Step) {
    return std::ranges::count_if(
        steps(), [](const DrawRecord& r) { return std::holds_alternative<Step>(r); });
  };
  ASSERT_TRUE(frame([&] {
    draw_quad(96, 0, moving_deltas(32, 96));
    draw_quad(32, 3);
    // The first strip of rows filled with another value.
    const std::vector<std::uint8_t> strip(std::size_t{TAPE_WIDTH} * 8 * 4, 0x5A);
    // 160 x 8 x 4 = 5120 bytes, the first 8 of the 64 rows. Their value differs from the clear
    // colour, so a fill lost in the replay would show in the last comparison.
    memory.write_bytes(TAPE_COLOUR_AT, strip);
    ASSERT_TRUE(renderer->fill_memory(TAPE_COLOUR_AT, strip));
    EXPECT_EQ(count(FillStep{}), 1);
    EXPECT_TRUE(renderer->reads_tape_twin(units));
    auto bound = renderer->bind_textures(units, *other, TAPE_OTHER_SHOWN_AT, passes);
    ASSERT_TRUE(bound) << bound.error();
    EXPECT_NE(bound->twin_views[0], bound->views[0]) << "the twin texture";
    EXPECT_EQ(count(TextureCopyStep{}), 1);
    ASSERT_TRUE(renderer->bind_textures(units, *other, TAPE_OTHER_SHOWN_AT, passes));
    EXPECT_EQ(count(TextureCopyStep{}), 1) << "copied for this use count already";
    // Drawing to the surface raises its use count, which then no longer matches the one kept with
    // the copied texture, so the next binding copies again.
    draw_quad(96, 0, moving_deltas(32, 96));
    ASSERT_TRUE(renderer->bind_textures(units, *other, TAPE_OTHER_SHOWN_AT, passes));
    EXPECT_EQ(count(TextureCopyStep{}), 2) << "drawn since";
  }));
  const std::vector<std::uint8_t> b = picture(shown());
  // Both copies have the same key and went into one twin texture.
  EXPECT_EQ(renderer->twin_textures().size(), 1u);
  EXPECT_EQ(replayed(1), b) << "the fill's rows in the twin";
}

// A twin that cannot be made for a draw, or for a transfer's target, gives the tape up; the draw
// and the transfer themselves are done.
TEST_F(ReplayTapes, ATwinThatCannotBeMadeGivesTheTapeUp) {
  make_tape_renderer(true, true);
  start_recording();
  // This frame makes the target and the shown surface, so that the creation refused later is that
  // of a twin.
  EXPECT_FALSE(frame([&] { draw_quad(32); }));
  struct Case {
    const char* name;
    bool transfer;
    std::string line;
  };
  for (const Case& c :
       {Case{"a draw", false,
             "the GPU could not prepare replay twin, could not create an image, "
             "ERROR_OUT_OF_DEVICE_MEMORY"},
        Case{"a transfer", true,
             "the GPU could not prepare replay transfer target, could not create an image, "
             "ERROR_OUT_OF_DEVICE_MEMORY"}}) {
    SCOPED_TRACE(c.name);
    renderer->reset_replay_slot();
    (void)velmor::testing::take_log_lines(TAPE_LOG);
    // Armed before the frame, the refusal meets the target's twin. For the transfer it is armed
    // only after the draw has made that twin, so it meets the twin of the shown surface.
    if (!c.transfer) tape_image_failures.left = 1;
    const bool handed = frame([&] {
      draw_quad(96, 0, moving_deltas(32, 96));
      if (c.transfer) tape_image_failures.left = 1;
    });
    // Disarmed before the picture is read, so that a refusal not used up cannot hit the read.
    tape_image_failures.left = 0;
    EXPECT_FALSE(handed);
    EXPECT_EQ(velmor::testing::take_log_lines(TAPE_LOG), std::vector<std::string>{c.line});
    EXPECT_FALSE(renderer->ready_tape());
    const std::vector<std::uint8_t> shown_picture = picture(shown());
    ASSERT_FALSE(shown_picture.empty());
    // Byte 381 is the second component of pixel 95 in the first row, the last column of a quad
    // that ends at 96, where its colour is 1.
    EXPECT_EQ(shown_picture[96 * 4 - 4 + 1], 255) << "the quad drawn and shown";
  }
}

// A replay that fails: its text; the Gpu logs it and resets the slot. The next two frames replay
// through the Gpu, which gives the replayed picture of the screen's surface.
TEST_F(ReplayTapes, AFailedReplayResetsTheSlot) {
  make_tape_renderer(true, true);
  start_recording();
  std::vector<std::uint8_t> a;
  std::vector<std::uint8_t> b;
  record_two_frames(a, b);
  ASSERT_TRUE(renderer->ready_tape());
  velmor::testing::keep_log_lines("velmor_gpu");
  (void)velmor::testing::take_log_lines("velmor_gpu");
  tape_image_failures.left = 1;  // the replay's first capture makes its screen image
  gpu::Gpu gpu;
  // The Gpu takes the renderer over, and this pointer keeps it within reach for the checks while
  // the Gpu owns it.
  VulkanRenderer* held = renderer.get();
  gpu.renderer = std::move(renderer);
  EXPECT_FALSE(gpu.replay_interpolated_frame(0.5));
  tape_image_failures.left = 0;
  EXPECT_EQ(velmor::testing::take_log_lines("velmor_gpu"),
            std::vector<std::string>{"the GPU could not replay an interpolated frame, could not "
                                     "create an image, ERROR_OUT_OF_DEVICE_MEMORY"});
  EXPECT_FALSE(held->ready_tape());
  EXPECT_FALSE(held->replaying());
  EXPECT_FALSE(held->tapes()[0].steps.empty()) << "the steps put back";
  // The slot is empty now, which is no error: the call returns false and logs nothing.
  EXPECT_FALSE(gpu.replay_interpolated_frame(0.5));
  EXPECT_TRUE(velmor::testing::take_log_lines("velmor_gpu").empty());

  // frame() and shown() use the fixture's renderer, so ownership comes back for the next two
  // frames. The cast undoes the conversion to the Gpu's base type.
  renderer.reset(static_cast<VulkanRenderer*>(gpu.renderer.release()));
  EXPECT_FALSE(frame([&] { draw_quad(32); }));
  ASSERT_TRUE(frame([&] {
    draw_quad(96, 0, moving_deltas(32, 96));
    draw_quad(32, 3);
  }));
  // shown() reads the fixture's renderer, so the match has to be made before the move below.
  const gpu::SurfaceMatch match{.surface = shown(), .equal = true};
  gpu.renderer = std::move(renderer);
  EXPECT_FALSE(gpu.fetch_replayed_frame(match)) << "not replayed yet";
  EXPECT_TRUE(gpu.replay_interpolated_frame(0.5));
  const std::optional<gpu::RenderedPicture> replayed = gpu.fetch_replayed_frame(match);
  ASSERT_TRUE(replayed);
  const Surface& s = held->surfaces()[match.surface];
  ASSERT_TRUE(s.twin_screen_image);
  EXPECT_EQ(replayed->image, reinterpret_cast<std::uint64_t>(s.twin_screen_image->image.view));
  EXPECT_TRUE(velmor::testing::take_log_lines("velmor_gpu").empty());
  // Destroys the renderer here, ahead of the Gpu's other members and of the fixture's sync.
  gpu.renderer.reset();
}

}  // namespace
}  // namespace velmor::vulkan::renderer
