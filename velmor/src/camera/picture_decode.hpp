// Picture files decoded to RGBA by their first bytes (PNG, JPEG, WebP), and the fit of a picture
// into a square by a triangle filter: the cameras' still pictures and the library's picture.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/pack/mip_chain.hpp"

namespace velmor::camera {

enum class PictureKind : std::uint8_t { Png, Jpeg, Webp, Other };

// The format the first 12 bytes of a file tell (fewer bytes: Other).
[[nodiscard]] PictureKind picture_kind(std::span<const std::uint8_t> head);

// Straight RGBA rows from the top, or the reason: "it is no PNG, JPEG or WebP picture", "the
// picture is too large" for a side over 8192 (told before any pixel is allocated), or the
// decoder's text.
[[nodiscard]] base::Result<gpu::pack::RgbaPicture, std::string> decode_picture_file(
    const std::filesystem::path& path);

// Scaled to fit in `side` x `side` when a side is longer, the sides rounded halves away and at
// least 1; else the picture as it is.
[[nodiscard]] base::Result<gpu::pack::RgbaPicture, std::string> fit_picture(
    gpu::pack::RgbaPicture picture, std::uint32_t side);

}  // namespace velmor::camera
