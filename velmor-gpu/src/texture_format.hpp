// Text forms of the colour, texture and surface formats: the variant name, Unknown with its
// number; a surface as Color(<colour format>) or Depth(<number>).
#pragma once

#include <fmt/format.h>

#include "velmor-gpu/src/format.hpp"
#include "velmor-gpu/src/surface_format.hpp"
#include "velmor-gpu/src/texture.hpp"

// Prints texture, colour and surface formats through fmt. Each formatter inherits the string_view
// one, so a named format obeys width and alignment, while the numbered and wrapped forms are
// written straight to the output and ignore them. A surface holding a colour format passes through
// the ColorFormat formatter, so its name appears inside the brackets.
template <>
struct fmt::formatter<velmor::gpu::TextureFormat> : fmt::formatter<fmt::string_view> {
  template <class Context>
  auto format(velmor::gpu::TextureFormat f, Context& ctx) const {
    // Indexed by the enumerator's number, so the order must follow TextureFormat.
    static constexpr const char* NAMES[] = {"Rgba8", "Rgb8",  "Rgba5551", "Rgb565", "Rgba4",
                                            "La8",   "Hilo8", "L8",       "A8",     "La4",
                                            "L4",    "A4",    "Etc1",     "Etc1A4"};
    const auto raw = static_cast<std::uint32_t>(f);
    // Comes before the lookup because NAMES ends at 13; code 31 prints as Unknown(31).
    if (velmor::gpu::is_unknown(f)) return fmt::format_to(ctx.out(), "Unknown({})", raw);
    return fmt::formatter<fmt::string_view>::format(NAMES[raw], ctx);
  }
};

template <>
struct fmt::formatter<velmor::gpu::ColorFormat> : fmt::formatter<fmt::string_view> {
  template <class Context>
  auto format(velmor::gpu::ColorFormat f, Context& ctx) const {
    static constexpr const char* NAMES[] = {"Rgba8", "Rgb8", "Rgb565", "Rgb5A1", "Rgba4"};
    const auto raw = static_cast<std::uint32_t>(f);
    // Keeps the index within the five names.
    if (raw >= 5) return fmt::format_to(ctx.out(), "ColorFormat({})", raw);
    return fmt::formatter<fmt::string_view>::format(NAMES[raw], ctx);
  }
};

template <>
struct fmt::formatter<velmor::gpu::SurfaceFormat> : fmt::formatter<fmt::string_view> {
  template <class Context>
  auto format(const velmor::gpu::SurfaceFormat& f, Context& ctx) const {
    if (const auto* colour = std::get_if<velmor::gpu::ColorFormat>(&f)) {
      return fmt::format_to(ctx.out(), "Color({})", *colour);
    }
    // Reached only when the variant holds no ColorFormat; std::get would throw on a mismatch.
    return fmt::format_to(ctx.out(), "Depth({})", std::get<velmor::gpu::DepthFormat>(f).raw);
  }
};
