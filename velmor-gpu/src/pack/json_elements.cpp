// String lists in JSON documents.
#include "velmor-gpu/src/pack/json_elements.hpp"

#include <nlohmann/json.hpp>

namespace velmor::gpu::pack {

// Filters a JSON array down to its strings, skipping other elements without converting them.
std::vector<std::string> string_elements(const nlohmann::json& array) {
  std::vector<std::string> texts;
  // Iterating a JSON object would visit its values.
  if (!array.is_array()) return texts;
  for (const auto& element : array) {
    if (element.is_string()) texts.push_back(element.get<std::string>());
  }
  return texts;
}

}  // namespace velmor::gpu::pack
