// Frames recorded on the two replay tapes: recording switched on and off, the tape twins of the
// surfaces a tape uses, the draws and transfers put on it, and the hand-over of a whole tape at
// the frame's end.
#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <string>
#include <utility>

#include "velmor-vulkan/src/device/device_switches.hpp"
#include "velmor-vulkan/src/renderer/hardware_log.hpp"
#include "velmor-vulkan/src/renderer/vulkan_renderer.hpp"

namespace velmor::vulkan::renderer {

// Both go together: without last_replay_serial_, replayed_screen_surface() answers nullopt, so no
// image of an earlier replay is shown once its tape is forgotten.
void VulkanRenderer::forget_ready_tape() {
  ready_tape_.reset();
  last_replay_serial_.reset();
}

// Empties both tapes, the one handed over included. The twins' images stay with their surfaces;
// only the flag that calls them current is cleared.
void VulkanRenderer::restart_tapes() {
  for (ReplayTape& tape : tapes_) tape.empty();
  forget_ready_tape();
  last_recorded_.reset();
  for (Surface& s : surfaces_) s.twin_current = false;
}

// Unlike restart_tapes(), this empties only the tape being recorded. The other one is no longer
// offered as ready, and finish_replay_tape_batch() empties it when its turn to record comes.
void VulkanRenderer::drop_current_recording() {
  renderings_->twin_draws().clear();
  draw_deltas_.reset();
  tapes_[current_tape_].empty();
  forget_ready_tape();
  last_recorded_.reset();
  for (Surface& s : surfaces_) s.twin_current = false;
}

// Recording needs a shared device; without one, a request to switch it on counts as off. A call
// that changes nothing returns early, so repeating it doesn't lose the tapes.
void VulkanRenderer::set_recording(bool on) {
  const bool recording = on && traits_.shared_device;
  if (recording == recording_tape_) return;
  // The flush comes before the flag changes, so draws still waiting go out under the old setting.
  // Hooks::replay_copy_slot() reads that same flag.
  if (batches_->recording()) flush_draws(FlushSite::SetRecording);
  recording_tape_ = recording;
  renderings_->twin_draws().clear();
  draw_deltas_.reset();
  restart_tapes();
  if (recording) {
    hardware_log().debug("the GPU records frames for replay");
  } else {
    hardware_log().debug("the GPU stops recording frames");
  }
}

// An empty list is stored as no deltas at all. A draw step with no deltas keeps neither vertices
// nor shading words.
void VulkanRenderer::set_draw_deltas(std::vector<gpu::interpolation::UniformDelta> deltas) {
  if (deltas.empty()) {
    draw_deltas_.reset();
  } else {
    draw_deltas_ = std::move(deltas);
  }
}

// Returns a copy of the deltas of the last recorded draw. On success last_recorded_ stays set, so
// capture_vertices() can still find the step; otherwise it is cleared and a following capture does
// nothing.
std::optional<std::vector<gpu::interpolation::UniformDelta>> VulkanRenderer::recorded_draw_items() {
  if (last_recorded_) {
    const auto [tape, index] = *last_recorded_;
    if (const DrawStep* step = draw_step_at(tapes_[tape], index); step && step->deltas) {
      return *step->deltas;
    }
  }
  last_recorded_.reset();
  return std::nullopt;
}

void VulkanRenderer::reset_replay_slot() {
  forget_ready_tape();
  last_recorded_.reset();
  tapes_[current_tape_].empty();
}

// Hands the recorded tape over and switches to the other one. True means a tape is ready; false
// means recording is off or the tape can't be replayed. A tape that isn't handed over is emptied
// and recording goes on in the same slot.
gpu::RendererResult<bool> VulkanRenderer::finish_replay_tape_batch() {
  if (!recording_tape_ || !traits_.shared_device) return false;
  ReplayTape& current = tapes_[current_tape_];
  // Draws recorded in the open batch still have upload bytes to be copied into the replay buffer,
  // so the batch is submitted before the tape is offered.
  if (batches_->recording() && current.copy.copy_pending) {
    if (HardwareStatus submitted = batches_->submit_batch(); !submitted) {
      reset_replay_slot();
      return std::unexpected(std::move(submitted.error()));
    }
  }
  if (!current.replayable()) {
    reset_replay_slot();
    return false;
  }
  ready_tape_ = current_tape_;
  // Flips between 0 and 1, the two tapes.
  current_tape_ ^= 1;
  ReplayTape& next = tapes_[current_tape_];
  // Its buffer and tape twins may still be read by batches in flight.
  if (const std::optional<std::uint64_t> serial = next.copy.copied_serial) {
    bool submitted = true;
    // When the serial is that of the batch still open, the batch must be submitted first, as a
    // wait can't end for work never sent. If the submit fails, the wait is skipped.
    if (*serial == batches_->batch_serial()) submitted = batches_->submit_batch().has_value();
    if (submitted) (void)batches_->wait_for_serial(*serial);
  }
  next.empty();
  hardware_log().debug("replay tape {} ready with {} draws", *ready_tape_,
                       tapes_[*ready_tape_].draw_count());
  return true;
}

// Null when no frame is being recorded and also during a replay, so that a replay's own uploads
// don't end up on the tape.
ReplayCopySlot* VulkanRenderer::Hooks::replay_copy_slot() {
  VulkanRenderer& r = renderer_;
  if (!r.recording_tape_ || r.replaying_) return nullptr;
  return &r.tapes_[r.current_tape_].copy;
}

// Puts a surface on the current tape once; later calls return at the first check. The twin is made
// before the step is added, so a failure leaves the tape without a step for it.
HardwareStatus VulkanRenderer::ensure_replay_twin(std::size_t index) {
  const std::size_t t = current_tape_;
  if (tapes_[t].holds(index)) return {};
  VELMOR_TRY_STATUS(start_tape_twin(index, t));
  Surface& s = surfaces_[index];
  std::optional<VkClearValue> clear;
  // The clear still describes the whole surface only if nothing has changed since. A clear noted
  // at count 5 is used while the count is 5 and ignored at 6. The step then carries the color or
  // depth value in place of a copied image.
  if (device::twin_clear() && s.last_clear && s.last_clear->change_count == s.change_count) {
    clear = s.last_clear->value;
  }
  ReplayTape& tape = tapes_[t];
  tape.steps.emplace_back(TwinStartStep{.surface = index, .clear = clear});
  tape.mark(index);
  tape.count_target_use(index);
  return {};
}

// Saves what the surface holds at the start of its use on tape t. A surface just cleared needs no
// copy, only the twin that the replay draws into.
HardwareStatus VulkanRenderer::start_tape_twin(std::size_t index, std::size_t t) {
  Surface& s = surfaces_.at(index);
  const bool cleared =
      device::twin_clear() && s.last_clear && s.last_clear->change_count == s.change_count;
  if (s.twin && cleared) return {};
  VELMOR_TRY_STATUS(batches_->begin_batch());
  // Draws still waiting have to be recorded ahead of the copy, or the copy would miss them.
  flush_draws(FlushSite::ReplayTwin);
  const ImageShape shape = surface_shape(s, s.twin_scale);
  if (!s.twin) {
    VELMOR_TRY(s.twin, create_image(device_, *batches_, shape));
  }
  if (cleared) return {};
  // Each tape has its own saved image, so recording on one doesn't overwrite the start contents
  // that the other, ready for replay, still needs.
  if (!s.tape_twins[t]) {
    VELMOR_TRY(s.tape_twins[t], create_image(device_, *batches_, shape));
  }
  set_timing_category(TimingCategory::Twin);
  // The copy sits between two barriers: this one, emitted at once, orders it after earlier work,
  // and the one requested below covers later use of the images.
  batches_->request_barrier();
  batches_->emit_barrier();
  (void)record_twin_copy(s, s.tape_twins[t]->image);
  batches_->request_barrier();
  texture_barrier_pending_ = true;
  return {};
}

// Turns offsets within this batch's upload into offsets within the replay buffer. With a base of
// 4,096, fragment uniforms at 256 are found at 4,352.
void VulkanRenderer::record_draw_step(
    DrawCall call, std::optional<std::vector<gpu::interpolation::UniformDelta>> pairing,
    const RecordedUploads& uploads) {
  ReplayTape& tape = tapes_[current_tape_];
  // This batch's upload bytes land in the replay buffer from the base offset on.
  const std::uint64_t base = tape.copy.base_offset;
  call.fragment_uniforms += base;
  if (uploads.luts) call.luts += base;
  // Draws shaded on the GPU read their inputs through the shading ranges, so those move and the
  // vertex and index offsets become 0. Draws shaded on the CPU are the other way round.
  if (call.vertex_source == VERTEX_SOURCE_GPU) {
    for (UploadRange& range : call.shading) range.offset += base;
    call.vertex_offset = 0;
    call.index_offset = 0;
  } else {
    call.vertex_offset += base;
    call.index_offset += base;
  }
  // Tells finish_replay_tape_batch() to submit the open batch before handing the tape over.
  tape.copy.copy_pending = true;
  if (uploads.color_written) tape.count_target_use(call.color_surface);
  if (uploads.depth_written) tape.count_target_use(call.depth_surface);
  DrawStep step;
  step.call = call;
  step.deltas = std::move(pairing);
  const bool host = call.vertex_source != VERTEX_SOURCE_GPU;
  if (step.deltas) {
    if (host) {
      step.vertices = host_vertices_;
    } else {
      step.shading_words.assign(shading_.shading.last.begin(), shading_.shading.last.end());
    }
  }
  // Worked out before the step is moved away. Only a draw shaded on the CPU that has deltas
  // becomes last_recorded_, since only such a step keeps vertices to pair with a capture.
  const bool copied = host && step.deltas;
  tape.steps.emplace_back(std::move(step));
  if (copied) last_recorded_ = std::pair{current_tape_, tape.steps.size() - 1};
}

// Taking last_recorded_ out allows one capture for each recorded draw. The factors 2 / width and 2
// / height map the screen to a range 2 wide, so 640 pixels give 0.003125 a pixel. A capture whose
// vertex count differs from the step's is dropped, because the two lists are matched by position.
void VulkanRenderer::capture_vertices(std::span<const gpu::Screen> vertices, float width,
                                      float height, const gpu::DepthMap& depth) {
  const std::optional<std::pair<std::size_t, std::size_t>> at = std::exchange(last_recorded_, {});
  if (!at) return;
  replay_vertices_.clear();
  convert_screen_vertices(vertices, 2.0F / width, 2.0F / height, depth, replay_vertices_);
  DrawStep* step = draw_step_at(tapes_[at->first], at->second);
  if (step == nullptr || step->vertices.empty() ||
      step->vertices.size() != replay_vertices_.size()) {
    return;
  }
  step->captured = replay_vertices_;
}

// True means the transfer belongs on the tape and its twins are ready. A transfer between two
// surfaces the tape doesn't use is left off.
bool VulkanRenderer::prepare_transfer_twins(std::size_t source, std::size_t destination) {
  ReplayTape& tape = tapes_[current_tape_];
  if (tape.given_up() || !(tape.holds(source) || tape.holds(destination))) return false;
  // Read before the destination is put on the tape, which would change the answer if both were the
  // same surface.
  const bool source_taped = tape.holds(source);
  HardwareStatus prepared = ensure_replay_twin(destination);
  if (prepared) {
    const Surface& s = surfaces_[source];
    // A source off the tape would be read at its own scale. If the destination's twin has scale 2
    // and such a source has scale 1, the source needs a twin as well.
    if (surfaces_[destination].twin_scale != (source_taped ? s.twin_scale : s.scale)) {
      prepared = ensure_replay_twin(source);
    }
  }
  if (!prepared) {
    hardware_log().error("the GPU could not prepare replay transfer target, {}", prepared.error());
    tape.give_up();
    return false;
  }
  return true;
}

gpu::RendererResult<std::optional<gpu::ScreenSurface>> VulkanRenderer::replayed_screen_surface(
    const gpu::FramebufferDesc& framebuffer) {
  if (!traits_.shared_device || !last_replay_serial_) return std::nullopt;
  const std::optional<std::size_t> found = screen_surface_index(framebuffer);
  if (!found) return std::nullopt;
  const Surface& s = surfaces_[*found];
  // An image with another serial comes from an earlier replay and would show an old frame.
  if (!s.twin_screen_image || s.twin_screen_image->serial != *last_replay_serial_) {
    return std::nullopt;
  }
  return shown_rectangles(s, framebuffer, *s.twin_screen_image, s.twin_scale);
}

}  // namespace velmor::vulkan::renderer
