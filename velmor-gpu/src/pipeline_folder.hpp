// The process-wide folder of the hardware renderer's pipeline caches, set by the front end at
// start-up and read whenever the renderer opens or saves a cache.
#pragma once

#include <filesystem>
#include <optional>

namespace velmor::gpu {

// Stores the folder (none: no folder is set, and the renderer falls back to its own place).
void set_pipeline_folder(std::optional<std::filesystem::path> folder);

// A copy of what was set last; none before the first set.
[[nodiscard]] std::optional<std::filesystem::path> pipeline_folder();

}  // namespace velmor::gpu
