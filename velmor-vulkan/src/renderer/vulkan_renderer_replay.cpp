// A ready tape replayed into the surfaces' twins at an interpolation position: twins started
// from the tape's copies, fills, texture copies and transfers done again between the twins,
// and the draws drawn with their paired uniforms or vertices moved towards the recorded frame.
#include <vulkan/vulkan_core.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor-vulkan/src/renderer/vulkan_renderer.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Past this much of the upload buffer a replayed draw starts a new batch.
constexpr std::uint64_t REPLAY_BATCH_ROOM = 0x2000000;
constexpr VkImageAspectFlags REPLAY_DEPTH_ASPECTS =
    VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;

// t limited to [0, 1]; what is not a number counts as 0.
float replay_position(double t) {
  // The negated comparison also catches NaN, for which every comparison is false. So -0.5 and NaN
  // give 0, 0.25 stays 0.25, and 1.7 gives 1.
  if (!(t > 0.0)) return 0.0F;
  return static_cast<float>(std::min(t, 1.0));
}

}  // namespace

gpu::RendererResult<bool> VulkanRenderer::replay_interpolated_frame(double t) {
  // False means that nothing was replayed, which is not an error.
  if (!recording_tape_ || !traits_.shared_device || !ready_tape_) return false;
  const std::size_t index = *ready_tape_;
  ReplayTape& tape = tapes_[index];
  if (!tape.replayable()) return false;
  // Sends off what is already recorded, so the replay begins with a batch of its own and runs
  // after that work.
  if (batches_->recording()) VELMOR_TRY_STATUS(batches_->submit_batch());

  replaying_ = true;
  // Put back unchanged whatever happens.
  std::vector<DrawRecord> steps = std::move(tape.steps);
  const float position = replay_position(t);
  // The lambda holds the early returns of the TRY macros, so a failed step still reaches the lines
  // below that give the tape its steps back and clear replaying_.
  HardwareStatus replayed = [&]() -> HardwareStatus {
    // A twin counts as current only once a start step of this replay has set it up; fills and
    // transfers leave out twins that are not.
    for (Surface& s : surfaces_) s.twin_current = false;
    VELMOR_TRY_STATUS(batches_->begin_batch());
    VELMOR_TRY_STATUS(replay_steps(tape, index, steps, position));
    // Read after the walk, because a long replay can move on to further batches. The last batch's
    // serial covers the earlier ones too.
    const std::uint64_t serial = batches_->batch_serial();
    count_tape_uses(steps, serial);
    tape.copy.copied_serial = serial;
    last_replay_serial_ = serial;
    return batches_->submit_batch();
  }();
  tape.steps = std::move(steps);
  replaying_ = false;
  if (!replayed) return std::unexpected(std::move(replayed.error()));
  return true;
}

HardwareStatus VulkanRenderer::replay_steps(ReplayTape& tape, std::size_t tape_index,
                                            std::vector<DrawRecord>& steps, float t) {
  const VkBuffer replay_buffer = tape.copy.replay_buffer->buffer;
  std::optional<RenderTarget> open;
  // Does nothing when no rendering is open, so any step may call it. The barrier is only requested
  // here, and emit_barrier records it once the rendering has ended.
  const auto end_pass = [&] {
    if (!open) return;
    device_.v13.vkCmdEndRendering(batches_->command_buffer());
    batches_->request_barrier();
    open.reset();
  };
  // An error leaves no rendering open in the batch.
  const HardwareStatus walked = [&]() -> HardwareStatus {
    for (const DrawRecord& record : steps) {
      const auto* draw = std::get_if<DrawStep>(&record);
      if (draw == nullptr) {
        // Clears and copies can't be recorded inside a rendering, so it ends before any step that
        // is not a draw.
        end_pass();
        batches_->emit_barrier();
        if (const auto* start = std::get_if<TwinStartStep>(&record)) {
          VELMOR_TRY_STATUS(replay_twin_start(*start, tape_index));
        } else if (const auto* fill = std::get_if<FillStep>(&record)) {
          VELMOR_TRY_STATUS(replay_fill(*fill));
        } else if (const auto* copy = std::get_if<TextureCopyStep>(&record)) {
          VELMOR_TRY_STATUS(replay_texture_copy(*copy));
        } else {
          // TransferStep is the one alternative left. A new kind of step without a branch of its
          // own would make std::get throw here.
          VELMOR_TRY_STATUS(replay_transfer(std::get<TransferStep>(record)));
        }
        continue;
      }
      if (upload_used_ > REPLAY_BATCH_ROOM) {
        // A rendering can't run on from one batch into the next. With it closed, the draw below
        // opens its targets again in the new batch.
        end_pass();
        VELMOR_TRY_STATUS(batches_->submit_batch());
        VELMOR_TRY_STATUS(batches_->begin_batch());
      }
      const RenderTarget target = render_target_of(draw->call);
      const bool twins =
          target.color_surface < surfaces_.size() && surfaces_[target.color_surface].twin &&
          (!target.has_depth ||
           (target.depth_surface < surfaces_.size() && surfaces_[target.depth_surface].twin));
      // A draw is left out when its colour surface, or the depth surface it uses, has no twin to
      // draw into.
      if (!twins) continue;
      // An earlier step wrote a picture that this draw may sample, and the barrier for it has to
      // be recorded outside the rendering.
      if (texture_barrier_pending_) {
        end_pass();
        batches_->emit_barrier();
        texture_barrier_pending_ = false;
      }
      // Draws in a row with the same targets share one rendering: targets A, A, B open two.
      if (!open || !open->same_targets(target)) {
        end_pass();
        batches_->emit_barrier();
        if (!renderings_->open_twin_rendering(surfaces_, target)) continue;
        open = target;
      }
      set_timing_category(TimingCategory::Draw);
      // The flag beside the call tells where its moved data lies: true for the upload buffer
      // written just now, false for the tape's own buffer, read as recorded.
      VELMOR_TRY(const auto replayed, replayed_call(*draw, t));
      record_draw(replayed.first, replay_buffer,
                  replayed.second ? batches_->upload().buffer : replay_buffer);
    }
    return {};
  }();
  // Reached after an error too, and it also closes the rendering of the last draw.
  end_pass();
  batches_->emit_barrier();
  return walked;
}

