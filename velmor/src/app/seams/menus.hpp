// The menus and the game library as the shell's start-up sees them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "velmor-base/src/result.hpp"

namespace velmor::app::seams {

// The menus' GUI context; made with the window.
class MenuUi {
 public:
  virtual ~MenuUi() = default;
  // Whether a widget holds the keyboard focus.
  [[nodiscard]] virtual bool has_keyboard_focus() const = 0;
};

// The game library's scan of a folder.
class LibraryState {
 public:
  virtual ~LibraryState() = default;
  virtual void start_scan(const std::filesystem::path& games_folder) = 0;
};

// A library that never finds anything.
class EmptyLibrary final : public LibraryState {
 public:
  void start_scan(const std::filesystem::path& /*games_folder*/) override {}
};

// Writes the title's icon as a Windows icon file; the error is shown as it stands.
using SaveRomIcon = base::Status<std::string>;

// The stand-in: no container reader for the icon is wired in yet.
[[nodiscard]] SaveRomIcon save_rom_icon_unavailable(std::string_view rom_path,
                                                    std::string_view icon_path);

}  // namespace velmor::app::seams
