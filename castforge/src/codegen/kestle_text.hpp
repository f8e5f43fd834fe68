// The interface header kestle.h that every generated source set carries, one fixed text.
#pragma once

#include <string_view>

namespace castforge::codegen {

// The header's bytes, joined at build time from the records and the helpers of castforge/abi.
[[nodiscard]] std::string_view kestle_text();

}  // namespace castforge::codegen
