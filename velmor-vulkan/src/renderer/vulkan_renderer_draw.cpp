// The draw of CPU-shaded triangles or of vertices the GPU shades: its targets found or loaded,
// its fragment state, lookup tables and vertices uploaded, its pipeline and fixed-function state
// chosen, the draw recorded and its rows marked drawn.
#include <vulkan/vulkan_core.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "velmor-base/src/perf_stats.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/draw_path.hpp"
#include "velmor-gpu/src/raster/draw_log.hpp"
#include "velmor-vulkan/src/device/device_switches.hpp"
#include "velmor-vulkan/src/renderer/draw_diagnostics.hpp"
#include "velmor-vulkan/src/renderer/draw_state.hpp"
#include "velmor-vulkan/src/renderer/fragment_uniforms.hpp"
#include "velmor-vulkan/src/renderer/hardware_log.hpp"
#include "velmor-vulkan/src/renderer/vulkan_renderer.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Past this much of the upload buffer a draw starts a new batch, so its uploads fit.
constexpr std::uint64_t BATCH_ROOM = 0x2000000;
// Loading one target can invalidate the other when their bytes overlap; past this many rounds
// the draw goes to the CPU rather than loop.
constexpr int TARGET_ROUNDS = 8;
// Colour targets up to this size are bloom buffers: a plain draw into one draws its picture in
// between only while its own twin is current.
constexpr std::uint32_t SMALL_TWIN_WIDTH = 128;
// Both limits are inclusive and compare unscaled sizes: 128 by 256 is small, 129 by 256 is not.
constexpr std::uint32_t SMALL_TWIN_HEIGHT = 256;

// Register 0x40's culling: 0 none, 1 front faces, 2 and 3 back faces.
std::uint32_t vulkan_cull_mode(std::uint32_t mode) {
  // Higher bits are ignored, so a mode of 5 culls like 1.
  switch (mode & 3) {
    case 0:
      return VK_CULL_MODE_NONE;
    case 1:
      return VK_CULL_MODE_FRONT_BIT;
    default:
      return VK_CULL_MODE_BACK_BIT;
  }
}

// Gathers what the draw log tells kinds of draws apart by. A unit without a texture keeps its
// place, with enabled false.
DrawKind draw_kind_of(const gpu::RendererRequest& request) {
  DrawKind kind{.regs = request.regs,
                .lighting = request.lit,
                .fog = request.fog,
                .proctex = request.proctex,
                .width = request.width,
                .height = request.height};
  for (std::size_t i = 0; i < 3; ++i) {
    const gpu::raster::SampledTexture& t = request.textures[i];
    kind.units[i] = DrawKindUnit{.enabled = t.present,
                                 .width = t.width,
                                 .height = t.height,
                                 .mag_linear = t.linear,
                                 .min_linear = t.min_linear};
  }
  return kind;
}

}  // namespace

// Returns the greatest height among the tiled depth surfaces with this address, width and bytes a
// pixel, or the given height if none is taller. With a 240 by 400 surface held, a 240 by 320 draw
// gets 400. Surfaces whose format is a colour one are passed over.
std::uint32_t VulkanRenderer::tallest_depth_height(std::uint32_t address, std::uint32_t bytes,
                                                   std::uint32_t width,
                                                   std::uint32_t height) const {
  for (const Surface& s : surfaces_) {
    const auto* depth = std::get_if<gpu::DepthFormat>(&s.format);
    if (depth != nullptr && depth->raw == bytes && s.address == address && s.width == width &&
        s.tiled) {
      height = std::max(height, s.height);
    }
  }
  return height;
}

// The colour counterpart of tallest_depth_height; the format has to match exactly, since another
// format at the same address is a different picture of those bytes.
std::uint32_t VulkanRenderer::tallest_color_height(std::uint32_t address, gpu::ColorFormat format,
                                                   std::uint32_t width,
                                                   std::uint32_t height) const {
  for (const Surface& s : surfaces_) {
    const auto* color = std::get_if<gpu::ColorFormat>(&s.format);
    if (color != nullptr && *color == format && s.address == address && s.width == width &&
        s.tiled) {
      height = std::max(height, s.height);
    }
  }
  return height;
}

