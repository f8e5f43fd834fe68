// The renderings draws are recorded in: the one the draw path has open on the surfaces'
// images, and the queue of twin draws drawn into the surfaces' twins when it ends.
#pragma once

#include <vulkan/vulkan_core.h>

#include <optional>
#include <span>
#include <vector>

#include "velmor-vulkan/src/renderer/batches.hpp"
#include "velmor-vulkan/src/renderer/draw_call.hpp"
#include "velmor-vulkan/src/renderer/draw_recorder.hpp"
#include "velmor-vulkan/src/renderer/renderings_ended.hpp"
#include "velmor-vulkan/src/renderer/surface.hpp"

namespace velmor::vulkan::renderer {

class DrawRenderings {
 public:
  DrawRenderings(const RendererDevice& device, Batches& batches, DrawRecorderSetup setup)
      : device_(device), batches_(batches), recorder_(device, setup) {}
  DrawRenderings(const DrawRenderings&) = delete;
  DrawRenderings& operator=(const DrawRenderings&) = delete;

  // Opens a rendering on the surfaces' scaled images, loading and storing them, over the
  // colour surface's scaled size; the depth surface serves as depth and stencil attachment.
  void begin_rendering(std::span<const Surface> surfaces, const RenderTarget& target);
  // Ends the open rendering, then draws the queued twin draws into the twins, one rendering
  // per run of draws to the same targets with a barrier between renderings. A draw whose
  // surfaces have no twin is skipped. `timing` counts the ended rendering for `site`.
  void flush_draws(std::span<const Surface> surfaces, FlushSite site, bool timing);
  // Into the current batch; `first` and `second` as `DrawRecorder::record_draw` takes them.
  // With per-draw GPU timing the draw gets a span and a fragment query of its own.
  void record_draw(const DrawCall& draw, VkBuffer first, VkBuffer second);

  // Drawn into the twins at the next `flush_draws`; emptied there, keeping its storage.
  [[nodiscard]] std::vector<DrawCall>& twin_draws() { return twin_draws_; }
  [[nodiscard]] const std::optional<RenderTarget>& render_target() const { return render_target_; }
  // The queued twin draws, the open rendering and the recorded state go unrecorded.
  void forget() {
    twin_draws_.clear();
    render_target_.reset();
    recorder_.forget_state();
  }
  // A batch began, or a compute pipeline was bound: the next draw sets all its state.
  void reset_bound_pipeline() { recorder_.forget_state(); }
  [[nodiscard]] const DrawRecorder& recorder() const { return recorder_; }
  // The twins' rendering for the draw's targets; none when a surface has no twin. Whoever
  // opens one ends it.
  [[nodiscard]] bool open_twin_rendering(std::span<const Surface> surfaces,
                                         const RenderTarget& target);

 private:
  // Counts the rendering, forgets the recorded state and leaves a barrier pending.
  void open_rendering(VkImageView color, VkImageView depth, VkExtent2D extent);

  const RendererDevice& device_;
  Batches& batches_;
  DrawRecorder recorder_;
  std::optional<RenderTarget> render_target_;
  std::vector<DrawCall> twin_draws_;
};

}  // namespace velmor::vulkan::renderer
