// Writing RGBA8 pictures as PNG files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "velmor-base/src/result.hpp"

namespace velmor::gpu::pack {

// Fills one row of the picture: `row` holds width texels, red in bits 0-7, alpha in bits 24-31.
using PngRowSource = std::function<void(std::uint32_t y, std::span<std::uint32_t> row)>;

// Writes a width x height 8-bit RGBA picture, no interlace, rows top first, under "<path>.tmp"
// beside `path` and moves it over `path`, so a failed write keeps what was there. The error's
// text on failure.
[[nodiscard]] base::Status<std::string> write_png_rgba(const std::filesystem::path& path,
                                                       std::uint32_t width, std::uint32_t height,
                                                       const PngRowSource& rows);

}  // namespace velmor::gpu::pack
