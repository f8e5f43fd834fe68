// The special-screen programs drawn by the OpenGL presenter, held to the Vulkan presenter's
// pictures of the same fixed inputs (those behind the kept checksums).
#include <SDL.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "testing/display/window_pixels.hpp"
#include "testing/pictures/pictures.hpp"
#include "testing/pictures/special_inputs.hpp"
#include "testing/presenter/screen_pictures.hpp"
#include "testing/vulkan/validation_listener.hpp"
#include "velmor-gpu/src/screen_layout.hpp"
#include "velmor-present/src/display_settings.hpp"
#include "velmor-present/src/gl/gl_presenter.hpp"
#include "velmor-present/src/screen_picture.hpp"
#include "velmor-present/src/vulkan/vulkan_presenter.hpp"
#include "velmor/src/platform/sdl/event_loop.hpp"
#include "velmor/src/present/presenter.hpp"
#include "velmor/testing/platform/sdl/video_test_support.hpp"

namespace velmor::present {
namespace {

using gpu::LayoutKind;
using velmor::testing::Picture;

// Renders three special layouts with both presenters from the same inputs and settings and
// compares the results. The Vulkan pictures come first: each is read from the window, held to its
// checksum and stored. The OpenGL presenter then draws the cases in the same order, and its
// pixels, turned top row first, are compared with the stored picture of the same index. The
// checksum test therefore anchors the Vulkan side, and the OpenGL side only has to come close to
// it.
velmor::present::ScreenPicture host(std::uint32_t w, const std::vector<std::uint8_t>& bytes) {
  return velmor::testing::presenter::host_picture(w, 240, bytes);
}

struct Case {
  const char* name;
  LayoutKind kind;
  std::uint64_t checksum;
};

// Everything but the layout is the same for all cases, and fields not set here keep the values the
// presenter already has.
void set_case(velmor::present::DisplaySettings& s, const Case& c) {
  s.layout_kind = static_cast<std::uint8_t>(c.kind);
  s.hud_visible = 1;
  s.cursor_x = 237.4F;
  s.cursor_opacity = 1.0F;
  s.title_right = 250.0F;
  s.filter = 0;
}

class GlSpecialScreens : public testing::vulkan::VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    ASSERT_TRUE(platform::sdl::testing::start_test_video()) << SDL_GetError();
  }

  std::optional<Presenter> make(PresenterKind kind) {
    platform::sdl::WindowAttributes a;
    a.title = "special screens";
    a.inner_size = {1280, 720};
    auto made = Presenter::create(loop, a, kind);
    EXPECT_TRUE(made.has_value()) << made.error();
    // ASSERT cannot be used in a function that returns a value, so the failure is recorded above
    // and the callers assert on the empty result.
    if (!made) return std::nullopt;
    return std::move(*made);
  }

  platform::sdl::EventLoop loop;
};

TEST_F(GlSpecialScreens, EachProgramMatchesTheVulkanPicture) {
  const auto top = velmor::testing::special_top_input();
  const auto bottom = velmor::testing::special_bottom_input();
  const Case cases[] = {
      {"gl_special_crucible", LayoutKind::WardensCrucible,
       velmor::testing::SPECIAL_CRUCIBLE_CHECKSUM},
      {"gl_special_chapter", LayoutKind::ChapterSelect, velmor::testing::SPECIAL_CHAPTER_CHECKSUM},
      {"gl_special_hub_mode_select", LayoutKind::ModeSelect,
       velmor::testing::SPECIAL_HUB_MODE_SELECT_CHECKSUM}};

  // The Vulkan presenter's pictures, read through the X server once two reads agree.
  std::vector<Picture> vulkan_pictures;
  {
    // Lives only in this block, so the Vulkan presenter and its window are gone before the OpenGL
    // one is made.
    auto presenter = make(PresenterKind::vulkan);
    ASSERT_TRUE(presenter.has_value());
    auto& v = *presenter->vulkan();
    const auto handle = presenter->window().native_handle();
    ASSERT_TRUE(handle.has_value()) << handle.error();
    velmor::testing::keep_window_contents(handle->display, handle->window);
    for (const Case& c : cases) {
      set_case(v.settings, c);
      const auto present = [&] {
        EXPECT_TRUE(v.present_frame(host(400, top), host(320, bottom), {}).has_value());
      };
      // Frames presented before the first read, so that the previous case's picture has left the
      // window.
      for (int i = 0; i < 6; ++i) present();
      std::vector<std::uint32_t> last;
      for (int tries = 0; tries < 50; ++tries) {
        present();
        auto pixels = velmor::testing::window_pixels(handle->display, handle->window, 1280, 720);
        ASSERT_TRUE(pixels.has_value());
        // The first read never ends the loop, since `last` starts empty. If 50 reads never agree
        // in a row, the latest one is used and the checksum decides.
        if (*pixels == last) break;
        last = std::move(*pixels);
      }
      Picture picture(1280, 720);
      picture.pixels = std::move(last);
      // Compared before the alpha bits are forced below, as the checksum belongs to the pixels as
      // read.
      ASSERT_TRUE(velmor::testing::picture_matches(picture, c.checksum, c.name));
      vulkan_pictures.push_back(std::move(picture));
    }
  }

  auto presenter = make(PresenterKind::opengl);
  ASSERT_TRUE(presenter.has_value());
  auto& g = *presenter->gl();
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    set_case(g.settings, cases[k]);
    g.draw_frame(host(400, top), host(320, bottom), {});
    std::vector<std::uint32_t> rows(1280 * 720);
    // Reads what draw_frame has just drawn, with no buffer swap in between; GL returns the bottom
    // row first.
    glReadPixels(0, 0, 1280, 720, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    Picture picture(1280, 720);
    for (std::size_t y = 0; y < 720; ++y) {
      // Row y from the top is GL row 719 - y: 0 takes 719 and 719 takes 0.
      for (std::size_t x = 0; x < 1280; ++x) {
        // The X server's pixels carry alpha 255.
        picture.pixels[y * 1280 + x] = rows[(719 - y) * 1280 + x] | 0xFF000000U;
      }
    }
    // Alpha is forced on both sides, so only the colours can differ.
    for (std::uint32_t& px : vulkan_pictures[k].pixels) px |= 0xFF000000U;
    // The two drivers may round differently, hence a tolerance of 3 and not a checksum.
    EXPECT_TRUE(velmor::testing::pictures_within(picture, vulkan_pictures[k], 3, cases[k].name));
  }
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
}

}  // namespace
}  // namespace velmor::present
