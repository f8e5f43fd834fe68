// The built-in key list: none is shipped, so the first run of the game builds its pipelines
// as it meets them.
#include "velmor-vulkan/src/renderer/builtin_key_list.hpp"

namespace velmor::vulkan::renderer {

std::span<const std::uint8_t> builtin_key_records() {
  return {};
}

}  // namespace velmor::vulkan::renderer
