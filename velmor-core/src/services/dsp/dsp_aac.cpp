// The binary pipe's answer, echoed until AAC decoding arrives.
#include "velmor-core/src/services/dsp/dsp_aac.hpp"

#include <algorithm>

namespace velmor::core::services {

AacReply decode_aac_request(System& /*system*/, std::span<const std::uint8_t> message) {
  AacReply reply{};
  std::copy_n(message.begin(), std::min(message.size(), reply.size()), reply.begin());
  const auto codec = static_cast<std::uint16_t>(reply[0] | (reply[1] << 8));
  const std::uint32_t result = codec == 1 ? 0 : 1;
  for (std::size_t i = 0; i < 4; ++i) reply[4 + i] = static_cast<std::uint8_t>(result >> (8 * i));
  return reply;
}

}  // namespace velmor::core::services