// Replayed draws use the view handles stored in the tape, so the textures behind them are found by
// view here and their last use is raised to the replay's serial.
void VulkanRenderer::count_tape_uses(const std::vector<DrawRecord>& steps, std::uint64_t serial) {
  std::vector<std::uint64_t> views;
  for (const DrawRecord& record : steps) {
    if (const auto* draw = std::get_if<DrawStep>(&record)) {
      views.insert(views.end(), draw->call.views.begin(), draw->call.views.end());
    }
  }
  if (views.empty()) return;
  // The binary search needs sorted handles; repeated ones do no harm.
  std::ranges::sort(views);
  const auto used = [&](std::uint64_t& last_used, VkImageView view) {
    if (std::ranges::binary_search(views, handle_bits(view))) {
      // The maximum keeps a later use from being lowered: 41 stays 41 when the serial is 40.
      last_used = std::max(last_used, serial);
    }
  };
  for (auto& [key, texture] : uploaded_) used(texture.last_used, texture.image.view);
  for (SurfaceTextures* cache : {&surface_textures_, &twin_textures_}) {
    for (auto& [key, texture] : *cache) used(texture.last_used, texture.image.view);
  }
  pictures_.count_uses(views, serial);
}

// Sets up a twin for the steps that follow. A recorded clear goes before the tape's copy. With
// neither, the twin keeps its contents and still becomes current.
HardwareStatus VulkanRenderer::replay_twin_start(const TwinStartStep& step, std::size_t tape) {
  if (step.surface >= surfaces_.size()) return {};
  Surface& s = surfaces_[step.surface];
  if (!s.twin) return {};
  set_timing_category(TimingCategory::Twin);
  if (step.clear) {
    record_image_clear(s.twin->image, s.is_depth(), *step.clear);
  } else if (s.tape_twins[tape]) {
    const VkImageAspectFlags aspects =
        s.is_depth() ? REPLAY_DEPTH_ASPECTS : VkImageAspectFlags{VK_IMAGE_ASPECT_COLOR_BIT};
    VkImageCopy region{};
    region.srcSubresource = {aspects, 0, 0, 1};
    region.dstSubresource = {aspects, 0, 0, 1};
    // Surface sizes are unscaled, so 240 by 400 at a twin scale of 2 copies 480 by 800. The tape's
    // copy has to be at the same scale.
    region.extent = {s.width * s.twin_scale, s.height * s.twin_scale, 1};
    device_.v10.vkCmdCopyImage(batches_->command_buffer(), s.tape_twins[tape]->image,
                               VK_IMAGE_LAYOUT_GENERAL, s.twin->image, VK_IMAGE_LAYOUT_GENERAL, 1,
                               &region);
  }
  batches_->request_barrier();
  texture_barrier_pending_ = true;
  // From here on, fills and transfers of this replay may write to the twin or read it.
  s.twin_current = true;
  ++s.twin_generation;
  return {};
}

