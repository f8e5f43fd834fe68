// The presenter asked for, and its names on the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmor::app::seams {

// The presenter asked for (the numbers are stored).
enum class RendererChoice : std::uint8_t { software = 0, opengl = 1, vulkan = 2 };

// "software", "none", "null", "gl", "opengl", "vk", "vulkan", ASCII case ignored.
[[nodiscard]] std::optional<RendererChoice> parse_presenter_name(std::string_view text);

}  // namespace velmor::app::seams
