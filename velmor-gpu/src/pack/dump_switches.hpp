// Environment switches of texture dumping and hash logging, each read once on first use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace velmor::gpu::pack {

// VELMOR_DUMP_SCALE from its raw value (nullptr: unset): 1-8, 1 for 0 and invalid values.
[[nodiscard]] std::uint32_t dump_scale_from(const char* raw);

// VELMOR_TEXTURE_HASHES: the hash log, opened for appending.
[[nodiscard]] const std::optional<std::filesystem::path>& texture_hashes_path();
// VELMOR_DUMP_TEXTURES: the folder that receives the dumped pictures.
[[nodiscard]] const std::optional<std::filesystem::path>& dump_textures_folder();
// Integer upscale of dumped pictures.
[[nodiscard]] std::uint32_t dump_scale();
// Dumping or hash logging is wanted: either of the two variables is present.
[[nodiscard]] bool dump_wanted();

}  // namespace velmor::gpu::pack
