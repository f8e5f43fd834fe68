// Small routines the application record's handlers share.
#include "velmor/src/app/helpers.hpp"

#include <system_error>

#include "velmor/src/gamepad/gamepad_input.hpp"
#include "velmor/src/present/gl_presenter.hpp"

namespace velmor::app {
namespace {

// Gives the handlers small routines that keep no state of their own: cleaning text lines,
// filtering held buttons, making sub-folders, finding parent folders and looking up OpenGL
// functions. The two public ensure functions share ensure_sub_folder, which hands a file system
// error back as text instead of throwing it. The other routines stand alone and can be called in
// any order.
base::Status<std::string> ensure_sub_folder(const std::filesystem::path& folder,
                                            std::string_view name) {
  std::error_code error;
  // The result is false for a folder that already exists too, so only the error code tells a
  // failure.
  std::filesystem::create_directories(folder / name, error);
  if (error) return std::unexpected(error.message());
  return {};
}

}  // namespace

std::vector<std::string> nonblank_lines(std::string_view text) {
  std::vector<std::string> lines;
  base::for_each_line(text, [&lines](std::string_view line) {
    // Trimmed before the test for empty, so a line of white space alone is dropped too.
    line = base::trim_whitespace(line);
    if (!line.empty()) lines.emplace_back(line);
  });
  return lines;
}

std::vector<std::uint16_t> held_pad_buttons(std::span<const std::uint16_t> codes,
                                            gamepad::GamepadInput& pads) {
  std::vector<std::uint16_t> held;
  for (const std::uint16_t code : codes) {
    if (pads.is_button_down(code)) held.push_back(code);
  }
  return held;
}

std::string missing_download_error() {
  return "the game to download went missing";
}

base::Status<std::string> ensure_romfs_folder(const std::filesystem::path& folder) {
  return ensure_sub_folder(folder, "romfs");
}

base::Status<std::string> ensure_textures_folder(const std::filesystem::path& folder) {
  return ensure_sub_folder(folder, "textures");
}

std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  // A bare file name has an empty parent and the root is its own parent. Both give none, so a
  // caller that climbs from folder to folder comes to an end.
  if (parent.empty() || parent == path) return std::nullopt;
  return parent;
}

void* gl_symbol_loader(const char* name) {
  return present::GlPresenter::load_functions(name);
}

}  // namespace velmor::app
