// ADTS frame headers and the sample rates they name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace velmor::core::services::dsp_aac {

// Bytes of a header without its CRC; a header that carries one is two bytes longer.
inline constexpr std::uint32_t ADTS_HEADER_BYTES = 7;
// Sampling-frequency indices above this name no rate.
inline constexpr std::uint32_t ADTS_LAST_RATE_INDEX = 12;

struct AdtsHeader {
  std::uint32_t header_length = ADTS_HEADER_BYTES;  // 7, or 9 with a CRC
  std::uint32_t rate_index = 0;
  std::uint32_t channel_config = 0;
  std::uint32_t frame_length = 0;  // header included, as the header gives it
};

// The header at the start of at least ADTS_HEADER_BYTES bytes; none without the sync word.
[[nodiscard]] std::optional<AdtsHeader> read_adts_header(std::span<const std::uint8_t> bytes);

// The sampling frequency of an index up to ADTS_LAST_RATE_INDEX, in Hz.
[[nodiscard]] std::uint32_t adts_sample_rate(std::uint32_t rate_index);

// The DSP's code for a sample rate: 0 for 48000 Hz and for every rate it has no code of.
[[nodiscard]] std::uint32_t sample_rate_code(std::uint32_t rate);

}  // namespace velmor::core::services::dsp_aac
