// The Gpu record after construction and its facade over a fake renderer.
#include "velmor-gpu/src/gpu.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::gpu {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Remembers the calls it gets; answers what the test sets.
class FakeRenderer final : public HardwareRenderer {
 public:
  // The script lives in the factory, not in the renderer, so a test can still change the answers
  // and read the calls after the renderer has been handed to the Gpu.
  struct Script {
    std::string device = "Fake GPU";
    bool gpu_shaders = true;
    bool straight = true;
    std::uint32_t max_scale = 16;
    std::optional<std::string> error;  // every screen and replay call fails with it
    std::vector<std::string> calls;
    // This and the next two fields are filled by the factory's create, to show what the Gpu asked
    // for; the renderer itself does not read them.
    std::shared_ptr<VulkanContext> context;
    bool shared = false;
    std::optional<std::filesystem::path> cache_path;
    std::optional<FramebufferDesc> frame;  // of every surface
  };

  explicit FakeRenderer(Script& script) : s_(script) {}

  std::string device_name() const override { return s_.device; }
  bool shades_vertices_on_gpu() const override { return s_.gpu_shaders; }
  bool presents_straight() const override { return s_.straight; }
  // The answer is the scale really used, which may differ from the one asked for: 0 becomes 1, and
  // 40 becomes 16 with the default limit.
  std::uint32_t reset_surfaces(std::uint32_t scale) override {
    s_.calls.push_back("reset_surfaces");
    return std::clamp<std::uint32_t>(scale, 1, s_.max_scale);
  }
  void clear_replaced() override { s_.calls.push_back("clear_replaced"); }
  void discard_recording(bool keep = false) override {
    // The flag becomes part of the recorded text, so a test comparing the call list checks the
    // argument as well as the call.
    s_.calls.push_back(keep ? "discard_recording keep" : "discard_recording");
  }
  void set_pairing(bool on) override { s_.calls.push_back(on ? "pairing on" : "pairing off"); }
  void set_recording(bool on) override {
    s_.calls.push_back(on ? "recording on" : "recording off");
  }
  void forget_recordings() override { s_.calls.push_back("forget_recordings"); }
  RendererResult<std::optional<ScreenSurface>> replayed_screen_surface(
      const FramebufferDesc& fb) override {
    return surface("replayed", fb);
  }
  RendererResult<std::optional<ScreenSurface>> screen_surface(const FramebufferDesc& fb,
                                                              bool in_between) override {
    return surface(in_between ? "in between" : "screen", fb);
  }
  RendererResult<std::optional<ScreenPixels>> screen_pixels(const FramebufferDesc& fb) override {
    s_.calls.push_back("pixels");
    if (s_.error) return std::unexpected(*s_.error);
    // Four bytes of filler stand for the picture. The stride is copied from the framebuffer, which
    // lets a test see that the right description arrived.
    return ScreenPixels{std::make_shared<std::vector<std::uint8_t>>(4, 0xAB), fb.stride};
  }
  std::optional<FramebufferDesc> screen_frame(std::size_t surface) const override {
    // A const method can still record its call, because s_ is a reference and constness does not
    // reach the script behind it.
    s_.calls.push_back(fmt::format("frame {}", surface));
    return s_.frame;
  }
  RendererResult<bool> replay_interpolated_frame(double t) override {
    s_.calls.push_back("replay");
    if (s_.error) return std::unexpected(*s_.error);
    // A successful replay answers by its time, so 0.5 gives true and 0 gives false, and the
    // caller's result can be seen to come from here.
    return t > 0.0;
  }
  void reset_replay_slot() override { s_.calls.push_back("reset_replay_slot"); }
  base::Status<std::string> draw(const MemoryContext&, const RendererRequest&) override {
    s_.calls.push_back("draw");
    return std::unexpected(std::string("draws are not looked at here"));
  }
  base::Status<std::string> write_back_range(const MemoryContext&, std::uint32_t start,
                                             std::uint32_t len) override {
    // Both numbers are in hexadecimal and the address is padded to eight digits: a start of
    // 0x1F000100 and a length of 0x40 give "write back 1f000100+40".
    s_.calls.push_back(fmt::format("write back {:08x}+{:x}", start, len));
    if (s_.error) return std::unexpected(*s_.error);
    return {};
  }

