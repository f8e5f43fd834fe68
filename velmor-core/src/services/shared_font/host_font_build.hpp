// Building the generated system font on a given pool (the process-wide one in normal use).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "velmor-core/src/services/shared_font/shared_font.hpp"

namespace velmor::gpu {
class ThreadPool;
}

namespace velmor::core::services::shared_font {

struct FontSheetRenderer;

// The glyphs of the codes that the fonts draw, in the codes' order, rendered in pieces on the
// pool's workers. The calling thread runs `meanwhile` while it waits for them.
[[nodiscard]] std::vector<SharedFontGlyph> render_glyphs(
    gpu::ThreadPool& pool, const FontSheetRenderer& files, std::span<const std::uint16_t> codes,
    const std::function<void()>& meanwhile = {});

// SharedFont::build_from_host_fonts on this pool.
[[nodiscard]] std::optional<SharedFont> build_shared_font(gpu::ThreadPool& pool);

}  // namespace velmor::core::services::shared_font
