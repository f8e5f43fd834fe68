// The key list built into the program for the game's own title, in the "keys32" form.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace velmor::vulkan::renderer {

// The cache file name the built-in list belongs to.
inline constexpr std::string_view BUILTIN_KEY_LIST_CACHE_NAME = "00040000000F7E00.bin";

// 140-byte records; empty until the game's keys are known.
[[nodiscard]] std::span<const std::uint8_t> builtin_key_records();

}  // namespace velmor::vulkan::renderer
