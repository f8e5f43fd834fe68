// The first-launch display defaults and the step that applies them once the window is open.
#include "velmor/src/app/first_launch.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/text.hpp"
#include "velmor-present/src/vulkan/vulkan_presenter.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/window_size.hpp"
#include "velmor/src/present/presenter.hpp"
#include "velmor/src/settings/settings.hpp"

namespace velmor::app {
namespace {

using settings::Settings;

// Memory limits are compared with a strict less-than, so a GPU reporting exactly 8192 MiB already
// counts as having plenty.
constexpr std::uint64_t INTEGRATED_PLENTY_MIB = 8192;
constexpr std::uint64_t DISCRETE_MID_MIB = 4096;
constexpr std::uint64_t DISCRETE_PLENTY_MIB = 8192;
// Below this an integrated GPU cannot keep the in-between frames.
constexpr std::uint64_t INTERPOLATION_MIN_MIB = 512;

// Entries must be lower case, because gpu_tier lowers the GPU's name before it searches for them.
// Both Arc spellings are needed since the search wants one unbroken run of characters.
constexpr std::array HIGH_NAMES{"780m",  "880m",         "890m",     "8050s",
                                "8060s", "intel(r) arc", "intel arc"};
constexpr std::array MID_NAMES{"680m", "760m", "740m", "660m"};

// Rounds down to a power of two and stops at 8: 6 gives 4, and 0 gives 1, so the result is never
// zero.
std::uint32_t bucket8(std::uint32_t a) {
  if (a >= 8) return 8;
  if (a >= 4) return 4;
  if (a >= 2) return 2;
  return 1;
}

// Values from 9 to 15 drop to 8 through bucket8.
std::uint32_t bucket16(std::uint32_t a) {
  return a >= 16 ? 16 : bucket8(a);
}

// The member defaults are the answer for a GPU that is neither integrated nor discrete. The brace
// returns below fill the members in this order.
struct GpuChoice {
  std::uint32_t resolution = 2;
  std::uint32_t anisotropy = 1;
  bool frame_interpolation = false;
};

// r: the monitor's height in steps of the console's 240 rows, rounded up.
GpuChoice choose_for_gpu(const GpuSummary& gpu, std::uint32_t r) {
  // r is 0 without a readable monitor, and std::min alone would let that through as the
  // resolution. The clamped branches use r itself, as their lower bounds already exceed 2.
  const std::uint32_t r2 = std::max<std::uint32_t>(r, 2);
  const std::uint32_t a = gpu.anisotropy;
  const std::uint64_t mib = gpu.device_local_mib;
  switch (gpu.kind) {
    case GpuKind::integrated:
      // With less memory than this the name is not consulted, so even a high-tier integrated GPU
      // stays at 3x or below.
      if (mib < INTEGRATED_PLENTY_MIB) {
        return {std::min<std::uint32_t>(r2, 3), bucket8(a), mib >= INTERPOLATION_MIN_MIB};
      }
      switch (gpu_tier(gpu.name)) {
        case GpuTier::high:
          return {std::clamp<std::uint32_t>(r, 3, 6), bucket16(a), true};
        case GpuTier::mid:
          return {r < 4 ? 3U : 4U, bucket8(a), true};
        case GpuTier::low:
          return {std::min<std::uint32_t>(r2, 3), bucket8(a), true};
      }
      break;
    case GpuKind::discrete:
      // On 2160 rows r is 9, and the three memory bands give 4x, 6x and 9x.
      if (mib < DISCRETE_MID_MIB) return {std::min<std::uint32_t>(r2, 4), bucket8(a), true};
      if (mib < DISCRETE_PLENTY_MIB) return {std::clamp<std::uint32_t>(r, 4, 6), bucket16(a), true};
      return {std::clamp<std::uint32_t>(r, 4, 9), bucket16(a), true};
    default:
      break;
  }
  return {};
}

}  // namespace

std::string_view gpu_kind_name(std::uint8_t kind) {
  switch (kind) {
    case GpuKind::discrete:
      return "Discrete";
    case GpuKind::integrated:
      return "Integrated";
    default:
      return "Software";
  }
}

GpuTier gpu_tier(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = base::ascii_lower(c);
  const auto has = [&lower](std::string_view part) {
    return lower.find(part) != std::string::npos;
  };
  // These words match anywhere in any maker's name, but they count only in combination with the
  // Apple tests below.
  const bool big = has("pro") || has("max") || has("ultra");
  const bool early_apple = has("apple m1") || has("apple m2");
  // An M3 is strong without a suffix, while an M1 or M2 needs one: "Apple M2 Max" is high and
  // "Apple M2" is mid.
  const bool strong_apple = has("apple m") && (!early_apple || big);
  if (strong_apple || std::ranges::any_of(HIGH_NAMES, has)) return GpuTier::high;
  if ((early_apple && !big) || std::ranges::any_of(MID_NAMES, has)) return GpuTier::mid;
  return GpuTier::low;
}

GpuSummary gpu_summary(const present::Presenter* presenter) {
  if (presenter != nullptr && presenter->vulkan() != nullptr) {
    return presenter->vulkan()->gpu_summary();
  }
  const bool opengl = presenter != nullptr && presenter->kind() == present::PresenterKind::opengl;
  return GpuSummary{.name = opengl ? "opengl" : "none",
                    .device_local_mib = 0,
                    .anisotropy = 1,
                    .kind = GpuKind::other};
}

void choose_first_launch_settings(Settings& settings, const GpuSummary& gpu,
                                  const MonitorFigures& monitor,
                                  const std::optional<std::string>& launcher_mode) {
  // The comparison also turns a NaN scale into 1.0, so the division below has a divisor of at
  // least 1.
  const double dpi_scale = monitor.dpi_scale >= 1.0 ? monitor.dpi_scale : 1.0;
  const std::uint64_t logical_height = round_to_u32(monitor.height / dpi_scale);
  // Widened to 64 bits so that adding 239 cannot wrap. 1080 rows give 1319 / 240 = 5, and 0 rows
  // give 0.
  const auto r = static_cast<std::uint32_t>((std::uint64_t{monitor.height} + 239) / 240);

  settings.layout = settings::LayoutSetting::Auto;
  // The division truncates: 1440 logical rows give 4320 / 960 = 4, and 2160 give 6.75, cut to 6.
  settings.scale =
      static_cast<std::uint32_t>(std::clamp<std::uint64_t>(3 * logical_height / 960, 3, 6));
  settings.show_controls = false;

  const GpuChoice choice = choose_for_gpu(gpu, r);
  settings.resolution = choice.resolution;
  settings.anisotropy = choice.anisotropy;
  settings.frame_interpolation = choice.frame_interpolation;

  // The height test keeps the ratio from dividing by zero. 2560 x 1600 gives 1.6 and switches the
  // shape; 1920 x 1080 gives about 1.78 and does not.
  if (settings.top_shape == settings::TopShape::Wide16x9 && monitor.height != 0) {
    const double ratio = static_cast<double>(monitor.width) / monitor.height;
    if (ratio >= 1.54 && ratio <= 1.64) settings.top_shape = settings::TopShape::Wide16x10;
  }
  if (launcher_mode == "bigpicture") {
    settings.window_mode = settings::WindowMode::Borderless;
    settings.fullscreen = true;
  }
}

void App::apply_first_launch_defaults() {
  const present::Presenter* shown = presenter ? &*presenter : nullptr;
  apply_first_launch_defaults(gpu_summary(shown), window());
}

void App::apply_first_launch_defaults(const GpuSummary& gpu, platform::sdl::WindowControl* window) {
  // A monitor that cannot be read counts as 0 x 0 at 96 DPI: the smallest choices.
  MonitorFigures figures;
  if (window != nullptr) {
    if (const auto monitor = window->current_monitor()) {
      figures = {monitor->size.width, monitor->size.height, monitor->scale_factor};
    }
  }
  choose_first_launch_settings(settings, gpu, figures, platform.environment->get("PORTLIGHT_MODE"));
  // Set before saving so that the mark reaches the file together with the chosen values.
  settings.qel_defaults_applied = true;
  if (!data_dir_pending) settings.save();

  // A scale from the command line keeps its hold on window_scale, while settings.scale still takes
  // the chosen value.
  if (!args.scale && settings.scale != window_scale) {
    window_scale = settings.scale;
    // window_mode is read after the choice above, which may just have made it Borderless.
    // window_scale is updated even when no refit follows.
    if (window != nullptr && settings.window_mode == settings::WindowMode::Windowed &&
        !window->is_maximized()) {
      refit_window(*window);
    }
  }
  log::logger("velmor").info(
      "first-launch QEL defaults for {} ({}, {} MiB VRAM, monitor {}p): {}x ({}p), window {}x, "
      "{}x AF, 60fps interp={}",
      gpu.name, gpu_kind_name(gpu.kind), gpu.device_local_mib, figures.height, settings.resolution,
      std::uint64_t{settings.resolution} * 240, settings.scale, settings.anisotropy,
      settings.frame_interpolation);
}

}  // namespace velmor::app
