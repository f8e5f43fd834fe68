// Where the file-system service puts bytes into guest memory.
#pragma once

#include <cstdint>

#include "velmor-base/src/bytes.hpp"

namespace velmor::core {
class System;
}

namespace velmor::core::services::fs {

// The System's synchronised guest write: wait for the GPU, settle the range, then write. Nothing
// happens for no bytes.
void write_guest_synced(System& system, std::uint32_t address, base::Bytes bytes);

}  // namespace velmor::core::services::fs
