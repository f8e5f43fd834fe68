// The boot's GPU steps over a renderer factory of the test's: the renderer made or declined,
// frame interpolation, and texture packs with and without a renderer.
#include "velmor-core/src/system/loader/boot_renderer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testing/renderer/recording_factory.hpp"
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/testing/system/loader/boot_test_support.hpp"
#include "velmor-gpu/src/gpu.hpp"

namespace velmor::core::loader {
namespace {

using namespace test_support;
using velmor::testing::RecordingFactory;

// Boots a small title with different GPU settings and a recording factory in place of the Vulkan
// one, then compares three things: what the factory was asked, the state the system ended up in,
// and the lines the loader logged. Most tests run a table of cases through one helper that returns
// the system and its log together. A refused renderer, interpolation or texture pack must never
// stop the boot, so every case expects a system.
constexpr const char* TITLE_FOLDER = "mods/00040000000F7E00/textures";

// The code is one repeated filler byte, since these tests look only at what the loader sets up.
// .data is set to one page and the BSS to none.
Bytes gpu_title() {
  auto f = title_fields(Bytes(0x3000, 0xA1));
  f.exheader.data_size = 0x1000;
  f.exheader.bss_size = 0;
  return velmor::testing::ncch_image(f).bytes;
}

bool logged(const std::string& log_text, const std::string& text) {
  return log_text.find(text) != std::string::npos;
}

struct Booted {
  std::unique_ptr<System> system;
  std::string log;
};

// The caller keeps its share of the factory, so it can read the recorded calls after the boot. The
// log capture ends with this function, which is why the text is returned beside the system.
Booted boot_with(const std::shared_ptr<RecordingFactory>& factory, SystemConfig config) {
  config.renderer_factory = factory;
  LoaderLogCapture capture;
  auto s = boot_ok(gpu_title(), std::move(config));
  return {std::move(s), capture.take()};
}

// A System made without a renderer factory (the fuzz seeds', the benchmarks') draws on the CPU
// and says so; only the application brings the Vulkan renderer.
TEST(BootRenderer, WithoutAFactoryTheCpuDraws) {
  SystemConfig config = test_config();
  // The renderer is asked for while the factory stays unset. The boot is made directly because
  // boot_with would fill the factory in.
  config.hardware_renderer = true;
  LoaderLogCapture capture;
  const auto s = boot_ok(gpu_title(), std::move(config));
  const std::string log = capture.take();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->gpu->gpu().hardware_renderer(), nullptr);
  EXPECT_TRUE(logged(log, "no hardware renderer was given, drawing in software")) << log;
}

TEST(BootRenderer, TheFactoryMakesTheRendererOrTheCpuDraws) {
  // The factory can fail at two points, picking a device or creating the renderer. Both errors
  // must reach the log with the same ending, and a renderer that was not asked for leaves no line.
  struct Case {
    const char* name;
    bool asked;
    std::optional<std::string> pick_error;
    std::optional<std::string> create_error;
    bool made;
    std::string line;
  };
  const Case cases[] = {
      {"made", true, std::nullopt, std::nullopt, true,
       "drawing on recording renderer at 2x through Vulkan"},
      {"no device", true, "could not create an instance, ERROR_INCOMPATIBLE_DRIVER", std::nullopt,
       false, "could not create an instance, ERROR_INCOMPATIBLE_DRIVER, drawing in software"},
      {"no renderer", true, std::nullopt, "could not make the pipeline layout", false,
       "could not make the pipeline layout, drawing in software"},
      {"switched off", false, std::nullopt, std::nullopt, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto factory = std::make_shared<RecordingFactory>();
    factory->pick_error = c.pick_error;
    factory->create_error = c.create_error;
    SystemConfig config = test_config();
    config.hardware_renderer = c.asked;
    config.resolution_scale = 2;
    const Booted b = boot_with(factory, config);
    ASSERT_TRUE(b.system);
    // A failed pick is still one call, with no second try. When the renderer is switched off the
    // factory isn't touched at all.
    EXPECT_EQ(factory->pick_calls, c.asked ? 1 : 0);
    EXPECT_EQ(b.system->gpu->gpu().hardware_renderer() != nullptr, c.made);
    // A scale of 2 is asked for in each case, but drawing in software falls back to 1, and the
    // config is brought in line so that it doesn't go on claiming 2.
    EXPECT_EQ(b.system->gpu->scale, c.made ? 2u : 1u);
    EXPECT_EQ(b.system->config.resolution_scale, b.system->gpu->scale) << "the scale in force";
    if (!c.line.empty()) {
      EXPECT_TRUE(logged(b.log, c.line)) << b.log;
    }
    EXPECT_EQ(logged(b.log, "through Vulkan"), c.made) << b.log;
    EXPECT_EQ(logged(b.log, "drawing in software"), c.asked && !c.made) << b.log;
    EXPECT_TRUE(logged(b.log, "load phases: title=0ms mods=")) << b.log;
  }
}

// Without the presenter's context the renderer gets a device of its own, and the title's cache.
TEST(BootRenderer, AnOwnDeviceAndTheTitlesPipelineCache) {
  auto factory = std::make_shared<RecordingFactory>();
  SystemConfig config = test_config();
  config.hardware_renderer = true;
  const Booted b = boot_with(factory, config);
  ASSERT_TRUE(b.system);
  EXPECT_EQ(factory->create_calls, 1);
  EXPECT_FALSE(factory->shared_asked);
  // The cache folder is named by the title id in decimal, unlike the mods folder, which uses 16
  // hexadecimal digits.
  EXPECT_EQ(factory->cache_asked,
            std::filesystem::path("/cache") / std::to_string(velmor::testing::TITLE_ID));
}

TEST(BootRenderer, InterpolationNeedsARendererThatPresentsStraight) {
  // A renderer alone is not enough: the "own device" case has one that doesn't present straight,
  // and interpolation must stay off there as it does with no renderer.
  struct Case {
    const char* name;
    bool renderer;
    bool straight;
    bool on;
  };
  const Case cases[] = {
      {"straight", true, true, true},
      {"own device", true, false, false},
      {"no renderer", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto factory = std::make_shared<RecordingFactory>();
    factory->straight = c.straight;
    SystemConfig config = test_config();
    config.hardware_renderer = c.renderer;
    config.frame_interpolation = true;
    const Booted b = boot_with(factory, config);
    ASSERT_TRUE(b.system);
    // The GPU thread's flag and the GPU's own setting are kept separately, so both are checked;
    // they must agree.
    EXPECT_EQ(b.system->gpu->interpolating, c.on);
    auto* gpu = dynamic_cast<gpu::Gpu*>(&b.system->gpu->gpu());
    ASSERT_NE(gpu, nullptr);
    EXPECT_EQ(gpu->frame_interpolation(), c.on);
    EXPECT_EQ(logged(b.log, "frame interpolation on"), c.on) << b.log;
    EXPECT_EQ(logged(b.log,
                     "frame interpolation takes the 3D drawn on the GPU and shown with "
                     "Vulkan, it is off"),
              !c.on)
        << b.log;
  }
  // Not asked for: nothing said.
  const Booted off = boot_with(std::make_shared<RecordingFactory>(), test_config());
  // Both the "on" and the "off" line begin with these words, so one search rules out either.
  EXPECT_FALSE(logged(off.log, "frame interpolation")) << off.log;
}

TEST(BootRenderer, TexturePacksNeedTheRenderer) {
  struct Case {
    const char* name;
    bool renderer;
    bool packs_on;
    bool picture;
    std::uint64_t count;
    bool warned;
  };
  // The warning needs all three conditions: packs switched on, no renderer, and something in the
  // folder. With packs off the loader returns before it looks at a folder.
  const Case cases[] = {
      {"renderer", true, true, true, 1, false},
      {"renderer, packs off", true, false, true, 0, false},
      {"renderer, empty folder", true, true, false, 0, false},
      {"no renderer", false, true, true, 0, true},
      {"no renderer, packs off", false, false, true, 0, false},
      {"no renderer, empty folder", false, true, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the booted system, so the folder outlives it, and made anew for each case so
    // that no picture carries over.
    ScratchFolder folder;
    // The folder is created in each case, so "empty folder" means one that exists with nothing in
    // it.
    std::filesystem::create_directories(folder.path() / TITLE_FOLDER);
    if (c.picture) {
      // The picture has a name but no content, and the case with a renderer still counts 1.
      folder.write(std::string(TITLE_FOLDER) + "/tex1_8x8_00000000DEADBEEF_0_mip0.png", {});
    }
    auto factory = std::make_shared<RecordingFactory>();
    SystemConfig config = test_config();
    config.data_dir = folder.path();
    config.hardware_renderer = c.renderer;
    config.texture_packs = c.packs_on;
    const Booted b = boot_with(factory, config);
    ASSERT_TRUE(b.system);
    EXPECT_EQ(b.system->texture_pack_count, c.count);
    EXPECT_EQ(logged(b.log, "texture packs need the 3D drawn on the GPU, they are left out"),
              c.warned)
        << b.log;
  }
}

}  // namespace
}  // namespace velmor::core::loader
