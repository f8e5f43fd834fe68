// The compiler's function discovery: the shared engine over the text segment, from the roots.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "velmor-aot/src/discover/code_segments.hpp"

namespace velmor::aot::discover {

struct DiscoveredFunction {
  std::uint32_t start = 0;                  // Thumb bit cleared
  std::vector<std::uint32_t> instructions;  // ascending, each once
  std::vector<std::uint32_t> blocks;        // ascending, each once, each also in `instructions`
  std::uint8_t thumb = 0;
  FunctionOrigin origin = FunctionOrigin::Entry;
};

// Ascending by start, each start once.
using DiscoveredFunctions = std::vector<DiscoveredFunction>;

// Starts that could not be decoded are left out.
[[nodiscard]] DiscoveredFunctions discover_aot_functions(const DiscoveryInput& input);

// The function of `functions` (ascending by start) that starts at `start`, Thumb bit cleared;
// null when there is none.
[[nodiscard]] const DiscoveredFunction* find_discovered(
    std::span<const DiscoveredFunction> functions, std::uint32_t start);

}  // namespace velmor::aot::discover