  // The surfaces are not looked at here.
  bool skip_screen_sync() const override { return false; }
  std::vector<std::size_t> depth_surfaces_overlapping(std::uint32_t, std::uint32_t) const override {
    return {};
  }
  std::vector<std::size_t> dirty_overlapping(const std::vector<std::size_t>&, std::uint32_t,
                                             std::uint32_t) const override {
    return {};
  }
  std::vector<std::string> describe_surfaces(const std::vector<std::size_t>&) const override {
    return {};
  }
  base::Status<std::string> write_back_surfaces(memory::GuestMemory&, std::uint32_t,
                                                const std::vector<std::size_t>&) override {
    return {};
  }
  void clear_write_back_pending(std::size_t) override {}
  std::optional<SurfaceMatch> write_matches_surface(std::uint32_t, std::uint32_t, std::uint32_t,
                                                    std::uint32_t, std::uint32_t,
                                                    base::Bytes) override {
    return std::nullopt;
  }

 private:
  // Shared by the three calls that return a surface. The call is recorded before the error is
  // looked at, so a failing call appears in the list too.
  RendererResult<std::optional<ScreenSurface>> surface(const char* what,
                                                       const FramebufferDesc& fb) {
    s_.calls.push_back(what);
    if (s_.error) return std::unexpected(*s_.error);
    // The framebuffer's address serves as the view, so a test can tell from the answer which
    // framebuffer was passed in.
    return ScreenSurface{fb.address, {0, 0, 1, 1}};
  }

  Script& s_;
};

// A context told apart by its address alone: the Gpu only hands contexts on.
std::shared_ptr<VulkanContext> context_handle() {
  auto owner = std::make_shared<int>(0);
  // The pointer shares ownership of the int but is typed as a context. When the last copy goes,
  // the int is deleted as an int. The pointer must never be dereferenced; it is good for comparing
  // only.
  return {owner, reinterpret_cast<VulkanContext*>(owner.get())};
}

class FakeFactory final : public RendererFactory {
 public:
  std::optional<std::filesystem::path> pipeline_cache_path(std::uint64_t title) override {
    // The title is written as 16 upper-case hexadecimal digits with leading zeros, so
    // 0x00040000000F7E00 gives /cache/00040000000F7E00.bin.
    return std::filesystem::path(fmt::format("/cache/{:016X}.bin", title));
  }
  RendererResult<std::shared_ptr<VulkanContext>> pick_gpu() override {
    if (pick_error) return std::unexpected(*pick_error);
    return own;
  }
  RendererResult<std::unique_ptr<HardwareRenderer>> create(
      std::shared_ptr<VulkanContext> context, bool shared,
      std::optional<std::filesystem::path> cache_path) override {
    // The error is checked before the script is touched, so a failed create leaves the record of
    // the last successful one as it was.
    if (create_error) return std::unexpected(*create_error);
    script.context = std::move(context);
    script.shared = shared;
    script.cache_path = std::move(cache_path);
    // Renderers made by one factory share its script, so after a replacement the calls of the old
    // and the new one land in the same list.
    return std::make_unique<FakeRenderer>(script);
  }

  FakeRenderer::Script script;
  std::optional<std::string> pick_error;
  // The context handed out when the Gpu has to pick one itself. It is kept here so that a test can
  // compare it with what create received.
  std::shared_ptr<VulkanContext> own = context_handle();
  std::optional<std::string> create_error;
};

class Packs final : public pack::TexturePacks {
 public:
  std::uint64_t picture_count() const override { return 42; }
};

