// Translated vertex programs written out for reading while debugging.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "velmor-vulkan/src/renderer/program_key.hpp"

namespace velmor::vulkan::renderer {

// The folder VELMOR_DUMP_GLSL names, read at every call; none when unset or empty.
[[nodiscard]] std::optional<std::filesystem::path> glsl_dump_folder();

// "{reach hash:016X}_{entry point}.vert" with the text and ".bin" with the program's words,
// little-endian, the folder made first; failures are ignored.
void dump_glsl(const std::filesystem::path& folder, const ProgramKey& key, std::string_view glsl,
               std::span<const std::uint32_t> program_words);

}  // namespace velmor::vulkan::renderer
