// Little-endian stores of the services into physical memory (the blocks they share with the
// title). A store that falls outside backed memory is dropped with an error log.
#pragma once

#include <array>
#include <cstdint>

#include "velmor-base/src/bytes.hpp"

namespace velmor::core {
class System;
}

namespace velmor::core::services {

bool write_physical(System& system, std::uint32_t phys, base::Bytes data);

template <class T>
bool write_physical_le(System& system, std::uint32_t phys, T value) {
  std::array<std::uint8_t, sizeof(T)> bytes{};
  base::store_le(bytes.data(), value);
  return write_physical(system, phys, bytes);
}

}  // namespace velmor::core::services
