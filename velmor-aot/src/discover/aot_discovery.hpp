// The compiler's function discovery: the shared engine over the text segment, from the roots.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "velmor-aot/src/discover/code_segments.hpp"

namespace velmor::aot::discover {

struct DiscoveredFunction {
  std::vector<std::uint32_t> instructions;  // ascending, each once
  std::set<std::uint32_t> blocks;           // each also in `instructions`
  std::uint8_t thumb = 0;
  FunctionOrigin origin = FunctionOrigin::Entry;
};

// By start, Thumb bit cleared. Starts that could not be decoded are left out.
[[nodiscard]] std::map<std::uint32_t, DiscoveredFunction> discover_aot_functions(
    const DiscoveryInput& input);

}  // namespace velmor::aot::discover
