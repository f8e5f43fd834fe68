// A CPU model of the presenters' screen and stereo programs, in both forms (the Vulkan one with
// its bounds and smooth tap rule, the OpenGL one with its inset source rectangle), over a
// full-viewport draw of a picture into a target of its own size.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace velmor::testing::presenter {

struct RgbaPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows from the top
};

struct Rgb {
  double r = 0, g = 0, b = 0;
};

enum class Form : std::uint8_t { vulkan, gl };

// Bilinear, clamp to edge, level 0, at normalised coordinates.
[[nodiscard]] Rgb sample(const RgbaPicture& picture, double u, double v);

// The program's `shown` at one fragment: `uv` its coordinate, `covered` the texels one output
// pixel spans per axis. The OpenGL form ignores `bounds`.
[[nodiscard]] Rgb shown(const RgbaPicture& picture, Form form, const std::array<float, 4>& area,
                        const std::array<float, 4>& bounds, int mode, std::array<double, 2> uv,
                        std::array<double, 2> covered);

// The screen program drawn over a width x height target: RGBA rows from the top, alpha 255.
// `covered_scale` moves the texels-per-pixel figure: where it is a whole number, the GPU's
// derivatives may land just above it (one tap more) or just below.
[[nodiscard]] RgbaPicture draw_screen(const RgbaPicture& picture, Form form,
                                      const std::array<float, 4>& area,
                                      const std::array<float, 4>& bounds, int mode,
                                      std::uint32_t width, std::uint32_t height,
                                      double covered_scale = 1.0);

// The stereo program's colour from the two eyes' colours at a window row.
[[nodiscard]] Rgb stereo(Rgb left, Rgb right, int stereo, bool swap, std::uint32_t row);

}  // namespace velmor::testing::presenter
