// Reading pieces of parsed JSON documents without their whole header.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace velmor::gpu::pack {

// The array's string elements in order; other elements (and a value that is no array) give none.
[[nodiscard]] std::vector<std::string> string_elements(const nlohmann::json& array);

}  // namespace velmor::gpu::pack
