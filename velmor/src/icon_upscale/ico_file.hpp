// A game's SMDH icon written as a Windows icon file: 48 x 48 and 192 x 192, both PNG.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor/src/icon_upscale/rgba_image.hpp"

namespace velmor::icon_upscale {

// The .ico of two PNG images, 48 and 192 pixels a side, in that order.
[[nodiscard]] std::vector<std::uint8_t> ico_bytes(std::span<const std::uint8_t> png_48,
                                                  std::span<const std::uint8_t> png_192);

// Every pixel as a factor x factor block.
[[nodiscard]] RgbaImage enlarge_nearest(const RgbaImage& image, std::uint32_t factor);

// Reads the game's icon and writes the .ico through a temporary beside the output, so a failed
// write leaves what was there; the error text for the user.
[[nodiscard]] base::Status<std::string> save_rom_icon(const std::filesystem::path& game,
                                                      const std::filesystem::path& output);

}  // namespace velmor::icon_upscale
