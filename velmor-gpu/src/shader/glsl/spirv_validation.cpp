/*
 * Runs SPIR-V words through a validator made for the call and turns its messages into the error
 * text.
 */
#include "velmor-gpu/src/shader/glsl/spirv_validation.hpp"

#include <fmt/format.h>

#include <spirv-tools/libspirv.hpp>

namespace velmor::gpu::shader::glsl {

base::Status<std::string> validate_spirv(std::span<const std::uint32_t> words,
                                         std::string_view source) {
  spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_0);
  std::string invalid;
  tools.SetMessageConsumer(
      [&](spv_message_level_t, const char*, const spv_position_t& position, const char* message) {
        invalid += fmt::format("{}: word {}: {}\n", source, position.index, message);
      });
  // Messages about a module that passes are dropped here.
  if (tools.Validate(words.data(), words.size())) return {};
  while (!invalid.empty() && invalid.back() == '\n') invalid.pop_back();
  // A refusal without a message still gets a text, so the caller can name the source.
  if (invalid.empty()) invalid = fmt::format("{}: the SPIR-V validator refused it", source);
  return std::unexpected(std::move(invalid));
}

}  // namespace velmor::gpu::shader::glsl
