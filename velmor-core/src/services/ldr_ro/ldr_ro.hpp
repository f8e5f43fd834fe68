// The ldr:ro service: the title's loaded code modules and the pages taken for their copies.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "velmor-core/src/cro/loaded_cro.hpp"
#include "velmor-core/src/services/command_buffer.hpp"

namespace velmor::core {
class System;
}

namespace velmor::core::services {

// A module copied into FCRAM pages of its own at load.
struct ModuleCopy {
  std::uint32_t phys = 0;         // first byte of the pages taken
  std::uint32_t mapped_size = 0;  // bytes mapped at the mapping address, whole pages
  std::uint32_t buffer = 0;       // the title's buffer the module came from
  std::uint32_t size = 0;         // module size; the fixed size after a fix level
  friend bool operator==(const ModuleCopy&, const ModuleCopy&) = default;
};

inline constexpr std::size_t UNRESOLVED_MAX = 64;

struct LdrRo {
  std::vector<cro::LoadedCro> modules;  // load order; the static module first
  std::vector<std::string> unresolved;  // named imports that found no exporter, at most 64
  std::optional<std::uint32_t> static_module;
  std::map<std::uint32_t, ModuleCopy> copies;  // by mapping address

  // Commands 1 to 9 of the port; false for any other id.
  static bool handle_request(System& system, CommandBuffer buffer, std::uint32_t header);
};

}  // namespace velmor::core::services
