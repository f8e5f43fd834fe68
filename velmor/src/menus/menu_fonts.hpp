// The menus' font atlas: the text faces at both baked sizes, with the host's CJK fonts merged
// into the regular face.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "velmor/src/menus/kit/kit_context.hpp"
#include "velmor/src/menus/system_fonts.hpp"

struct ImFontAtlas;

namespace velmor::menus {

struct InstalledFonts {
  kit::FontTable table;
  std::vector<std::string> merged_names;  // the CJK fonts that made it into the atlas
};

// Rebuilds the atlas at `pixels_per_point`. The CJK fonts go into the regular face at both
// sizes, else at 13 only, else not at all, whichever first keeps the atlas within `max_side`
// and builds; without the regular face the GUI's own font stands in for every face.
[[nodiscard]] InstalledFonts install_menu_fonts(ImFontAtlas& atlas, std::span<const SystemFont> cjk,
                                                std::span<const MenuFace> faces,
                                                float pixels_per_point, std::uint32_t max_side);

}  // namespace velmor::menus
