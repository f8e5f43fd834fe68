// The run loop's environment switches, each read once on first use and kept for the process.
#pragma once

#include <cstdint>
#include <vector>

namespace velmor::core {

// VELMOR_STUCK_PC: guest addresses at which the stuck report is written.
[[nodiscard]] const std::vector<std::uint32_t>& stuck_pc();

}  // namespace velmor::core
