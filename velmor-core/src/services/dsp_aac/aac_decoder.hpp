// One AAC-LC decoder for the raw data blocks of ADTS frames, kept from frame to frame.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velmor::core::services::dsp_aac {

// What one frame decoded to: one vector of samples per channel.
struct DecodedFrame {
  std::vector<std::vector<std::int16_t>> channels;
};

class AacDecoder {
 public:
  // A decoder for AAC LC at an ADTS sampling-frequency index and channel configuration; the
  // library's refusal as text.
  [[nodiscard]] static std::expected<AacDecoder, std::string> make(std::uint32_t rate_index,
                                                                   std::uint32_t channel_config);

  // Decodes one frame's raw data block (the frame without its ADTS header).
  [[nodiscard]] std::expected<DecodedFrame, std::string> decode(
      std::span<const std::uint8_t> raw_block);

 private:
  struct Close {
    void operator()(void* handle) const;
  };
  AacDecoder(std::unique_ptr<void, Close> handle, std::uint32_t channel_config)
      : handle_(std::move(handle)), channel_config_(channel_config) {}

  std::unique_ptr<void, Close> handle_;
  std::uint32_t channel_config_ = 0;
};

// A decoded float sample as i16: clamped to -1..1, scaled by 32768, clamped, truncated; NaN 0.
[[nodiscard]] std::int16_t float_to_i16(float sample);

}  // namespace velmor::core::services::dsp_aac
