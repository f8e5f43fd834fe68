// The menus' textures through real GUI frames over a window in the shared Xvfb: a load is one
// whole premultiplied update under an odd key, a dropped handle its free in the next frame, and
// the OpenGL presenter draws both frames.
#include <SDL.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>
#include <optional>
#include <vector>

#include "velmor/src/app/app.hpp"
#include "velmor/src/app/ui_frame.hpp"
#include "velmor/src/menus/menu_ui.hpp"
#include "velmor/src/menus/system_fonts.hpp"
#include "velmor/src/platform/sdl/event_loop.hpp"
#include "velmor/src/present/presenter.hpp"
#include "velmor/testing/platform/sdl/video_test_support.hpp"

namespace velmor::menus::kit {
namespace {

// Takes one texture through three GUI frames: loaded and drawn, dropped and freed, then nothing
// more to report. `Picture` stands in for the menus' windows and draws the texture only while its
// pointer is set and the handle is not empty. The load and the drop both wait in the store inside
// `ui`, and `run_ui_frame` hands them over in the `UiFrame` it returns, which the test checks
// before presenting it.
struct Picture final : app::seams::MenuWindows {
  const UiTexture* texture = nullptr;
  app::seams::UiActions show_overlays(app::MenuFrameInputs& /*frame*/) override {
    ImGui::SetNextWindowPos(ImVec2(10, 10));
    ImGui::SetNextWindowSize(ImVec2(100, 120));
    ImGui::Begin("picture", nullptr, ImGuiWindowFlags_NoDecoration);
    if (texture != nullptr && *texture) ImGui::Image(texture->id(), ImVec2(40, 80));
    ImGui::End();
    return {};
  }
};

TEST(MenuTextures, ALoadedPictureReachesThePresenterAndItsDropFreesIt) {
  ASSERT_TRUE(platform::sdl::testing::start_test_video()) << SDL_GetError();
  platform::sdl::EventLoop loop;
  platform::sdl::WindowAttributes attributes;
  attributes.title = "menu textures";
  attributes.inner_size = {400, 300};
  auto made = present::Presenter::create(loop, attributes, present::PresenterKind::opengl);
  ASSERT_TRUE(made.has_value()) << made.error();
  std::optional<present::Presenter> presenter(std::move(*made));
  auto ui =
      std::make_unique<MenuUi>(presenter->window(), std::vector<SystemFont>{}, find_menu_faces());

  // A white texel at half alpha over an opaque red one.
  const std::vector<std::uint8_t> straight = {255, 255, 255, 128, 255, 0, 0, 255};
  // The load only queues the pixels, and nothing reaches the presenter before the first frame is
  // run. As the first load of a fresh store it takes number 1, whose key is the 3 expected below.
  auto texture = std::make_unique<UiTexture>(ui->textures.load(1, 2, straight));
  ASSERT_TRUE(*texture);
  EXPECT_EQ(texture->key(), app::ui_texture_key(1, true));

  Picture windows;
  windows.texture = texture.get();
  app::MenuFrameInputs inputs;
  inputs.in_game = app::InGameView{};
  inputs.windows = &windows;
  const app::UiFrame first = app::App::run_ui_frame(*ui, presenter->window(), inputs);
  ASSERT_EQ(first.texture_updates.size(), 2U);
  EXPECT_EQ(first.texture_updates[0].texture_id, 0U);  // the font atlas
  const velmor::present::OverlayTextureUpdate& update = first.texture_updates[1];
  EXPECT_EQ(update.texture_id, 3U);
  EXPECT_FALSE(update.position.has_value());
  EXPECT_EQ(update.width, 1U);
  EXPECT_EQ(update.height, 2U);
  // White at alpha 128 becomes 255 x 128 / 255 = 128 in each colour, with the alpha itself
  // unchanged; the opaque red texel stays as it was.
  EXPECT_EQ(update.pixels, (std::vector<std::uint8_t>{128, 128, 128, 128, 255, 0, 0, 255}));
  EXPECT_TRUE(first.texture_frees.empty());
  bool drawn = false;
  for (const auto& mesh : first.meshes) drawn = drawn || mesh.texture_id == 3;
  EXPECT_TRUE(drawn);
  const velmor::present::ScreenPicture none;
  const auto shown = presenter->present_frame(none, none, none, first);
  EXPECT_TRUE(shown.has_value());

  // The pointer is cleared before the handle is destroyed, because `show_overlays` reads through
  // it on the next frame.
  windows.texture = nullptr;
  texture.reset();
  const app::UiFrame second = app::App::run_ui_frame(*ui, presenter->window(), inputs);
  EXPECT_TRUE(second.texture_updates.empty());
  EXPECT_EQ(second.texture_frees, (std::vector<std::uint64_t>{3}));
  const auto again = presenter->present_frame(none, none, none, second);
  EXPECT_TRUE(again.has_value());
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  // A free is handed over once: the frame after it must not name key 3 again.
  const app::UiFrame third = app::App::run_ui_frame(*ui, presenter->window(), inputs);
  EXPECT_TRUE(third.texture_frees.empty());
  // The UI was built over the presenter's window, so it goes first.
  ui.reset();
  presenter.reset();
}

}  // namespace
}  // namespace velmor::menus::kit
