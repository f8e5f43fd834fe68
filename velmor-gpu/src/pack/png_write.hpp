// Writing RGBA8 pictures as PNG files, or as PNG bytes in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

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

// The same picture encoded in memory: the PNG file's bytes, or libpng's text.
[[nodiscard]] base::Result<std::vector<std::uint8_t>, std::string> encode_png_rgba(
    std::uint32_t width, std::uint32_t height, const PngRowSource& rows);

}  // namespace velmor::gpu::pack
