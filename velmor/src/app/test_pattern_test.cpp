// The test-pattern screens on a real System: where their framebuffers go, what the GPU is told,
// and the pictures taken of them.
#include "velmor/src/app/test_pattern.hpp"

#include <gtest/gtest.h>

#include <array>

#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/src/services/top_screen_updates.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor/src/app/screen_image.hpp"

namespace velmor::app {
namespace {

namespace memory = velmor::memory;

constexpr std::uint32_t PAGE = memory::PAGE_SIZE;

// Reads through the guest address, so a matching pixel proves the mapping as well as the fill.
std::array<std::uint8_t, 4> guest_pixel(core::System& system, std::uint32_t address) {
  std::array<std::uint8_t, 4> bytes{};
  system.memory->read_bytes(address, bytes);
  return bytes;
}

// Fills the top screen and then the bottom one in each prepared memory layout, and follows the
// result from the page table through the mapping and the pixels to the GPU's framebuffer state.
TEST(TestPattern, BothScreensTakeDisjointFirstFitRunsAndAreShown) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> used_before;  // FCRAM pages taken before the screens
    std::uint32_t top_page;
    std::uint32_t bottom_page;
  };
  // The top screen is placed first and needs 94 pages, the bottom one 75. With page 93 taken the
  // hole has 93 pages, one too few for the top screen, which goes to 94 while the bottom one
  // starts at 0. With pages 10 and 86 taken the hole runs from 11 to 85, exactly 75 pages.
  const Case cases[] = {
      {"fresh session", {}, 0, 94},
      {"hole too small for either", {50}, 51, 145},
      {"hole that holds only the bottom screen", {93}, 94, 0},
      // The bottom screen fits into the hole before the top one's run.
      {"bottom fits a hole below the top", {10, 10 + 76}, 10 + 77, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<core::System> system = core::System::create({});
    for (const std::uint32_t page : c.used_before) system->memory->physical().ownership()[page] = 1;
    // The counter is not part of the System and keeps its value from case to case, so the checks
    // compare against this reading. The bottom screen must leave it alone.
    const std::uint64_t updates = core::services::top_screen_updates().load();

    fill_test_pattern_screen(*system, false, TEST_PATTERN_TOP);
    EXPECT_EQ(core::services::top_screen_updates().load(), updates + 1);
    fill_test_pattern_screen(*system, true, TEST_PATTERN_BOTTOM);
    EXPECT_EQ(core::services::top_screen_updates().load(), updates + 1);

    const auto owned = system->memory->physical().ownership();
    const std::uint32_t linear = system->kernel->linear_base;
    struct Screen {
      std::uint32_t page;
      std::uint32_t pages;
      std::array<std::uint8_t, 4> pixel;
    };
    // The expected bytes are the colour constant from its highest byte down, so 0xFF2828DC lies in
    // memory as FF 28 28 DC.
    const Screen screens[] = {{c.top_page, 94, {0xFF, 0x28, 0x28, 0xDC}},
                              {c.bottom_page, 75, {0xFF, 0xDC, 0x5A, 0x28}}};
    for (unsigned index = 0; index < 2; ++index) {
      const Screen& s = screens[index];
      for (std::uint32_t p = s.page; p < s.page + s.pages; ++p) ASSERT_EQ(owned[p], 1) << p;
      const std::uint32_t phys = memory::FCRAM_BASE + s.page * PAGE;
      const std::uint32_t guest = linear + s.page * PAGE;
      const auto mapping = system->memory->mapping_at(guest);
      ASSERT_TRUE(mapping);
      EXPECT_EQ(*mapping, (memory::MemoryMapping{guest, s.pages * PAGE, phys, 3,
                                                 memory::MemoryKind::Shared}));
      const std::uint32_t pixels = (index == 0 ? 400u : 320u) * 240u;
      EXPECT_EQ(guest_pixel(*system, guest), s.pixel);
      // The last pixel of the top screen starts at byte 95999 * 4 = 383996, which catches a fill
      // that stops early.
      EXPECT_EQ(guest_pixel(*system, guest + (pixels - 1) * 4), s.pixel);
      // The top screen uses 384000 of the 385024 bytes in its 94 pages, so 1024 bytes are left
      // over. The bottom screen ends exactly on a page boundary and has no such rest to look at.
      if (index == 0) {
        // Past the last pixel, the rest of the last page is left as it was.
        EXPECT_EQ(guest_pixel(*system, guest + pixels * 4), (std::array<std::uint8_t, 4>{}));
      }

      // The fill merely queues its command, so the framebuffer state can be compared once the GPU
      // has worked the queue off.
      system->gpu->wait_idle(core::gpu_thread::WAIT_OUTSIDE);
      const gpu::LcdFramebuffer fb = system->gpu->gpu().framebuffer(index);
      EXPECT_EQ(fb.left[0], phys);
      EXPECT_EQ(fb.right[0], phys);
      EXPECT_EQ(fb.stride, TEST_PATTERN_STRIDE);
      EXPECT_EQ(fb.format, 0u);
      EXPECT_EQ(fb.selected, 0u);
    }
  }
}

TEST(TestPattern, PicturesOfTheScreensHaveTheirColourAtTheScale) {
  struct Case {
    bool bottom;
    std::uint32_t scale;
    std::uint32_t width;
    std::uint32_t height;
    std::array<std::uint8_t, 4> rgba;
  };
  // A picture holds the four framebuffer bytes in reverse: FF 28 28 DC in memory comes out as DC
  // 28 28 FF. Width and height are the upright screen's times the scale, such as 400 * 3 by 240 *
  // 3.
  const Case cases[] = {
      {false, 3, 1200, 720, {0xDC, 0x28, 0x28, 0xFF}},
      {false, 1, 400, 240, {0xDC, 0x28, 0x28, 0xFF}},
      {true, 2, 640, 480, {0x28, 0x5A, 0xDC, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "bottom " << c.bottom << " scale " << c.scale);
    const std::unique_ptr<core::System> system = core::System::create({});
    // Both screens are filled in each case, so a picture taken of the wrong one shows up as a
    // wrong colour.
    fill_test_pattern_screen(*system, false, TEST_PATTERN_TOP);
    fill_test_pattern_screen(*system, true, TEST_PATTERN_BOTTOM);
    system->gpu->scale = c.scale;

    const ScreenImage image = capture_screen_image(*system, c.bottom);
    EXPECT_FALSE(image.read_back);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    ASSERT_TRUE(image.pixels);
    ASSERT_EQ(image.pixels->size(), std::size_t{c.width} * c.height * 4);
    // Counting the wrong pixels gives one failure at most, where a check per pixel could report
    // 864000 of them at scale 3.
    std::size_t other = 0;
    for (std::size_t i = 0; i < image.pixels->size(); i += 4) {
      if (!std::equal(c.rgba.begin(), c.rgba.end(), image.pixels->begin() + i)) ++other;
    }
    EXPECT_EQ(other, 0u);
  }
}

TEST(TestPatternDeathTest, NoRoomForTheFramebufferStopsTheProgram) {
  // The threadsafe style runs the test binary afresh for the dying statement instead of going on
  // from a fork of this process, which matters once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        const std::unique_ptr<core::System> system = core::System::create({});
        const auto owned = system->memory->physical().ownership();
        // Every 75th page taken: no run of the bottom screen's 75 pages is left.
        for (std::size_t page = 74; page < owned.size(); page += 75) owned[page] = 1;
        fill_test_pattern_screen(*system, true, TEST_PATTERN_BOTTOM);
      },
      "allocate test pattern framebuffer");
}

}  // namespace
}  // namespace velmor::app