TEST(Gpu, StartsEmpty) {
  Gpu gpu;
  // A fixed attribute starts with a last component of 1, not 0, so it differs from the registers,
  // which start as plain zeros.
  for (const auto& a : gpu.fixed_attributes) EXPECT_EQ(a, (Vec4{0, 0, 0, 1}));
  for (const auto r : *gpu.regs) EXPECT_EQ(r, 0u);
  for (const auto r : *gpu.external_regs) EXPECT_EQ(r, 0u);
  EXPECT_EQ(gpu.stats, GpuStats{});
  EXPECT_EQ(gpu.renderer, nullptr);
  EXPECT_FALSE(gpu.interpolation);
  EXPECT_EQ(gpu.draw_caches, raster::DrawCaches{});
  // This stops the test on a null block, since the next lines read through the pointer.
  ASSERT_NE(gpu.live, nullptr);
  EXPECT_EQ(gpu.live->value_a.load(), 0.0F);
  for (std::size_t k = 0; k < GpuLiveState::FLAGS; ++k) EXPECT_EQ(gpu.live->flag(k), 0);
  // The tables are stored one by one but counted as a single run of pairs, so tables times entries
  // has to give the 6144 pairs checked below.
  EXPECT_EQ(gpu.lighting.tables->size() * raster::LIGHTING_TABLE_ENTRIES, LIGHTING_PAIRS);
  EXPECT_EQ(gpu.fog.entries.size(), FOG_PAIRS);
  EXPECT_EQ(LIGHTING_PAIRS, 6144u);
  EXPECT_EQ(FOG_PAIRS, 128u);
  EXPECT_EQ(gpu.vertex_unit.program.size(), shader::PROGRAM_SIZE);
  EXPECT_EQ(gpu.geometry_unit.float_uniforms.size(), shader::FLOAT_UNIFORMS);
}

TEST(Gpu, WithoutARendererEverythingDeclinesQuietly) {
  Gpu gpu;
  // Capturing starts before the first call, so the empty text at the end covers each call in
  // between: having no renderer is an ordinary condition and not worth a log line.
  CaptureStderr();
  EXPECT_FALSE(gpu.set_texture_packs(std::make_shared<Packs>()));
  // The refused packs must not be left behind in the texture cache, where they would take effect
  // without the setter having agreed.
  EXPECT_EQ(gpu.textures.packs(), nullptr);
  EXPECT_EQ(gpu.pack_pictures, 0u);
  EXPECT_FALSE(gpu.set_frame_interpolation(true));
  EXPECT_EQ(gpu.take_interpolation_frame(), std::nullopt);
  const FramebufferDesc fb{0x1F000000, 400, 240, 960, 0};
  EXPECT_EQ(gpu.fetch_replayed_frame(fb), std::nullopt);
  EXPECT_EQ(gpu.show_screen(fb), std::nullopt);
  EXPECT_EQ(gpu.show_picture_in_between(fb), std::nullopt);
  EXPECT_FALSE(gpu.screen_picture(fb).has_value());
  EXPECT_FALSE(gpu.replay_interpolated_frame(0.5));
  // Forgetting has to work with no renderer to tell about it.
  gpu.forget_derived_state();
  EXPECT_EQ(GetCapturedStderr(), "");
}

