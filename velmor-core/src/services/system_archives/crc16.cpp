// Bitwise CRC-16: the checksummed regions are small and written only when a database is made.
#include "velmor-core/src/services/system_archives/crc16.hpp"

namespace velmor::core::services::system_archives {

std::uint16_t crc16_xmodem(base::Bytes bytes) {
  std::uint32_t crc = 0;
  for (const std::uint8_t byte : bytes) {
    crc ^= static_cast<std::uint32_t>(byte) << 8;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1;
    }
  }
  return static_cast<std::uint16_t>(crc);
}

}  // namespace velmor::core::services::system_archives
