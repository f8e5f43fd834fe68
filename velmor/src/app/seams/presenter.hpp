// The presenter of the window as the shell sees it, and the presenter names of the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmor::app::seams {

// The presenter asked for (the numbers are stored).
enum class RendererChoice : std::uint8_t { software = 0, opengl = 1, vulkan = 2 };

// "software", "none", "null", "gl", "opengl", "vk", "vulkan", ASCII case ignored.
[[nodiscard]] std::optional<RendererChoice> parse_presenter_name(std::string_view text);

// What presents the screens: nothing until the window is made, then one of the three kinds.
enum class PresenterKind : std::uint8_t { none, opengl, vulkan, no_output };

struct Presenter {
  PresenterKind kind = PresenterKind::none;
  // A Vulkan swapchain in the FIFO present mode, where a present can block.
  bool fifo = false;
};

}  // namespace velmor::app::seams
