// The library screen's picture: loaded on a thread of its own whenever the `background` setting
// names a new file, and turned into a GUI texture when it arrives.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "velmor/src/app/app.hpp"

namespace velmor::menus::kit {
class TextureStore;
}

namespace velmor::menus::library {

// No side of a loaded picture is longer.
inline constexpr std::uint32_t MAX_BACKGROUND_SIDE = 2560;

// The file decoded by its first bytes, else by its name's extension (PNG, JPEG, WebP, BMP,
// ICO), fitted in 2560 x 2560; or "could not open {path}, {why}".
[[nodiscard]] app::LibraryPictureResult load_library_background(const std::filesystem::path& path);

// The loading thread's body: one load, its result sent (and dropped when no one listens).
void library_background_worker(base::Sender<app::LibraryPictureResult> sender,
                               std::filesystem::path path);

// Starts a detached thread without a name; the system's text when it refuses.
using StartThread =
    std::function<std::expected<void, std::string>(std::move_only_function<void()> body)>;
[[nodiscard]] std::expected<void, std::string> start_unnamed_thread(
    std::move_only_function<void()> body);

struct ShownPicture {
  std::uint64_t key = 0;  // the texture's GUI id
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Once a frame: a changed setting drops the shown picture and starts (or cancels) a load; a
// finished load becomes the texture "library background", or its error the notice. The picture
// of this frame, if any.
std::optional<ShownPicture> update_library_background(
    app::App& app, kit::TextureStore& textures, const std::function<void()>& request_redraw,
    const StartThread& start = start_unnamed_thread);

}  // namespace velmor::menus::library
