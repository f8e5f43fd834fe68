// A display transfer as the memory engine hands it to the hardware renderer and its CPU
// diagnostic: addresses, extents, formats and layouts, all decoded from the command words.
#pragma once

#include <cstdint>

#include "velmor-gpu/src/format.hpp"

namespace velmor::gpu {

struct DisplayTransferRequest {
  std::uint32_t physical_input = 0;
  std::uint32_t physical_output = 0;  // moved by flags bits 0 and 2
  std::uint32_t input = 0;            // guest addresses
  std::uint32_t output = 0;
  std::uint32_t input_width = 0;
  std::uint32_t input_height = 0;
  std::uint32_t output_width = 0;  // after scaling
  std::uint32_t output_height = 0;
  std::uint32_t copy_width = 0;  // in output pixels
  std::uint32_t copy_height = 0;
  ColorFormat input_format = ColorFormat::Rgba8;
  ColorFormat output_format = ColorFormat::Rgba8;
  bool input_tiled = false;
  bool output_tiled = false;
  bool flip = false;
  std::uint32_t scale_x = 1;  // input pixels per output pixel
  std::uint32_t scale_y = 1;
  std::uint32_t flags = 0;
  bool shows_screen = false;  // the output is a screen's framebuffer

  friend bool operator==(const DisplayTransferRequest&, const DisplayTransferRequest&) = default;
};

// The renderer's answer to a display transfer it was offered.
struct TransferOutcome {
  // 0 when the renderer did the transfer; else why it left it to the CPU: 2 no surface holds
  // the input, 3 the input's bytes overlap the output's, 4 the two surfaces differ in scale.
  std::uint32_t declined = 0;
};

// Why a display transfer runs on the CPU with a renderer present: not offered (1), or the
// renderer's reason (2-4).
inline constexpr std::uint32_t TRANSFER_NOT_OFFERED = 1;
inline constexpr std::uint32_t TRANSFER_NO_SURFACE = 2;
inline constexpr std::uint32_t TRANSFER_OVERLAP = 3;
inline constexpr std::uint32_t TRANSFER_SCALES_DIFFER = 4;

}  // namespace velmor::gpu
