// Which guest bytes an LCD framebuffer comparison reads, and when it refuses.
#include <gtest/gtest.h>

#include "testing/renderer/recording_renderer.hpp"
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-core/testing/system/fake_gpu_test_support.hpp"

namespace velmor::core {
// Named so that the files of a unity build do not share helpers.
namespace screen_match_test {

// Checks System::screen_matches_surface against a fake GPU installed in a real System. The tests
// set framebuffer registers on the fake, call the method, and look at what the recording renderer
// was given: a text line per comparison in compared, and the bytes in compared_bytes. The
// renderer's canned answer, surface 7, shows that the result is passed through unchanged. The GPU
// owns the renderer, so the fixture's raw pointer must not be used once a test has replaced it.
class ScreenMatch : public ::testing::Test {
 protected:
  ScreenMatch() {
    auto fake = std::make_unique<velmor::testing::RecordingRenderer>();
    // The pointer is taken before the move, which leaves fake empty.
    renderer = fake.get();
    renderer->match = gpu::SurfaceMatch{7, true};
    gpu().set_hardware_renderer(std::move(fake));
  }
  testing::FakeGpu& gpu() { return fake_gpu; }
  gpu::LcdFramebuffer& top() { return gpu().framebuffers[0]; }

  // Members are initialised in this order, so the System exists before the fake GPU is installed
  // in it.
  std::unique_ptr<System> system = System::create({});
  testing::FakeGpu& fake_gpu = testing::install_fake_gpu(*system);
  velmor::testing::RecordingRenderer* renderer = nullptr;
};

TEST_F(ScreenMatch, FormatsStridesAndAddresses) {
  struct Case {
    const char* name;
    unsigned screen;
    bool right_eye;
    gpu::LcdFramebuffer fb;
    const char* compared;  // address, height, width, pixels per column, format, bytes
  };
  // The fb values are the left addresses, right addresses, stride, format and selected buffer. In
  // the FCRAM case format 0x10 masks to 0, or 4 bytes, so stride 1024 gives 256 pixels per column
  // and 1024 * 400 = 409600 bytes.
  const Case cases[] = {
      {"stride 0, format 0: 960 bytes a column",
       0,
       false,
       {{0x18000000, 0}, {}, 0, 0, 0},
       "1F000000 240 400 240 0 384000"},
      {"format 6 is format 4 with 2 bytes",
       1,
       false,
       {{0x18000000, 0}, {}, 480, 6, 0},
       "1F000000 240 320 240 4 153600"},
      {"format 1 takes 3 bytes",
       0,
       false,
       {{0x18000000, 0}, {}, 0, 1, 0},
       "1F000000 240 400 240 1 288000"},
      {"buffer 1, right eye, FCRAM",
       0,
       true,
       {{0, 0}, {0, 0x20100000}, 1024, 0x10, 1},
       "14100000 240 400 256 0 409600"},
      {"other physical addresses stay",
       1,
       false,
       {{0x1F000000, 0}, {}, 480, 2, 0},
       "1F000000 240 320 240 2 153600"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so the one-element expectation also proves that a call compares
    // exactly once.
    renderer->compared.clear();
    gpu().framebuffers[c.screen] = c.fb;
    const auto match = system->screen_matches_surface(c.screen, c.right_eye);
    EXPECT_EQ(match, (gpu::SurfaceMatch{7, true})) << c.name;
    EXPECT_EQ(renderer->compared, std::vector<std::string>{c.compared}) << c.name;
  }
}

TEST_F(ScreenMatch, RefusesWhatCannotBeAFramebuffer) {
  struct Case {
    const char* name;
    gpu::LcdFramebuffer fb;
    bool force_black;
  };
  // 962 leaves 2 bytes over at 4 per pixel; 956 divides evenly but is under 240 * 4 = 960.
  // 0xFFFFFFFC passes both checks and is refused for its total size. In the first case buffer 1
  // has an address, but buffer 0 is selected.
  const Case cases[] = {
      {"no address", {{0, 0x18000000}, {}, 0, 0, 0}, false},
      {"LCDs forced black", {{0x18000000, 0}, {}, 0, 0, 0}, true},
      {"stride not whole pixels", {{0x18000000, 0}, {}, 962, 0, 0}, false},
      {"stride under 240 pixels", {{0x18000000, 0}, {}, 956, 0, 0}, false},
      {"a guest stride that would size gigabytes", {{0x18000000, 0}, {}, 0xFFFFFFFC, 0, 0}, false},
  };
  for (const Case& c : cases) {
    top() = c.fb;
    system->lcd_force_black = c.force_black;
    EXPECT_EQ(system->screen_matches_surface(0, false), std::nullopt) << c.name;
  }
  EXPECT_TRUE(renderer->compared.empty());
}

TEST_F(ScreenMatch, ReadsVramDirectlyAndOtherMemoryThroughTheTables) {
  system->memory->physical().write(0x18000000, std::array<std::uint8_t, 2>{0xAB, 0xCD});
  top() = {{0x18000000, 0}, {}, 0, 0, 0};
  ASSERT_TRUE(system->screen_matches_surface(0, false));
  EXPECT_EQ(renderer->compared_bytes[0], 0xAB);
  EXPECT_EQ(renderer->compared_bytes[1], 0xCD);

  // A span that runs past VRAM's end is copied through the tables, unmapped parts as zero.
  top() = {{0x185FF000, 0}, {}, 0, 0, 0};
  // This byte sits in physical memory at the span's first address. Reading 0 there instead of 0x11
  // shows that the direct path was not taken.
  system->memory->physical().write(0x185FF000, std::array<std::uint8_t, 1>{0x11});
  ASSERT_TRUE(system->screen_matches_surface(0, false));
  EXPECT_EQ(renderer->compared_bytes.size(), 384'000u);
  EXPECT_EQ(renderer->compared_bytes[0], 0);  // nothing mapped at 0x1F5FF000

  // Without a hardware renderer there is nothing to compare with.
  gpu().set_hardware_renderer(nullptr);
  // The same framebuffer matched at the start of this test, so the refusal comes from the missing
  // renderer.
  top() = {{0x18000000, 0}, {}, 0, 0, 0};
  EXPECT_EQ(system->screen_matches_surface(0, false), std::nullopt);
}

}  // namespace screen_match_test
}  // namespace velmor::core
