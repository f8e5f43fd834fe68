// One replacement of a guest function by a function written by hand in C.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace castforge::overrides {

struct OverrideEntry {
  std::string override_name;          // the hand-written C function
  std::string original_name;          // the wrapper that runs the replaced code
  std::optional<std::string> module;  // none: the executable
  std::uint32_t address = 0;          // bit 0: Thumb; an offset inside a module
};

}  // namespace castforge::overrides