TEST(Gpu, StatusTextsAndScales) {
  struct Case {
    bool gpu_shaders, straight;
    std::uint32_t scale;
    const char* status;
  };
  // Each optional phrase brings a comma on both sides, so two commas meet when both are present.
  // The scales also go past the fake's limits: 0 is reported as 1x and 40 as 16x, which shows that
  // the text uses the renderer's answer and not the number asked for.
  const Case cases[] = {
      {true, true, 2, "Fake GPU at 2x, shown straight from the GPU,"},
      {false, false, 0, "Fake GPU at 1x, vertices shaded on the CPU,"},
      {false, true, 40,
       "Fake GPU at 16x, vertices shaded on the CPU,, shown straight from the GPU,"},
      {true, false, 3, "Fake GPU at 3x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // A new Gpu and factory for each case keep the renderer of one from being replaced by the
    // next.
    Gpu gpu;
    FakeFactory factory;
    factory.script.gpu_shaders = c.gpu_shaders;
    factory.script.straight = c.straight;
    EXPECT_EQ(gpu.create_renderer(c.scale, nullptr, std::nullopt, factory), c.status);
  }
}

TEST(Gpu, CreateRendererOnASharedOrOwnContext) {
  Gpu gpu;
  FakeFactory factory;
  const auto shared = context_handle();
  // With a context passed in, the factory is told that it is shared, and the title leads to a
  // pipeline cache path.
  ASSERT_TRUE(gpu.create_renderer(1, shared, 0x00040000000F7E00, factory));
  EXPECT_TRUE(factory.script.shared);
  EXPECT_EQ(factory.script.context, shared);
  EXPECT_EQ(factory.script.cache_path, std::filesystem::path("/cache/00040000000F7E00.bin"));

  // Without a context the Gpu takes the one from pick_gpu and reports it as not shared. Without a
  // title there is no cache path, and the one from the call before must not linger.
  ASSERT_TRUE(gpu.create_renderer(1, nullptr, std::nullopt, factory));
  EXPECT_FALSE(factory.script.shared);
  EXPECT_EQ(factory.script.context, factory.own);
  EXPECT_EQ(factory.script.cache_path, std::nullopt);
}

TEST(Gpu, AFailedCreateKeepsTheOldRenderer) {
  Gpu gpu;
  FakeFactory factory;
  factory.pick_error = "no Vulkan device";
  // Picking fails before a renderer is asked for, and its error comes back unchanged.
  EXPECT_EQ(gpu.create_renderer(1, nullptr, std::nullopt, factory),
            std::unexpected(std::string("no Vulkan device")));
  EXPECT_EQ(gpu.renderer, nullptr);

  factory.pick_error.reset();
  ASSERT_TRUE(gpu.create_renderer(1, nullptr, std::nullopt, factory));
  // Only the address is kept, to see later that the very same renderer is still in place.
  HardwareRenderer* first = gpu.renderer.get();
  factory.create_error = "the renderer could not start";
  EXPECT_EQ(gpu.create_renderer(2, nullptr, std::nullopt, factory),
            std::unexpected(std::string("the renderer could not start")));
  // The old renderer may be let go only once the new one exists, so that a failed change of scale
  // still leaves something to draw with.
  EXPECT_EQ(gpu.renderer.get(), first);

  factory.create_error.reset();
  ASSERT_TRUE(gpu.create_renderer(2, nullptr, std::nullopt, factory));
  EXPECT_NE(gpu.renderer, nullptr);
}

TEST(Gpu, TexturePacksNeedARenderer) {
  Gpu gpu;
  FakeFactory factory;
  ASSERT_TRUE(gpu.create_renderer(1, nullptr, std::nullopt, factory));
  (void)gpu.textures.get(raster::DecodedTextureKey::make(0, 0, false, false, 8, 8, 0),
                         std::vector<std::uint8_t>(256));
  // Creating the renderer may already have recorded calls; clearing them leaves only what the pack
  // changes cause.
  factory.script.calls.clear();
  EXPECT_TRUE(gpu.set_texture_packs(std::make_shared<Packs>()));
  EXPECT_EQ(gpu.pack_pictures, 42u);
  EXPECT_NE(gpu.textures.packs(), nullptr);
  EXPECT_EQ(gpu.textures.entries(), 0u);  // installing empties the cache
  // False means that no packs are in use now, not that the call failed: the count, the packs and
  // the replaced textures are cleared all the same.
  EXPECT_FALSE(gpu.set_texture_packs(nullptr));
  EXPECT_EQ(gpu.pack_pictures, 0u);
  EXPECT_EQ(gpu.textures.packs(), nullptr);
  EXPECT_EQ(factory.script.calls, (std::vector<std::string>{"clear_replaced", "clear_replaced"}));
}

TEST(Gpu, FrameInterpolation) {
  Gpu gpu;
  FakeFactory factory;
  // Interpolation needs a renderer that presents straight from the GPU. The refusal is not
  // passive: it also switches pairing and recording off and discards what was recorded, in the
  // order compared below.
  factory.script.straight = false;
  ASSERT_TRUE(gpu.create_renderer(1, nullptr, std::nullopt, factory));
  factory.script.calls.clear();
  EXPECT_FALSE(gpu.set_frame_interpolation(true));
  EXPECT_EQ(factory.script.calls,
            (std::vector<std::string>{"pairing off", "discard_recording", "recording off"}));

  factory.script.straight = true;
  factory.script.calls.clear();
  EXPECT_TRUE(gpu.set_frame_interpolation(true));
  EXPECT_TRUE(factory.script.calls.empty());  // switching on does not call the renderer
  EXPECT_EQ(gpu.take_interpolation_frame(), (InterpolationCounts{0, 0, 0, 0, 0}));

  gpu.interpolation->counts = {1, 2, 3, 4, 5};
  // Two draws are entered under the key 9 as if the frame had recorded them, so the next take has
  // something to move on.
  gpu.interpolation->current[9].snapshots.resize(2);
  // Taking hands out the counts and closes the frame: the counts start again from zero and the
  // current draws become the previous ones.
  EXPECT_EQ(gpu.take_interpolation_frame(), (InterpolationCounts{1, 2, 3, 4, 5}));
  ASSERT_EQ(gpu.interpolation->previous.count(9), 1u);
  // The frame's draws become the previous frame's, none of them taken yet.
  EXPECT_EQ(gpu.interpolation->previous[9].taken, (std::vector<std::uint8_t>{0, 0}));
  EXPECT_TRUE(gpu.interpolation->current.empty());
  // No draws were entered since the last take, so the empty current frame pushes the one with key
  // 9 out.
  EXPECT_EQ(gpu.take_interpolation_frame(), (InterpolationCounts{0, 0, 0, 0, 0}));
  EXPECT_TRUE(gpu.interpolation->previous.empty());  // released when it left the previous frame

  EXPECT_FALSE(gpu.set_frame_interpolation(false));
  // An empty answer means that interpolation is off, while five zeros would mean that it is on and
  // nothing was counted.
  EXPECT_EQ(gpu.take_interpolation_frame(), std::nullopt);
}

// The core's side: the Gpu's own counts, and the framebuffer of the surface a match names.
TEST(Gpu, TheScreensSideAsksForTheMatchedSurfacesFramebuffer) {
  Gpu gpu;
  ASSERT_EQ(screens_of(gpu), &gpu);
  // Calls through this reference name a surface by its match, whereas the Gpu's own calls in the
  // other tests take a framebuffer.
  GpuScreens& screens = gpu;
  gpu.stats.draws = 3;
  gpu.stats.transfers = 2;
  gpu.stats.fills = 1;
  gpu.stats.list_time_ns = 7;
  // The counts change names on the way: transfers become display_transfers, fills become
  // memory_fills, and list_time_ns becomes the duration busy.
  const GpuStatistics counted = screens.statistics();
  EXPECT_EQ(counted.draws, 3u);
  EXPECT_EQ(counted.display_transfers, 2u);
  EXPECT_EQ(counted.memory_fills, 1u);
  EXPECT_EQ(counted.busy, std::chrono::nanoseconds(7));
  EXPECT_FALSE(counted.records_in_between);
  EXPECT_FALSE(screens.can_record_frames());
  // With no renderer there is no surface to look up, so even a valid match gives nothing.
  EXPECT_EQ(screens.show_screen(SurfaceMatch{0, true}), std::nullopt);
  EXPECT_FALSE(screens.screen_picture(SurfaceMatch{0, true}));

  FakeFactory factory;
  factory.script.straight = false;
  ASSERT_TRUE(gpu.create_renderer(2, nullptr, std::nullopt, factory));
  factory.script.frame = FramebufferDesc{0x1F000000, 400, 240, 960, 0};
  factory.script.calls.clear();
  const auto picture = screens.screen_picture(SurfaceMatch{5, true});
  // Both the picture and its pixels must be there before the scale is read through them.
  ASSERT_TRUE(picture && picture->pixels);
  EXPECT_EQ(picture->scale, 2u);
  // The fake's surface: its address as the view, the whole image, no clamp.
  const RenderedPicture shown{0x1F000000, 0x1F000000, {0, 0, 1, 1}, {0, 0, 0, 0}};
  EXPECT_EQ(screens.show_screen(SurfaceMatch{5, true}), shown);
  EXPECT_EQ(screens.show_picture_in_between(SurfaceMatch{6, true}), shown);
  EXPECT_EQ(screens.fetch_replayed_frame(SurfaceMatch{7, true}), shown);
  // Each request first asks which framebuffer the surface holds and then uses the answer. The
  // different surface numbers 5, 6 and 7 show that each call passes on its own match.
  EXPECT_EQ(factory.script.calls,
            (std::vector<std::string>{"frame 5", "pixels", "frame 5", "screen", "frame 6",
                                      "in between", "frame 7", "replayed"}));
  // Guest bytes the CPU changed are not the surface's picture; a surface without a
  // framebuffer has none.
  factory.script.calls.clear();
  // The match's false flag ends the request early: the renderer is not even asked for the
  // framebuffer.
  EXPECT_FALSE(screens.screen_picture(SurfaceMatch{5, false}));
  EXPECT_TRUE(factory.script.calls.empty());
  factory.script.frame.reset();
  EXPECT_FALSE(screens.screen_picture(SurfaceMatch{5, true}));
  // Here the framebuffer was asked for, but with none found no pixels are requested.
  EXPECT_EQ(factory.script.calls, (std::vector<std::string>{"frame 5"}));

  // Recordings go to the renderer with keep, which is also its pairing flag.
  factory.script.calls.clear();
  // The pairing flag is set before the recording is discarded, and the order is part of what is
  // compared below.
  screens.discard_recording(true);
  screens.discard_recording(false);
  screens.reset_replay_slot();
  EXPECT_FALSE(screens.finish_replay_tape_batch()) << "no tape becomes ready yet";
  EXPECT_FALSE(screens.is_recording());
  EXPECT_EQ(factory.script.calls,
            (std::vector<std::string>{"pairing on", "discard_recording keep", "pairing off",
                                      "discard_recording", "reset_replay_slot"}));

  // The same renderer now answers differently, so can_record_frames has to ask it each time and
  // not remember the answer from its creation.
  factory.script.straight = true;
  EXPECT_TRUE(screens.can_record_frames());
  gpu.set_frame_recording(true);
  EXPECT_TRUE(screens.is_recording());
  ASSERT_TRUE(gpu.set_frame_interpolation(true));
  EXPECT_TRUE(screens.statistics().records_in_between);
  gpu.interpolation->counts = {1, 2, 3, 4, 5};
  // Restarting clears the counts but leaves interpolation on, so the take that follows gives zeros
  // and not an empty answer.
  screens.restart_in_between_record();
  EXPECT_EQ(screens.take_interpolation_frame(), (InterpolationCounts{0, 0, 0, 0, 0}));
}

TEST(Gpu, ScreenCallsPassAnswersThroughAndLogErrors) {
  Gpu gpu;
  FakeFactory factory;
  ASSERT_TRUE(gpu.create_renderer(1, nullptr, std::nullopt, factory));
  const FramebufferDesc fb{0x1F000000, 400, 240, 960, 0};
  EXPECT_EQ(gpu.show_screen(fb), (ScreenSurface{0x1F000000, {0, 0, 1, 1}}));
  EXPECT_EQ(gpu.show_picture_in_between(fb), (ScreenSurface{0x1F000000, {0, 0, 1, 1}}));
  EXPECT_EQ(gpu.fetch_replayed_frame(fb), (ScreenSurface{0x1F000000, {0, 0, 1, 1}}));
  const auto pixels = gpu.screen_picture(fb);
  ASSERT_TRUE(pixels);
  // The stride is that of the framebuffer passed in, which shows that the description reached the
  // renderer unchanged.
  EXPECT_EQ(pixels->stride, 960u);
  EXPECT_TRUE(gpu.replay_interpolated_frame(0.5));
  EXPECT_EQ(factory.script.calls.back(), "replay");

  // From here on the same renderer fails each screen and replay call, without having to be created
  // again.
  factory.script.error = "device lost";
  factory.script.calls.clear();
  struct Call {
    std::function<bool()> call;
    const char* logged;
  };
  // Each call is reduced to whether it gave anything, so one loop can check them. Showing a screen
  // and fetching its pixels log the same words.
  const Call calls[] = {
      {[&] { return gpu.fetch_replayed_frame(fb).has_value(); },
       "the GPU could not fetch a replayed frame, device lost"},
      {[&] { return gpu.show_screen(fb).has_value(); },
       "the GPU could not show a screen, device lost"},
      {[&] { return gpu.show_picture_in_between(fb).has_value(); },
       "the GPU could not show a picture in between, device lost"},
      {[&] { return gpu.screen_picture(fb).has_value(); },
       "the GPU could not show a screen, device lost"},
      {[&] { return gpu.replay_interpolated_frame(0.5); },
       "the GPU could not replay an interpolated frame, device lost"},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.logged);
    CaptureStderr();
    // An error from the renderer reaches the caller as an ordinary empty or false answer; the
    // reason is found in the log alone.
    EXPECT_FALSE(c.call());
    const std::string log = GetCapturedStderr();
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_NE(log.find("velmor_gpu"), std::string::npos) << log;
  }
  // Only the failed replay resets the slot.
  EXPECT_EQ(factory.script.calls,
            (std::vector<std::string>{"replayed", "screen", "in between", "pixels", "replay",
                                      "reset_replay_slot"}));
}

