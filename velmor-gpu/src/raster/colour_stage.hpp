// The plainest fragment stage: the primary colour written straight into the colour copy.
#pragma once

#include <cstdint>

#include "velmor-gpu/src/format.hpp"
#include "velmor-gpu/src/raster/fragment.hpp"

namespace velmor::gpu::raster {

struct WriteColour {
  ColorFormat format = ColorFormat::Rgba8;

  void operator()(const Fragment& f, TileRows* color, TileRows* /*depth*/,
                  FragmentCounters& counters) const {
    if (color == nullptr) return;
    const auto byte = [](float v) {
      const float s = v * 255.0F;
      if (!(s > 0.0F)) return 0U;  // NaN too
      return static_cast<std::uint32_t>(s > 255.0F ? 255.0F : s);
    };
    encode_color(format,
                 pack_rgba(byte(f.color[0]), byte(f.color[1]), byte(f.color[2]), byte(f.color[3])),
                 color->pixel(f.index));
    ++counters.pixels_written;
  }
};

}  // namespace velmor::gpu::raster
