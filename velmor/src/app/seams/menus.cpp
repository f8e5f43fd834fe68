// Stand-ins of the menus.
#include "velmor/src/app/seams/menus.hpp"

namespace velmor::app::seams {

SaveRomIcon save_rom_icon_unavailable(std::string_view /*rom_path*/,
                                      std::string_view /*icon_path*/) {
  return std::unexpected(std::string("this build cannot write a game's icon yet"));
}

}  // namespace velmor::app::seams
