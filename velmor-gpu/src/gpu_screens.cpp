// The Gpu's screens side: its statistics, and the renderer's pictures and recordings of the
// surfaces the core matched with the screens' framebuffers.
#include <chrono>
#include <optional>
#include <utility>

#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/gpu_log.hpp"

namespace velmor::gpu {
namespace {

// The surface's one handle fills both image and view. Its texture_rect becomes the area to draw
// and its clamp_rect the bounds for samples. No surface gives no picture.
std::optional<RenderedPicture> rendered(const std::optional<ScreenSurface>& surface) {
  if (!surface) return std::nullopt;
  return RenderedPicture{.image = surface->image,
                         .view = surface->image,
                         .area = surface->texture_rect,
                         .bounds = surface->clamp_rect};
}

}  // namespace

// The gate for the four picture methods below: without a renderer, or when the match is not marked
// equal, they return nothing and ask the renderer for no picture.
std::optional<FramebufferDesc> Gpu::matched_frame(const SurfaceMatch& surface) const {
  if (!renderer || !surface.equal) return std::nullopt;
  return renderer->screen_frame(static_cast<std::size_t>(surface.surface));
}

// The busy time is the nanosecond count in stats, and records_in_between only says whether the
// interpolation optional holds a value.
GpuStatistics Gpu::statistics() const {
  return GpuStatistics{.draws = stats.draws,
                       .display_transfers = stats.transfers,
                       .memory_fills = stats.fills,
                       .busy = std::chrono::nanoseconds(stats.list_time_ns),
                       .records_in_between = interpolation.has_value()};
}

bool Gpu::can_record_frames() const {
  return renderer && renderer->presents_straight();
}

// The inner call takes a FramebufferDesc, so it picks the other overload and does not recurse. The
// next two methods work the same way.
std::optional<RenderedPicture> Gpu::fetch_replayed_frame(const SurfaceMatch& surface) {
  const std::optional<FramebufferDesc> frame = matched_frame(surface);
  return frame ? rendered(fetch_replayed_frame(*frame)) : std::nullopt;
}

std::optional<RenderedPicture> Gpu::show_picture_in_between(const SurfaceMatch& surface) {
  const std::optional<FramebufferDesc> frame = matched_frame(surface);
  return frame ? rendered(show_picture_in_between(*frame)) : std::nullopt;
}

std::optional<RenderedPicture> Gpu::show_screen(const SurfaceMatch& surface) {
  const std::optional<FramebufferDesc> frame = matched_frame(surface);
  return frame ? rendered(show_screen(*frame)) : std::nullopt;
}

std::optional<SurfaceReadBack> Gpu::screen_picture(const SurfaceMatch& surface) {
  const std::optional<FramebufferDesc> frame = matched_frame(surface);
  if (!frame) return std::nullopt;
  std::optional<ScreenPixels> pixels = screen_picture(*frame);
  // A result can also arrive with a null pixel pointer. Refusing it here means a returned
  // SurfaceReadBack has pixels.
  if (!pixels || !pixels->pixels) return std::nullopt;
  return SurfaceReadBack{.pixels = std::move(pixels->pixels), .scale = scale_in_force};
}

bool Gpu::is_recording() const {
  return frame_recording().value_or(false);
}

// False covers three outcomes: no renderer, a failure, and the renderer's own false. Only the
// failure is logged.
bool Gpu::finish_replay_tape_batch() {
  if (!renderer) return false;
  auto ready = renderer->finish_replay_tape_batch();
  if (ready) return *ready;
  gpu_log().error("the GPU could not finish a replay tape batch, {}", ready.error());
  return false;
}

void Gpu::reset_replay_slot() {
  if (renderer) renderer->reset_replay_slot();
}

void Gpu::discard_recording(bool keep) {
  // Keep is also the renderer's pairing flag; with it the renderer draws pictures in between.
  if (!renderer) return;
  renderer->set_pairing(keep);
  renderer->discard_recording(keep);
}

void Gpu::restart_in_between_record() {
  // emplace() would also fill an empty optional. The test keeps a GPU without in-between recording
  // that way, which statistics() would otherwise report as recording.
  if (interpolation) interpolation.emplace();
}

}  // namespace velmor::gpu