// The order matters: exits that need no GPU work come first, then the targets, the twins, the
// textures and uploads, the pipeline, and at last the barriers, row marks and recorded calls. An
// error returned up to the pipeline step leaves the target's rows unmarked by this draw. Success
// can also mean that nothing was drawn, as with an empty scissor.
base::Status<std::string> VulkanRenderer::draw(const gpu::MemoryContext& memory,
                                               const gpu::RendererRequest& request) {
  const auto mode = static_cast<DrawMode>(draw_mode_ & 3);
  // A capture draws nothing: its vertices go to the last draw recorded with a pairing.
  if (mode == DrawMode::CaptureVertices) {
    // Geometry the GPU shades has no vertices on the CPU, so such a request captures nothing.
    if (const auto* shaded = std::get_if<gpu::ShadedTriangles>(&request.geometry)) {
      capture_vertices(shaded->vertices, static_cast<float>(request.width),
                       static_cast<float>(request.height), request.depth_map);
    }
    return {};
  }
  // Every draw takes the pairing, drawn or not.
  std::optional<std::vector<gpu::interpolation::UniformDelta>> pairing =
      std::exchange(draw_deltas_, std::nullopt);
  // Cleared before the early returns below, so that vertices captured after a draw that recorded
  // nothing do not go to an older one.
  last_recorded_.reset();
  // An in-between draw needs interpolation on.
  if (mode == DrawMode::InBetween && !interpolating_) return {};
  // Takes in what the compiler threads have finished, so the pipeline lookup further down can find
  // it.
  pipelines_->drain_compile_results();
  // A geometry pair runs as one translated vertex shader over its invocations' slots; without
  // its translation it stays on the CPU.
  const auto* pair = std::get_if<gpu::GpuGeometryProgram>(&request.geometry);
  // Tested before any batch or surface is touched, so the caller can shade the same request on the
  // CPU.
  if (pair != nullptr && pair->program == nullptr) {
    return std::unexpected(std::string(gpu::GEOMETRY_SHADER_NOT_READY));
  }
  // Declared out here and not in the branch because gpu_shaded keeps pointing at it until the end
  // of the draw.
  gpu::GpuShadedVertices pair_vertices;
  if (pair != nullptr) {
    pair_vertices = gpu::GpuShadedVertices{.vertex_unit = pair->vertex_unit,
                                           .inputs = pair->inputs,
                                           .arrays = nullptr,
                                           .indices = pair->slots,
                                           .layout = pair->layout.outputs,
                                           .viewport = pair->viewport,
                                           .cull_mode = pair->cull_mode};
  }
  const auto* shaded = std::get_if<gpu::ShadedTriangles>(&request.geometry);
  // From here on, whatever the CPU has not shaded is reached through gpu_shaded, a geometry pair
  // included; the code relies on one of shaded and gpu_shaded being set.
  const auto* gpu_shaded =
      pair != nullptr ? &pair_vertices : std::get_if<gpu::GpuShadedVertices>(&request.geometry);
  const std::size_t vertex_count =
      shaded != nullptr ? shaded->triangles.size() : gpu_shaded->indices.size();
  // A span of fixed extent does not check the count it is given, and the registers are read by
  // constant index from here on, so a short list has to be caught first.
  if (request.regs.size() < REGISTER_WORDS) {
    return std::unexpected(std::string("a draw came without its registers"));
  }
  const std::span<const std::uint32_t, REGISTER_WORDS> regs(request.regs.data(), REGISTER_WORDS);

  // The scissor clipped to the target; nothing to draw ends here, before any batch.
  const std::uint32_t x0 = request.clip[0];
  const std::uint32_t y0 = request.clip[1];
  const std::uint32_t x1 = std::min(request.clip[2], request.width);
  const std::uint32_t y1 = std::min(request.clip[3], request.height);
  // Past this test y0 < y1 <= height and x0 < x1 <= width, so the unsigned subtractions for the
  // row window and the scissor cannot wrap.
  if (y0 >= y1 || x0 >= x1 || vertex_count == 0) return {};

  // Done before the draw's first upload: the offsets handed out below must belong to the batch
  // that the draw is recorded in.
  if (upload_used_ > BATCH_ROOM) VELMOR_TRY_STATUS(batches_->submit_batch());
  VELMOR_TRY_STATUS(batches_->begin_batch());

  // A taller colour surface of the same buffer keeps the draw's guest rows where they are:
  // host images hold rows bottom-up, so the draw moves up by the extra rows.
  const std::uint32_t h = request.height;
  const bool has_depth = request.depth_or_stencil;
  std::uint32_t tall =
      tallest_color_height(request.color_address, request.color_format, request.width, h);
  // Both targets are looked up with one height, so the taller one is used only if colour and depth
  // agree on it. If colour finds 400 and depth 320, the draw falls back to its own height for
  // both.
  if (has_depth &&
      tallest_depth_height(request.depth_address, request.depth_bytes, request.width, h) != tall) {
    tall = h;
  }
  // A draw 320 high into a surface 400 high gives 80, added below to the top of the viewport and
  // the scissor.
  const std::uint32_t extra = tall - h;

  // The scissor counted from the other end, as guest rows run against host rows: with h = 320, y0
  // = 20 and y1 = 100, rows 220 to 300.
  const RowWindow rows{h - y1, h - y0};
  const SurfaceKey color_key{request.color_address, request.width, tall, request.color_format,
                             true};
  const SurfaceKey depth_key{request.depth_address, request.width, tall,
                             gpu::DepthFormat{request.depth_bytes}, true};
  std::size_t color = 0;
  std::size_t depth = 0;
  // Both targets are looked up again in each round, since loading depth may have undone the colour
  // just found. The loop ends when both are valid at once; rounds 0 to 7 try, and round 8 gives
  // up.
  for (int round = 0;; ++round) {
    if (round == TARGET_ROUNDS) {
      return std::unexpected(
          std::string("the draw's colour and depth buffers keep replacing each other"));
    }
    VELMOR_TRY(color, surface_for(memory, color_key, rows));
    if (has_depth) {
      VELMOR_TRY(depth, surface_for(memory, depth_key, rows));
    }
    if (surfaces_[color].valid && (!has_depth || surfaces_[depth].valid)) break;
  }

  // Recorded on the tape: a paired draw, one into or from a surface the tape holds. Its twins
  // join the tape first.
  bool replay_twin = false;
  // A tape that has been given up takes no more draws, so no twins are prepared for it.
  if (interpolating_ && recording_tape_ && !tapes_[current_tape_].given_up()) {
    const ReplayTape& tape = tapes_[current_tape_];
    // Besides the pairing, a draw matters to the tape if it goes into a surface the tape holds or
    // reads such a surface's twin; leaving it out would make the replayed picture differ.
    const bool needed = pairing.has_value() || tape.holds(color) ||
                        (has_depth && tape.holds(depth)) || reads_tape_twin(request.textures);
    if (needed) {
      HardwareStatus prepared = ensure_replay_twin(color);
      if (prepared && has_depth) prepared = ensure_replay_twin(depth);
      if (prepared) {
        replay_twin = true;
      } else {
        hardware_log().error("the GPU could not prepare replay twin, {}", prepared.error());
        // A tape without a draw it needs cannot give a right picture, so the whole tape is
        // dropped. The draw itself goes on to the main picture.
        tapes_[current_tape_].give_up();
      }
    }
  }

  // Pictures in between: the twins brought up to date first. A plain draw draws into them only
  // while they are current; a small target (bloom buffers) only when its colour twin is.
  bool twin_draw = false;
  // The counterpart for when no tape is being recorded; as the two conditions exclude each other,
  // at most one of twin_draw and replay_twin gets set.
  if (interpolating_ && !recording_tape_) {
    const Surface& c = surfaces_[color];
    const bool small =
        !device::twin_bloom() && c.width <= SMALL_TWIN_WIDTH && c.height <= SMALL_TWIN_HEIGHT;
    // Paired modes always need the twins. A normal draw needs them if its colour twin is current
    // or, for targets that are not small, if its depth twin or a texture's twin is.
    const bool needed = mode != DrawMode::Normal || c.twin_current ||
                        (!small && ((has_depth && surfaces_[depth].twin_current) ||
                                    reads_current_twin(request.textures)));
    if (needed) {
      HardwareStatus refreshed = refresh_twin(color);
      if (refreshed && has_depth) refreshed = refresh_twin(depth);
      // After a failed refresh an in-between draw has nothing left to do, while the other modes
      // still owe the main picture and go on.
      if (!refreshed) {
        hardware_log().error("the GPU could not draw the pictures in between, {}",
                             refreshed.error());
        discard_recording(false);
        if (mode == DrawMode::InBetween) return {};
      }
      // A paired main draw brings the twins up to date but leaves drawing into them to its
      // in-between partner. interpolating_ is tested again because the failure path also comes
      // through here.
      twin_draw = mode != DrawMode::PairedMain && interpolating_;
    }
  }
  // An in-between draw goes to the twins alone, so the render target, the row marks and the main
  // recording below are all skipped for it.
  const bool main_draw = mode != DrawMode::InBetween;

  const DrawSwitches switches = DrawSwitches::from_environment();
  const DepthState depth_state_now =
      depth_state(regs,
                  {.has_depth = has_depth,
                   .depth_bytes = request.depth_bytes,
                   .depth_map = request.depth_map,
                   .gpu_shaded = gpu_shaded != nullptr,
                   .depth_range_unrestricted = traits_.depth_range_unrestricted},
                  switches);
  const ColourState colour = colour_state(regs, traits_.logic_op, switches);
  if (depth_log_switch()) {
    const bool placed = shaded != nullptr;
    const gpu::DepthMap& map = request.depth_map;
    if (const auto line =
            note_depth_class(depth_class(map.w_buffer, placed, map.scale, map.offset), map.scale,
                             map.offset, placed, diag_log().enabled(log::Level::Info))) {
      diag_log().info("{}", *line);
    }
  }

  // Returns two sets of views and samplers, one for the main picture and one for the twins; the
  // two calls built at the end take one each.
  VELMOR_TRY(const UnitBindings units,
             bind_textures(request.textures, color, (regs[0x11D] & 0x1FFFFF) * 8,
                           {.mode = mode, .twin_draw = twin_draw, .replay_twin = replay_twin}));
  if (gpu::raster::draw_log()) {
    if (const auto line =
            note_draw_kind(draw_kind_of(request), diag_log().enabled(log::Level::Info))) {
      diag_log().info("{}", *line);
    }
  }
  // A draw whose first texture lies at a listed address is left out.
  if (const auto& skipped = skip_tex_list();
      !skipped.empty() && request.textures[0].present && skips_texture(skipped, regs[0x85])) {
    // Reported as success, so the caller does not take the draw for one to be done elsewhere.
    return {};
  }

  // An offset into the upload buffer, left at 0 when lighting, fog and proctex are all off.
  std::uint64_t luts = 0;
  if (request.lit || request.fog || request.proctex) {
    VELMOR_TRY(luts, upload_luts(batches_->upload(), upload_used_, lut_uploads_,
                                 {.lighting = request.lighting_luts,
                                  .proctex = request.proctex_luts,
                                  .fog = request.fog_lut},
                                 traits_.storage_align));
  }

  // Filled only for triangles shaded on the CPU, as staged is only for vertices the GPU shades;
  // the one not used stays at its defaults and still goes into the call.
  HostVertexOffsets vertices;
  std::array<UploadRange, 4> staged{};
  ProgramChoice program;
  if (shaded != nullptr) {
    VELMOR_TRY(vertices, upload_host_vertices(
                             shaded->vertices, shaded->triangles, static_cast<float>(request.width),
                             static_cast<float>(request.height), request.depth_map));
  } else if (pair != nullptr) {
    // The translated shader was found present near the top, so the stage follows from its key and
    // program_for_draw is not asked.
    program.stage = VertexStage::translated(pair->program->key);
    VELMOR_TRY(staged, stage_shading(memory, *gpu_shaded, request.depth_map.scale,
                                     request.depth_map.offset, pair->geometry_unit));
  } else {
    program = program_for_draw(*gpu_shaded);
    VELMOR_TRY(staged, stage_shading(memory, *gpu_shaded, request.depth_map.scale,
                                     request.depth_map.offset));
  }

  // Written to next, while the pipeline key below reads last; building and uploading the uniforms
  // therefore have to come before the key.
  build_fragment_uniforms(regs,
                          {.bound_units = units.mask,
                           .direct_units = units.direct,
                           .depth_mode = depth_state_now.depth_mode,
                           .depth_map = request.depth_map,
                           .lighting = request.lighting_words},
                          fragment_uniforms_.next);
  VELMOR_TRY(const std::uint64_t uniforms,
             upload_fragment_uniforms(batches_->upload(), upload_used_, fragment_uniforms_,
                                      FRAGMENT_UNIFORM_BYTES, traits_.uniform_align));

  // State that the device can set while recording is kept out of the key, so that draws differing
  // only in it share one pipeline. It travels in the DrawCall instead.
  PipelineKey key;
  if (colour.blend_enable && !traits_.dynamic_blend) key.blend = colour.blend_word;
  if (!traits_.dynamic_logic_op && colour.logic_op != NO_LOGIC_OP) key.logic_op = colour.logic_op;
  // With dynamic blending the key has all four channels on, whatever the draw masks; the real mask
  // reaches the call as color_mask.
  key.write_mask = traits_.dynamic_blend ? 0xF : colour.color_mask;
  key.depth = has_depth;
  key.vertex = shaded != nullptr ? VertexStage::placed() : program.stage;
  // Lit pipelines take the lighting inputs as constants, or read them at run time when the
  // inputs are 0.
  const bool lit = request.lit && !switches.no_lighting;
  const std::uint64_t lut_inputs = lit && !switches.dynamic_lighting ? request.lighting_inputs : 0;
  key.fragment =
      fragment_key_words(regs, fragment_uniforms_.last, lit, depth_state_now.in_shader, lut_inputs);
  // The last step that can return an error. No row has been marked drawn and no call recorded yet,
  // so the caller can still draw the request another way.
  VELMOR_TRY(const VkPipeline pipeline,
             pair != nullptr ? geometry_pipeline_for(key) : pipeline_for(key, program.pending));
  if (lit && lut_inputs == 0 && !traits_.generic_shaders) {
    base::add_perf_count(base::PerfCount::LightingPipelineDraws);
  }
  if (timing_) {
    if (timing_->per_draw()) {
      timing_->set_draw_key(draw_time_key({.lit = lit,
                                           .depth_in_shader = depth_state_now.in_shader,
                                           .units = units.mask,
                                           .proctex = (regs[0x80] >> 10 & 1) != 0,
                                           .alpha_test = (regs[0x104] & 1) != 0,
                                           .blend = colour.blend_enable,
                                           .width = surfaces_[color].width,
                                           .height = surfaces_[color].height}));
    }
    set_timing_category(TimingCategory::Draw);
  }

  // Draws held back are flushed first, so that they land before the barrier and this draw after
  // it.
  if (texture_barrier_pending_) {
    flush_draws(FlushSite::TextureBarrier);
    batches_->emit_barrier();
    texture_barrier_pending_ = false;
  }
  const RenderTarget target{.color_surface = color, .has_depth = has_depth, .depth_surface = depth};
  // Rendering goes on while the targets stay the same; a change ends the held draws and puts a
  // barrier between the old targets' writes and the new ones' use.
  if (main_draw && (!render_target() || !render_target()->same_targets(target))) {
    flush_draws(FlushSite::DrawTargets);
    batches_->emit_barrier();
    begin_rendering(color, has_depth, depth);
  }
  // With all channels masked off the colour buffer does not change, so its rows stay clean and
  // surfaces over the same bytes stay valid.
  if (main_draw && colour.color_mask != 0) {
    Surface& c = surfaces_[color];
    c.mark_rows_dirty(rows.first, rows.end);
    c.track_drawn_rows(memory.memory);
    invalidate_overlapping_surfaces(color, rows.first, rows.end, has_depth, depth);
  }
  // The same for depth and stencil, but only if the draw's state can write them; a draw that
  // merely tests depth must not mark the rows.
  if (main_draw && has_depth && depth_state_now.writes_buffer()) {
    Surface& d = surfaces_[depth];
    d.mark_rows_dirty(rows.first, rows.end);
    invalidate_overlapping_surfaces(depth, rows.first, rows.end, true, color);
    d.track_depth_rows(memory.memory);
    d.track_drawn_rows(memory.memory);
  }

  if (twin_draw) {
    // Counts changes to the twin's contents, so a draw that leaves a plane unwritten does not
    // raise that plane's number.
    if (colour.color_mask != 0) ++surfaces_[color].twin_generation;
    if (has_depth && depth_state_now.writes_buffer()) ++surfaces_[depth].twin_generation;
  }

  DrawCall call;
  call.has_depth = has_depth ? 1 : 0;
  call.depth_surface = depth;
  call.vertex_source = shaded != nullptr ? VERTEX_SOURCE_HOST : VERTEX_SOURCE_GPU;
  call.shading = staged;
  call.blend_enable = colour.blend_enable ? 1 : 0;
  call.blend_word = colour.blend_word;
  call.color_surface = color;
  call.pipeline = handle_bits(pipeline);
  // Viewport and scissor in host pixels of an image at `scale`.
  const auto place = [&](DrawCall& into, std::uint32_t scale) {
    // Applied once for each picture, as the twin may have another scale. With extra = 80, a 240 by
    // 320 draw at scale 2 gets a viewport at y = 160, 480 wide and 640 high.
    const auto s = static_cast<float>(scale);
    into.viewport = {0,
                     static_cast<float>(extra) * s,
                     static_cast<float>(request.width) * s,
                     static_cast<float>(h) * s,
                     depth_state_now.min_depth,
                     depth_state_now.max_depth};
    // Vertices shaded on the CPU were placed against the whole target on upload; those the GPU
    // shades still need the guest's own viewport, moved up by the same extra rows.
    if (gpu_shaded != nullptr) {
      const gpu::Viewport& v = gpu_shaded->viewport;
      into.viewport.x = v.x * s;
      into.viewport.y = (static_cast<float>(extra) + v.y) * s;
      into.viewport.width = v.width * s;
      into.viewport.height = v.height * s;
    }
    // With y0 = 20, y1 = 100, extra = 80 and scale 2, the scissor starts at row 200 and is 160
    // high.
    into.scissor = {x0 * scale, (y0 + extra) * scale, (x1 - x0) * scale, (y1 - y0) * scale};
  };
  place(call, surfaces_[color].scale);
  call.stencil_test = regs[0x105];
  call.stencil_op = regs[0x106];
  // One byte a channel, lowest first: 0xFF000080 gives 128 / 255, about 0.502, then 0, 0 and 1.
  for (std::size_t i = 0; i < 4; ++i) {
    call.blend_constant[i] = static_cast<float>((regs[0x103] >> (8 * i)) & 0xFF) / 255.0F;
  }
  call.views = units.views;
  call.samplers = units.samplers;
  call.fragment_uniforms = uniforms;
  call.luts = luts;
  call.vertex_offset = vertices.vertices;
  call.index_offset = vertices.indices;
  // 0 is VK_CULL_MODE_NONE: triangles from the CPU are not culled again.
  call.cull_mode = gpu_shaded != nullptr ? vulkan_cull_mode(gpu_shaded->cull_mode) : 0;
  call.depth_compare = depth_state_now.compare;
  call.color_mask = colour.color_mask;
  call.count = static_cast<std::uint32_t>(vertex_count);
  call.depth_test = depth_state_now.depth_test ? 1 : 0;
  call.depth_write = depth_state_now.depth_write ? 1 : 0;
  call.stencil_test_on = depth_state_now.stencil_on ? 1 : 0;
  call.depth_buffer_writable = depth_state_now.buffer_writable ? 1 : 0;
  call.logic_op = colour.logic_op;
  const VkBuffer upload = batches_->upload().buffer;
  if (main_draw) record_draw(call, upload, upload);
  // The twin's call differs from the main one in its textures, viewport and scissor alone;
  // uploads, pipeline and fixed-function state are shared.
  if (twin_draw || replay_twin) {
    DrawCall twin = call;
    twin.views = units.twin_views;
    twin.samplers = units.twin_samplers;
    place(twin, surfaces_[color].twin_scale);
    if (twin_draw) twin_draws().push_back(twin);
    if (replay_twin) {
      // The pairing is moved into the tape here, its last use in the draw. The flags tell the tape
      // whether the luts offset means anything and which planes the step writes.
      record_draw_step(twin, std::move(pairing),
                       {.luts = request.lit || request.fog || request.proctex,
                        .color_written = colour.color_mask != 0,
                        .depth_written = has_depth && depth_state_now.writes_buffer()});
    }
  }
  return {};
}

}  // namespace velmor::vulkan::renderer
