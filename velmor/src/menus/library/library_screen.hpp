// The games library, general mode's first screen: the top bar with the games folder and its
// buttons, and the game panel below it over the library picture.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "velmor/src/app/app.hpp"
#include "velmor/src/menus/library/background.hpp"
#include "velmor/src/menus/library/library_card.hpp"

struct ImVec2;

namespace velmor::menus::kit {
class TextureStore;
}

namespace velmor::menus::library {

// The texture coordinates that cover a rect_width x rect_height area with a width x height
// picture, its aspect kept and equal parts cut on both sides of the longer direction.
struct CoverUv {
  float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
  bool operator==(const CoverUv&) const = default;
};
[[nodiscard]] CoverUv background_uv(std::uint32_t width, std::uint32_t height, float rect_width,
                                    float rect_height);
// The picture's alpha for the opacity setting: clamped to 0..1, times 255, rounded.
[[nodiscard]] std::uint8_t background_alpha(float opacity);

struct GamePanel {
  std::optional<ShownPicture> background;
  const settings::Settings& settings;
  bool scanning = false;
  std::span<const app::seams::LibraryEntry> entries;
  std::span<const std::unique_ptr<app::seams::RecompileJob>> jobs;
};

// Inside the current window: the picture over its whole rectangle, then the first state that
// applies: no folder, scanning, nothing found, or one card per entry in a scroll area.
void show_game_panel(const GamePanel& panel, LibraryIcons& icons, kit::TextureStore& textures,
                     app::seams::UiActions& actions);

// The whole screen for one frame, its clicks' actions in the order drawn; the icons go when the
// library's lists changed.
[[nodiscard]] app::seams::UiActions show_library_bar(app::App& app, kit::TextureStore& textures,
                                                     const std::function<void()>& request_redraw);

}  // namespace velmor::menus::library
