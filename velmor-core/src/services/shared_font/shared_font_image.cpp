// The process-wide generated font and the image the applet service puts into the "SharedFont"
// block.
#include "velmor-base/src/switches.hpp"
#include "velmor-core/src/services/shared_font/shared_font.hpp"

namespace velmor::core::services::shared_font {

const SharedFont* SharedFont::get() {
  static base::OnceCell<std::optional<SharedFont>> cell;
  const std::optional<SharedFont>& font = cell.get([] { return build_from_host_fonts(); });
  return font ? &*font : nullptr;
}

std::vector<std::uint8_t> shared_font_image(std::uint32_t base) {
  if (const SharedFont* font = SharedFont::get()) return font->lay_out(base);
  return builtin_bitmap_font().lay_out(base);
}

}  // namespace velmor::core::services::shared_font
