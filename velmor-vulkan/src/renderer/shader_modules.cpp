// SPIR-V words and shader modules.
#include "velmor-vulkan/src/renderer/shader_modules.hpp"

#include <string>

#include "velmor-vulkan/src/device/shader_module.hpp"
#include "velmor-vulkan/src/device/vk_result.hpp"

namespace velmor::vulkan::renderer {

HardwareResult<std::vector<std::uint32_t>> read_spirv_words(std::span<const std::uint8_t> bytes) {
  // Whole words are what keep b[3] below inside the span. Empty input passes this test and is
  // refused by the magic test instead.
  if (bytes.size() % 4 != 0) return std::unexpected(std::string(SPIRV_NOT_WHOLE_WORDS));
  std::vector<std::uint32_t> words(bytes.size() / 4);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto* b = bytes.data() + 4 * i;
    // Shifting bytes makes the result independent of the host's byte order and of the span's
    // alignment: 78 56 34 12 gives 0x12345678.
    words[i] = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
               std::uint32_t{b[3]} << 24;
  }
  // The empty test must come first, as words[0] doesn't exist without it.
  if (words.empty() || words[0] != SPIRV_MAGIC) {
    return std::unexpected(std::string(SPIRV_NO_MAGIC));
  }
  return words;
}

HardwareResult<VkShaderModule> create_shader_module(const RendererDevice& device,
                                                    std::span<const std::uint8_t> spirv) {
  VELMOR_TRY(const auto words, read_spirv_words(spirv));
  // The module is made from the vector, whose storage is aligned for 32-bit words as the caller's
  // bytes need not be. The span only borrows it, so words must outlive the call below.
  const std::span<const std::uint8_t> whole(reinterpret_cast<const std::uint8_t*>(words.data()),
                                            words.size() * 4);
  auto made = device::create_shader_module(device.v10, device.device, whole);
  if (!made)
    return std::unexpected(device::vk_failure("create a shader module", made.error().result));
  return *made;
}

}  // namespace velmor::vulkan::renderer
