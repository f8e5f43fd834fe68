// The file of a title's pipeline cache: the driver's blob, LZ4-compressed behind a magic and
// its size, or in the older form the blob alone.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "velmor-vulkan/src/device/vulkan_functions.hpp"

namespace velmor::vulkan::renderer {

// Neither a file nor a blob past this is used.
inline constexpr std::uint64_t PIPELINE_CACHE_LIMIT = 0x20000000;

struct LoadedPipelineCache {
  std::vector<std::uint8_t> blob;
  bool uncompressed = false;  // the older form: rewrite it compressed
};

// The blob of the file; none when it is missing, unreadable, too large or corrupt (the last two
// deleted, with a log line).
[[nodiscard]] std::optional<LoadedPipelineCache> load_pipeline_cache(
    const std::filesystem::path& path);

// Reads the device's cache and replaces the file with it; failures are logged.
void save_pipeline_cache(const device::DeviceFunctions10& functions, VkDevice device,
                         VkPipelineCache cache, const std::filesystem::path& path);

// The blob starts with a version-one header of this device: its vendor, device and cache UUID.
// A driver given another device's blob may take it for its own.
[[nodiscard]] bool pipeline_cache_header_matches(std::span<const std::uint8_t> blob,
                                                 const VkPhysicalDeviceProperties& properties);

// The file cannot be looked at.
[[nodiscard]] bool cache_file_missing(const std::filesystem::path& path);

}  // namespace velmor::vulkan::renderer
