// The image the applet service puts into the "SharedFont" block.
#include "velmor-core/src/services/shared_font/shared_font.hpp"

namespace velmor::core::services::shared_font {

const SharedFont* SharedFont::get() {
  // No host-font builder in this build: callers fall back to the built-in font.
  return nullptr;
}

std::vector<std::uint8_t> shared_font_image(std::uint32_t base) {
  if (const SharedFont* font = SharedFont::get()) return font->lay_out(base);
  return builtin_bitmap_font().lay_out(base);
}

}  // namespace velmor::core::services::shared_font
