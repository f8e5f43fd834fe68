// The eleven values that describe a display transfer to the blit and to the convert pass, whose
// push constants they are, in this order.
#pragma once

#include <array>
#include <cstdint>

namespace velmor::vulkan::renderer {

struct TransferParameters {
  std::int32_t width = 0;  // output pixels a row
  std::int32_t rows = 0;   // output rows
  std::int32_t input_rows = 0;
  std::int32_t output_rows = 0;  // the output is written bottom-up from its last row
  std::int32_t x_factor = 1;     // input pixels averaged across, 1 or 2
  std::int32_t y_factor = 1;
  std::int32_t flip = 0;          // 1: the input window is read upside down
  std::int32_t input_format = 0;  // ColorFormat numbers
  std::int32_t output_format = 0;
  std::int32_t input_first_row = 0;
  std::int32_t input_height = 0;

  [[nodiscard]] std::array<std::uint32_t, 11> words() const {
    return {static_cast<std::uint32_t>(width),         static_cast<std::uint32_t>(rows),
            static_cast<std::uint32_t>(input_rows),    static_cast<std::uint32_t>(output_rows),
            static_cast<std::uint32_t>(x_factor),      static_cast<std::uint32_t>(y_factor),
            static_cast<std::uint32_t>(flip),          static_cast<std::uint32_t>(input_format),
            static_cast<std::uint32_t>(output_format), static_cast<std::uint32_t>(input_first_row),
            static_cast<std::uint32_t>(input_height)};
  }
  // Row counts, widths and row offsets times the surfaces' common scale.
  [[nodiscard]] TransferParameters scaled(std::int32_t s) const {
    TransferParameters p = *this;
    p.width *= s;
    p.rows *= s;
    p.input_rows *= s;
    p.output_rows *= s;
    p.input_first_row *= s;
    p.input_height *= s;
    return p;
  }
};

}  // namespace velmor::vulkan::renderer
