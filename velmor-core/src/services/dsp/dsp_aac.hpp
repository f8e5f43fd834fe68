// The binary pipe's requests (AAC decoding).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace velmor::core {
class System;
}

namespace velmor::core::services {

using AacReply = std::array<std::uint8_t, 32>;

// The answer to one pipe-3 message. Until decoding arrives: the request's first 32 bytes
// (zero-padded) with the result word set, 1 for a codec other than AAC (1), else 0.
[[nodiscard]] AacReply decode_aac_request(System& system, std::span<const std::uint8_t> message);

}  // namespace velmor::core::services
