// Reading the binary pipe's requests and writing its replies, field by field.
#include "velmor-core/src/services/dsp_aac/aac_request.hpp"

#include <algorithm>

namespace velmor::core::services::dsp_aac {
namespace {

// Joins the bytes low first, so the value does not depend on the host's byte order. The caller
// keeps at + 3 within the 32 bytes.
std::uint32_t aac_u32(const AacReply& bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | (std::uint32_t{bytes[at + 1]} << 8) |
         (std::uint32_t{bytes[at + 2]} << 16) | (std::uint32_t{bytes[at + 3]} << 24);
}

void aac_put_u16(AacReply& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void aac_put_u32(AacReply& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Works on a zeroed array of fixed size: a longer message is cut at 32 bytes, and an empty one
// gives all zeros, so the fixed offsets of the readers stay in bounds.
AacReply aac_padded(std::span<const std::uint8_t> message) {
  AacReply bytes{};
  std::copy_n(message.begin(), std::min(message.size(), bytes.size()), bytes.begin());
  return bytes;
}

}  // namespace

AacRequest read_aac_request(std::span<const std::uint8_t> message) {
  const AacReply bytes = aac_padded(message);
  AacRequest request;
  request.codec = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
  request.command = static_cast<std::uint16_t>(bytes[2] | (bytes[3] << 8));
  // The word at 0x04 is passed over, as it is the place of the result in a reply.
  request.source = aac_u32(bytes, 0x08);
  request.size = aac_u32(bytes, 0x0C);
  request.destinations = {aac_u32(bytes, 0x10), aac_u32(bytes, 0x14)};
  return request;
}

AacReply echo_reply(std::span<const std::uint8_t> message, std::uint32_t result) {
  AacReply bytes = aac_padded(message);
  aac_put_u32(bytes, 0x04, result);
  return bytes;
}

AacReply decode_reply(const AacRequest& request, std::uint32_t rate_code, std::uint32_t channels,
                      std::uint32_t samples) {
  // Starts from zeros, not from the message: the result at 0x04 stays 0, and so do the words at
  // 0x14 and 0x18.
  AacReply bytes{};
  aac_put_u16(bytes, 0x00, request.codec);
  aac_put_u16(bytes, 0x02, request.command);
  aac_put_u32(bytes, 0x08, rate_code);
  aac_put_u32(bytes, 0x0C, channels);
  aac_put_u32(bytes, 0x10, request.size);
  aac_put_u32(bytes, 0x1C, samples);
  return bytes;
}

}  // namespace velmor::core::services::dsp_aac
