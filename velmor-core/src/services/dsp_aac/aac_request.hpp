// The binary pipe's request and reply records.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace velmor::core::services::dsp_aac {

inline constexpr std::uint16_t AAC_CODEC = 1;
inline constexpr std::uint16_t AAC_RESET = 0;
inline constexpr std::uint16_t AAC_DECODE = 1;

// The first 32 bytes of a pipe-3 message.
struct AacRequest {
  std::uint16_t codec = 0;
  std::uint16_t command = 0;
  std::uint32_t source = 0;  // physical address of the ADTS data
  std::uint32_t size = 0;
  std::array<std::uint32_t, 2> destinations{};  // physical addresses of channels 0 and 1
};

// 32 bytes, little-endian, that replace the content of pipe 3.
using AacReply = std::array<std::uint8_t, 32>;

// The request from a message's first bytes, a shorter message padded with zeros.
[[nodiscard]] AacRequest read_aac_request(std::span<const std::uint8_t> message);

// The message's first 32 bytes (zero-padded) with the result word set.
[[nodiscard]] AacReply echo_reply(std::span<const std::uint8_t> message, std::uint32_t result);

// The answer to a decode command (result 0).
[[nodiscard]] AacReply decode_reply(const AacRequest& request, std::uint32_t rate_code,
                                    std::uint32_t channels, std::uint32_t samples);

}  // namespace velmor::core::services::dsp_aac
