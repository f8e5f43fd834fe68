// The CRC-16 that guards the console's Mii records and Mii database.
#pragma once

#include <cstdint>

#include "velmor-base/src/bytes.hpp"

namespace velmor::core::services::system_archives {

// Polynomial 0x1021, initial value 0, no reflection, no final XOR (the XMODEM parameters);
// the console stores it high byte first.
[[nodiscard]] std::uint16_t crc16_xmodem(base::Bytes bytes);

}  // namespace velmor::core::services::system_archives
