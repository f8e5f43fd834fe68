// The first launch's display defaults: internal resolution, filtering, frame interpolation,
// window scale and top-screen shape chosen from the presenting GPU and the monitor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmor-present/src/gpu_summary.hpp"

namespace velmor::settings {
struct Settings;
}
namespace velmor::present {
class Presenter;
}

namespace velmor::app {

using velmor::present::GpuSummary;
using GpuKind = GpuSummary::Kind;

// "Discrete", "Integrated" or "Software".
[[nodiscard]] std::string_view gpu_kind_name(std::uint8_t kind);

enum class GpuTier : std::uint8_t { low, mid, high };

// The tier of a GPU by its name, upper and lower case alike.
[[nodiscard]] GpuTier gpu_tier(std::string_view name);

// The presenter's GPU: the Vulkan device's summary; fixed ones for OpenGL ("opengl") and for
// a presenter without output ("none").
[[nodiscard]] GpuSummary gpu_summary(const present::Presenter* presenter);

// The monitor's physical size and DPI scale (at least 1).
struct MonitorFigures {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double dpi_scale = 1.0;
};

// Writes `layout`, `scale`, `show_controls`, `resolution`, `anisotropy`,
// `frame_interpolation` and `top_shape` for the GPU and monitor; `launcher_mode` is
// PORTLIGHT_MODE's value, whose "bigpicture" asks for borderless fullscreen.
void choose_first_launch_settings(settings::Settings& settings, const GpuSummary& gpu,
                                  const MonitorFigures& monitor,
                                  const std::optional<std::string>& launcher_mode);

}  // namespace velmor::app