HardwareStatus VulkanRenderer::replay_fill(const FillStep& step) {
  if (step.surface >= surfaces_.size()) return {};
  Surface& s = surfaces_[step.surface];
  // The rows run from first up to, but not including, end. An empty range, or one past the
  // surface's height, is skipped whole and not cut to fit.
  if (!s.twin_current || !s.twin || step.first >= step.end || step.end > s.height) return {};
  std::array<std::uint8_t, 4> pattern{};
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // The lowest byte comes first: 0x11223344 becomes 44 33 22 11, and a pattern of 2 bytes uses
    // 44 33.
    pattern[i] = static_cast<std::uint8_t>(step.pattern >> (8 * i));
  }
  const std::size_t bytes = std::min<std::size_t>(step.pattern_bytes, pattern.size());
  set_timing_category(TimingCategory::Clear);
  // The rows are passed unscaled, with the twin's scale beside them.
  clear_surface_rows(step.surface, s.twin->view, step.first, step.end,
                     std::span<const std::uint8_t>(pattern.data(), bytes), s.twin_scale);
  batches_->request_barrier();
  texture_barrier_pending_ = true;
  ++s.twin_generation;
  return {};
}

HardwareStatus VulkanRenderer::replay_transfer(const TransferStep& step) {
  if (step.source >= surfaces_.size() || step.destination >= surfaces_.size()) return {};
  {
    const Surface& d = surfaces_[step.destination];
    // Only ever into a twin the replay started: never into a surface's own picture.
    if (!d.twin || !d.twin_current) return {};
  }
  // The blit is tried only when the step was recorded as one; if it does not succeed, the shader
  // does the transfer.
  const bool blitted =
      step.blit && transfer_surfaces(step.source, step.destination, step.parameters, step.width,
                                     step.rows, step.destination_tiled, true);
  if (!blitted) {
    const Surface& s = surfaces_[step.source];
    const Surface& d = surfaces_[step.destination];
    // A source the replay has not started is read from its own picture instead of its twin.
    const bool from_twin = s.twin && s.twin_current;
    const std::uint32_t scale = d.twin_scale;
    // The shader converts between pictures of one scale only. A source at scale 1 and a twin at 2
    // end the step here, with the twin's generation unchanged.
    if ((from_twin ? s.twin_scale : s.scale) != scale) return {};
    // Offsets and size both grow with the scale: 240 by 320 at scale 3 becomes 720 by 960.
    VELMOR_TRY_STATUS(convert_with_shader(from_twin ? s.twin->view : s.image.view, d.twin->view,
                                          step.parameters.scaled(static_cast<std::int32_t>(scale)),
                                          step.width * scale, step.rows * scale));
  }
  ++surfaces_[step.destination].twin_generation;
  if (step.capture) VELMOR_TRY_STATUS(capture_surface(step.destination, 1));
  return {};
}

// Gives the call to draw at position t, with true when its offset points into the upload buffer. A
// draw that can't be paired with the earlier frame comes back as recorded, with false.
HardwareResult<std::pair<DrawCall, bool>> VulkanRenderer::replayed_call(const DrawStep& step,
                                                                        float t) {
  DrawCall call = step.call;
  if (call.vertex_source == VERTEX_SOURCE_GPU) {
    if (!step.deltas || step.shading_words.empty()) return std::pair{call, false};
    // The words are moved in a scratch copy, which leaves the tape fit to be replayed at another
    // position.
    std::vector<std::uint32_t>& words = shading_.shading.next;
    words.assign(step.shading_words.begin(), step.shading_words.end());
    move_uniform_words(words, *step.deltas, t);
    VELMOR_TRY(const std::uint64_t offset,
               upload_fragment_uniforms(batches_->upload(), upload_used_, shading_.shading,
                                        call.shading[SHADING_BLOCK].size,
                                        std::max(traits_.uniform_align, traits_.storage_align)));
    // The offset was aligned to the larger of the uniform and storage alignments. Both are powers
    // of two, so it suits either kind of binding.
    call.shading[SHADING_BLOCK].offset = offset;
    return std::pair{call, true};
  }
  const std::size_t count = step.vertices.size();
  // Vertices are paired by index, so the two lists must be equally long.
  if (count == 0 || step.captured.size() != count) return std::pair{call, false};
  replay_vertices_.clear();
  lerp_host_vertices(step.captured, step.vertices, 0, count, t, replay_vertices_);
  VELMOR_TRY(const std::uint64_t offset, reserve_upload(HOST_VERTEX_BYTES * count, 16));
  std::memcpy(batches_->upload().mapped + offset, replay_vertices_.data(),
              HOST_VERTEX_BYTES * count);
  call.vertex_offset = offset;
  return std::pair{call, true};
}

}  // namespace velmor::vulkan::renderer