TEST(Gpu, ForgetDerivedStateKeepsPacksAndInterpolation) {
  Gpu gpu;
  FakeFactory factory;
  ASSERT_TRUE(gpu.create_renderer(1, nullptr, std::nullopt, factory));
  ASSERT_TRUE(gpu.set_texture_packs(std::make_shared<Packs>()));
  ASSERT_TRUE(gpu.set_frame_interpolation(true));
  (void)gpu.textures.get(raster::DecodedTextureKey::make(0, 0, false, false, 8, 8, 0),
                         std::vector<std::uint8_t>(256));
  // Any value that differs from a fresh DrawCaches will do; without one the comparison after
  // forgetting would pass even if nothing were reset.
  gpu.draw_caches.fragment_state = 5;
  gpu.draw_caches.output_map = 6;
  gpu.interpolation->counts = {1, 1, 1, 1, 1};
  gpu.interpolation->previous[3].snapshots.resize(1);
  factory.script.calls.clear();

  gpu.forget_derived_state();
  EXPECT_EQ(gpu.textures.entries(), 0u);
  EXPECT_EQ(gpu.textures.texel_total(), 0u);
  // The packs were installed by choice and cannot be worked out again from guest memory, so they
  // stay while the textures decoded with them go.
  EXPECT_NE(gpu.textures.packs(), nullptr);
  EXPECT_EQ(gpu.draw_caches, raster::DrawCaches{});
  // The renderer is told to forget its recordings and nothing else; in particular, clear_replaced
  // is not called.
  EXPECT_EQ(factory.script.calls, (std::vector<std::string>{"forget_recordings"}));
  // Interpolation stays switched on, but its previous frame and its counts are emptied, so a later
  // draw is not paired with one from before.
  ASSERT_TRUE(gpu.interpolation);
  EXPECT_TRUE(gpu.interpolation->previous.empty());
  EXPECT_EQ(gpu.interpolation->counts, (InterpolationCounts{0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace velmor::gpu

namespace velmor::gpu {
namespace {

// Draws still being shaded elsewhere; each finish takes one.
class PendingDraws final : public DrawPath {
 public:
  explicit PendingDraws(int& pending) : pending_(pending) {}
  bool finish_pending_draw(Gpu&, const MemoryContext&) override {
    // False tells the caller that nothing is left, which is what ends a loop that finishes draws
    // until none remain.
    if (pending_ == 0) return false;
    --pending_;
    return true;
  }
  // The other parts of the draw path do nothing or answer that there is nothing, as syncing memory
  // is the one thing tested with it.
  void draw_immediate(Gpu&, const MemoryContext&) override {}
  std::uint64_t draw_arrays(Gpu&, const MemoryContext&, bool, bool) override { return 0; }
  bool replaying(const Gpu&) const override { return false; }
  void set_pass_marker(std::uint32_t) override {}
  std::optional<UniformBlock> replayed_draw_uniforms(Gpu&) override { return std::nullopt; }
  std::optional<UniformBlock> midpoint_uniforms(Gpu&) override { return std::nullopt; }
  void recycle_uniforms(Gpu&, UniformBlock) override {}
  void match_draw(Gpu&, bool) override {}

 private:
  // The count belongs to the test, which can therefore read it and fill it again after the draw
  // path has moved into the Gpu.
  int& pending_;
};

TEST(Gpu, SyncMemoryFinishesDrawsThenWritesTheRangeBack) {
  memory::GuestMemory memory{0, 0x4000000};
  Gpu gpu;
  int pending = 3;
  gpu.draw_path = std::make_unique<PendingDraws>(pending);
  // Without a renderer only the pending draws are finished.
  gpu.sync_memory(MemoryContext{memory, 0x14000000}, 0x1F000000, 0x100);
  // The count going from 3 to 0 in one sync shows that the pending draws are finished until none
  // is left, not one per call.
  EXPECT_EQ(pending, 0);

  FakeFactory factory;
  ASSERT_TRUE(gpu.create_renderer(1, nullptr, std::nullopt, factory));
  factory.script.calls.clear();
  // Draws are queued again so that the path with a renderer also has to finish them before the
  // range is written back.
  pending = 2;
  CaptureStderr();
  gpu.sync_memory(memory, 0x14000000, 0x1F000100, 0x40);
  EXPECT_EQ(pending, 0);
  // The failing write-back is still recorded with its own range. sync_memory returns nothing, so
  // the error can be seen only in the log.
  factory.script.error = "device lost";
  gpu.sync_memory(memory, 0x14000000, 0x1F000200, 0x80);
  EXPECT_EQ(factory.script.calls,
            (std::vector<std::string>{"write back 1f000100+40", "write back 1f000200+80"}));
  EXPECT_NE(GetCapturedStderr().find("the GPU could not write back a buffer, device lost"),
            std::string::npos);
  EXPECT_EQ(gpu.hardware_renderer(), gpu.renderer.get());
}

std::size_t count_of(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  // The search goes on one character after each hit, so overlapping matches would count
  // separately; the messages looked for here do not overlap.
  for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

// At debug only: the screen shown from the CPU syncs one a frame, which at info filled the log.
TEST(Gpu, EveryFifthTopScreenSyncIsLoggedWithItsCallerAtDebug) {
  memory::GuestMemory memory{0, 0x4000000};
  Gpu gpu;
  const MemoryContext context{memory, 0x14000000};
  for (const auto& [filter, lines] : {std::pair{"info", 0U}, std::pair{"debug", 2U}}) {
    SCOPED_TRACE(filter);
    log::set_filter(filter);
    CaptureStderr();
    // The sampling takes each count that divides by five. Starting at 3, ten syncs use the counts
    // 3 to 12 and hit 5 and 10; any other start also meets two multiples.
    for (int i = 0; i < 10; ++i) gpu.sync_memory(context, 0x1F000000, 384'000);
    // One byte more than a top screen is not sampled and does not advance the count. The address
    // is the same, so a wrongly logged line would be counted below.
    gpu.sync_memory(context, 0x1F000000, 384'001);
    const std::string text = GetCapturedStderr();
    // The process-wide count may start anywhere; ten calls log exactly two.
    EXPECT_EQ(count_of(text, "sync_memory of a top screen's worth at 1f000000, called from "),
              lines);
    if (lines != 0) {
      // The line must name the caller's file: the place is passed into sync_memory as its site
      // argument and is not taken inside it.
      EXPECT_NE(text.find("gpu_test.cpp:"), std::string::npos);
    }
  }
  // The filter belongs to the whole process, so it is put back to what the environment asks for,
  // or to info, before other tests run.
  const char* env = std::getenv("VELMOR_LOG");
  log::set_filter(env != nullptr ? env : "info");
}

}  // namespace
}  // namespace velmor::gpu
