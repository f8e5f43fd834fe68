// "y2r:u", the YUV-to-RGB converter: the conversion parameters the title sets, its input
// planes and output transfer, and the end event signalled after each conversion.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmor::core {
class System;
}

namespace velmor::core::services {

class CommandBuffer;

// Where one plane (or the output) lies in guest memory: transfers of `transfer_unit` bytes,
// each followed by `transfer_gap` skipped bytes.
struct YuvPlane {
  std::uint32_t address = 0;
  std::uint16_t transfer_unit = 0;
  std::uint16_t transfer_gap = 0;
  friend bool operator==(const YuvPlane&, const YuvPlane&) = default;
};

// c0 (luma), c1 (V to red), c2 (V to green), c3 (U to green), c4 (U to blue), c5-c7 the red,
// green and blue offsets; set from signed 16-bit values.
struct Y2rCoefficients {
  std::array<std::int32_t, 8> c{};
  friend bool operator==(const Y2rCoefficients&, const Y2rCoefficients&) = default;
};

// The four standard sets, chosen by index & 3.
inline constexpr std::array<Y2rCoefficients, 4> STANDARD_COEFFICIENTS{{
    {{256, 358, 182, 88, 453, -5743, 4334, -7259}},
    {{256, 403, 119, 47, 475, -6451, 2684, -7505}},
    {{298, 408, 208, 100, 516, -7134, 4338, -8859}},
    {{298, 458, 136, 54, 540, -7940, 2460, -9249}},
}};

// The working buffers of a conversion, kept between conversions so their storage is reused.
struct Y2rScratch {
  std::vector<std::uint8_t> luma;  // w x l samples (the interleaved bytes first, for YUYV)
  std::vector<std::uint8_t> cb;    // chroma rows of w / 2 samples each
  std::vector<std::uint8_t> cr;
  std::vector<std::int32_t> red_terms;  // one per chroma pair of a row
  std::vector<std::int32_t> green_terms;
  std::vector<std::int32_t> blue_terms;
  std::vector<std::uint32_t> line_pixels;  // one packed pixel per pixel of an 8-line strip
  std::vector<std::uint8_t> output;        // whole strips of packed pixels
};

struct Y2r {
  Y2rScratch scratch;
  std::optional<std::uint32_t> end_event;  // object slot, made on first use, held for good
  Y2rCoefficients coefficients = STANDARD_COEFFICIENTS[0];
  YuvPlane y;
  YuvPlane u;
  YuvPlane v;
  YuvPlane yuyv;
  YuvPlane destination;
  std::uint32_t input_format = 0;   // 0/1 8-bit 4:2:2/4:2:0, 2/3 16-bit, 4+ YUYV
  std::uint32_t output_format = 0;  // 0 RGBA8, 1 RGB8, 2 RGB5A1, 3+ RGB565
  std::uint32_t rotation = 0;       // reported, never applied
  std::uint32_t input_line_width = 0;
  std::uint32_t input_lines = 0;
  std::uint32_t standard_coefficient = 0;  // as given: index 5 selects set 1, reads back 5
  std::uint32_t alpha = 0xFF;
  std::uint32_t spatial_dithering = 0;
  std::uint32_t temporal_dithering = 0;
  bool block_alignment = false;
  bool transfer_end_interrupt = false;

  // The state of creation: everything but the end event back to its start, the scratch
  // storage released.
  void reset();

  // Commands 0x01-0x2D; false for any other.
  static bool handle_request(System& system, CommandBuffer buffer, std::uint32_t header);
};

}  // namespace velmor::core::services
