// The ldr:ro service's loaded code modules, in load order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmor::core::services {

struct LoadedModule {
  std::string name;
  std::uint32_t load_address = 0;
};

struct LdrRo {
  std::vector<LoadedModule> modules;
};

}  // namespace velmor::core::services
