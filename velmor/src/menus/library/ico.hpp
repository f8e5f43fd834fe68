// Icon files: the directory checked against the file's size, the largest picture taken, a PNG
// payload through the PNG reader or a 24- or 32-bit DIB with its mask.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/pack/mip_chain.hpp"

namespace velmor::menus::library {

// Whether the first bytes are an icon file's: reserved 0, type 1.
[[nodiscard]] bool is_icon_file(std::span<const std::uint8_t> head);

// Straight RGBA rows from the top, or "its icon directory is damaged", "it holds no picture" or
// the picture's reader's text.
[[nodiscard]] base::Result<gpu::pack::RgbaPicture, std::string> read_ico(
    std::span<const std::uint8_t> file);

}  // namespace velmor::menus::library
