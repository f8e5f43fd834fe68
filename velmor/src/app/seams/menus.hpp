// The menus as the shell's start-up sees them.
#pragma once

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

// Writes the title's icon as a Windows icon file; the error is shown as it stands.
using SaveRomIcon = base::Status<std::string>;

// The stand-in: no container reader for the icon is wired in yet.
[[nodiscard]] SaveRomIcon save_rom_icon_unavailable(std::string_view rom_path,
                                                    std::string_view icon_path);

}  // namespace velmor::app::seams
