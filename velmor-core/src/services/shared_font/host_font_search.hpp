// The search for the host fonts the generated system font is drawn from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "velmor-core/src/services/shared_font/font_face.hpp"

namespace velmor::core::services::shared_font {

struct HostFontFiles {
  std::filesystem::path primary_path;
  std::vector<std::uint8_t> primary;
  std::vector<std::vector<std::uint8_t>> fallbacks;  // the Chinese fallback file, if any
};

// The primary font: VELMOR_FONT, then the fixed paths, then the host's Japanese fonts, each
// taken when its face 0 has U+3042; else the first host font whose face 0 has "A". The Chinese
// fallback: the first host Chinese font whose best face has both probe characters, added unless
// a primary with hiragana covers Chinese itself. None without a primary.
[[nodiscard]] std::optional<HostFontFiles> find_host_fonts(FontLibrary& library);

}  // namespace velmor::core::services::shared_font
