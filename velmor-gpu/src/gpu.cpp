// Gpu construction and the facade over the hardware renderer.
#include "velmor-gpu/src/gpu.hpp"

#include <fmt/format.h>

#include <utility>

#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/gpu_log.hpp"

namespace velmor::gpu {
namespace {

// Passes a renderer answer through; an error is logged and answered with the fallback.
template <class T>
T or_logged(RendererResult<T> answer, const char* what, T fallback) {
  // A caller gets the same fallback for an error as for an answer that holds it; only the log
  // tells the two apart.
  if (answer) return std::move(*answer);
  gpu_log().error("the GPU could not {}, {}", what, answer.error());
  return fallback;
}

}  // namespace

// make_unique value-initialises both register arrays, so all registers start at zero. NoDrawPath
// fills draw_path from the start, which keeps that pointer non-null before a real path is
// installed.
Gpu::Gpu()
    : regs(std::make_unique<std::array<std::uint32_t, PICA_REGS>>()),
      external_regs(std::make_unique<std::array<std::uint32_t, EXTERNAL_REGS>>()),
      live(std::make_shared<GpuLiveState>()),
      draw_path(std::make_unique<NoDrawPath>()) {
  fixed_attributes.fill(Vec4{0.0F, 0.0F, 0.0F, 1.0F});
}

Gpu::~Gpu() = default;

// The steps that can fail work on locals, and the members change only after the new renderer has
// been made and its surfaces reset. An early error return therefore leaves the old renderer and
// its scale in force.
base::Result<std::string, std::string> Gpu::create_renderer(
    std::uint32_t scale, std::shared_ptr<VulkanContext> shared_context,
    std::optional<std::uint64_t> title_id, RendererFactory& factory) {
  std::optional<std::filesystem::path> cache_path;
  if (title_id) cache_path = factory.pipeline_cache_path(*title_id);

  // Noted before the move below, which leaves shared_context null.
  const bool shared_device = shared_context != nullptr;
  std::shared_ptr<VulkanContext> context = std::move(shared_context);
  if (!shared_device) {
    auto own = factory.pick_gpu();
    if (!own) return std::unexpected(std::move(own).error());
    context = std::move(*own);
  }
  auto made = factory.create(std::move(context), shared_device, std::move(cache_path));
  if (!made) return std::unexpected(std::move(made).error());
  std::unique_ptr<HardwareRenderer> fresh = std::move(*made);

  // The renderer answers the scale it really uses, which may differ from the one asked for; the
  // status text and scale_in_force take that answer.
  const std::uint32_t in_force = fresh->reset_surfaces(scale);
  std::string status =
      fmt::format("{} at {}x{}{}", fresh->device_name(), in_force,
                  fresh->shades_vertices_on_gpu() ? "" : ", vertices shaded on the CPU,",
                  fresh->presents_straight() ? ", shown straight from the GPU," : "");
  // The new renderer exists before the old one is dropped (which runs its shutdown).
  renderer = std::move(fresh);
  scale_in_force = in_force;
  return status;
}

std::uint32_t Gpu::reset_renderer_surfaces(std::uint32_t scale) {
  if (!renderer) return 1;
  scale_in_force = renderer->reset_surfaces(scale);
  return scale_in_force;
}

bool Gpu::set_texture_packs(std::shared_ptr<const pack::TexturePacks> packs) {
  if (renderer) renderer->clear_replaced();
  if (packs && renderer) {
    // The count is read while packs still owns the object; the next line moves it away.
    pack_pictures = packs->picture_count();
    textures.set_texture_packs(std::move(packs));
    return true;
  }
  // Reached for a null argument and also for packs given without a renderer, which are let go
  // here; both answer false.
  packs.reset();
  textures.set_texture_packs(nullptr);
  pack_pictures = 0;
  return false;
}

// Switching on builds a new interpolator even if one was running, so its earlier state is gone,
// and does not itself start recording. A request the renderer cannot serve acts like switching
// off: the recording is discarded and stopped.
bool Gpu::set_frame_interpolation(bool on) {
  std::optional<FrameInterpolator> fresh;
  if (on && renderer && renderer->presents_straight()) {
    fresh.emplace();
  } else if (renderer) {
    discard_recording(false);
    renderer->set_recording(false);
    recording_frames = false;
  }
  interpolation = std::move(fresh);
  return interpolation.has_value();
}

// No value means the renderer cannot record; false means it can but is not recording.
std::optional<bool> Gpu::frame_recording() const {
  if (!renderer || !renderer->presents_straight()) return std::nullopt;
  return recording_frames;
}

void Gpu::set_frame_recording(bool on) {
  if (!renderer || !renderer->presents_straight()) return;
  renderer->set_recording(on);
  recording_frames = on;
}

std::optional<InterpolationCounts> Gpu::take_interpolation_frame() {
  if (!interpolation) return std::nullopt;
  return interpolation->take_frame();
}

std::optional<ScreenSurface> Gpu::fetch_replayed_frame(const FramebufferDesc& framebuffer) {
  if (!renderer) return std::nullopt;
  return or_logged(renderer->replayed_screen_surface(framebuffer), "fetch a replayed frame",
                   std::optional<ScreenSurface>{});
}

std::optional<ScreenSurface> Gpu::show_screen(const FramebufferDesc& framebuffer) {
  if (!renderer) return std::nullopt;
  return or_logged(renderer->screen_surface(framebuffer, false), "show a screen",
                   std::optional<ScreenSurface>{});
}

std::optional<ScreenSurface> Gpu::show_picture_in_between(const FramebufferDesc& framebuffer) {
  if (!renderer) return std::nullopt;
  return or_logged(renderer->screen_surface(framebuffer, true), "show a picture in between",
                   std::optional<ScreenSurface>{});
}

// False covers three cases: no renderer, a replay that drew nothing, and an error. Only the error
// is logged and resets the slot.
bool Gpu::replay_interpolated_frame(double t) {
  if (!renderer) return false;
  auto drew = renderer->replay_interpolated_frame(t);
  if (drew) return *drew;
  gpu_log().error("the GPU could not replay an interpolated frame, {}", drew.error());
  // The next frame starts from a clean slot.
  renderer->reset_replay_slot();
  return false;
}

std::optional<ScreenPixels> Gpu::screen_picture(const FramebufferDesc& framebuffer) {
  if (!renderer) return std::nullopt;
  return or_logged(renderer->screen_pixels(framebuffer), "show a screen",
                   std::optional<ScreenPixels>{});
}

// A restore replaces the registers and tables these caches were built from, so old entries could
// otherwise be used for the new state. The renderer and the interpolator stay in place and only
// forget their records.
void Gpu::forget_derived_state() {
  textures.clear();
  draw_caches.reset();
  tev_cache.clear();
  lighting_cache.clear();
  if (renderer) renderer->forget_recordings();
  if (interpolation) interpolation->forget();
}

}  // namespace velmor::gpu
