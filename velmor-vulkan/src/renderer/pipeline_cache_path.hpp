// Where a title's pipeline cache lives: in the pipeline folder when one is set, else in the
// user's local cache.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace velmor::vulkan::renderer {

// The pipeline folder's TITLE.bin, else velmor/pipelines/TITLE.bin in the local cache (whose
// old shared velmor/pipelines.bin is removed on the way); none without either. TITLE is the
// title ID in 16 upper-case hexadecimal digits.
[[nodiscard]] std::optional<std::filesystem::path> pipeline_cache_path(std::uint64_t title_id);

}  // namespace velmor::vulkan::renderer
