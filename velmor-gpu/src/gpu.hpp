// The whole state of the emulated GPU and the facade the core and the front end call on it
// from outside the command stream. One thread uses it at a time (the GPU thread, or a caller
// that waited for that thread to be idle); the facade takes no lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "velmor-gpu/src/draw_path.hpp"
#include "velmor-gpu/src/framebuffer.hpp"
#include "velmor-gpu/src/gpu_device.hpp"
#include "velmor-gpu/src/gpu_screens.hpp"
#include "velmor-gpu/src/interpolation/interpolation.hpp"
#include "velmor-gpu/src/pack/texture_packs.hpp"
#include "velmor-gpu/src/raster/array_draw_scratch.hpp"
#include "velmor-gpu/src/raster/cpu_shading.hpp"
#include "velmor-gpu/src/raster/decoded_textures.hpp"
#include "velmor-gpu/src/raster/draw.hpp"
#include "velmor-gpu/src/raster/draw_caches.hpp"
#include "velmor-gpu/src/raster/fog.hpp"
#include "velmor-gpu/src/raster/hud_layer.hpp"
#include "velmor-gpu/src/raster/lighting.hpp"
#include "velmor-gpu/src/raster/lighting_luts.hpp"
#include "velmor-gpu/src/raster/proctex_luts.hpp"
#include "velmor-gpu/src/raster/raster_scratch.hpp"
#include "velmor-gpu/src/raster/recent_draws.hpp"
#include "velmor-gpu/src/raster/renderer_caches.hpp"
#include "velmor-gpu/src/raster/reuse_settings.hpp"
#include "velmor-gpu/src/raster/scene_observations.hpp"
#include "velmor-gpu/src/raster/shade_ahead.hpp"
#include "velmor-gpu/src/raster/shared_results.hpp"
#include "velmor-gpu/src/raster/tev.hpp"
#include "velmor-gpu/src/raster/vertex_cache.hpp"
#include "velmor-gpu/src/renderer.hpp"
#include "velmor-gpu/src/shader/unit.hpp"
#include "velmor-gpu/src/state.hpp"
#include "velmor-gpu/src/transfer_state.hpp"

namespace velmor::gpu {

class GpuHook;
struct GpuState;

class Gpu final : public GpuDevice, public GpuScreens {
 public:
  Gpu();
  ~Gpu() override;
  // Big and shared by address with the GPU thread: never copied or moved.
  Gpu(const Gpu&) = delete;
  Gpu& operator=(const Gpu&) = delete;

  // Creates the hardware renderer (on the presenter's shared context when one is given) and
  // answers its status text; a failure answers the error text and keeps the old renderer.
  base::Result<std::string, std::string> create_renderer(
      std::uint32_t scale, std::shared_ptr<VulkanContext> shared_context,
      std::optional<std::uint64_t> title_id, RendererFactory& factory) override;
  [[nodiscard]] std::uint32_t renderer_scale() const override {
    return renderer ? scale_in_force : 1;
  }

  std::uint32_t reset_renderer_surfaces(std::uint32_t scale) override;
  // True when packs are now in use; they need the hardware renderer.
  bool set_texture_packs(std::shared_ptr<const pack::TexturePacks> packs) override;
  // True when in-between frames are now on; they need a renderer that presents straight.
  bool set_frame_interpolation(bool on);
  [[nodiscard]] bool frame_interpolation() const { return interpolation.has_value(); }
  // The hardware renderer's frame recording for in-between frames; none without a renderer
  // that records (one that presents straight).
  [[nodiscard]] std::optional<bool> frame_recording() const;
  // Nothing without such a renderer.
  void set_frame_recording(bool on);
  // The counters of the frame just recorded; none while interpolation is off.
  std::optional<InterpolationCounts> take_interpolation_frame() override;

  std::optional<ScreenSurface> fetch_replayed_frame(const FramebufferDesc& framebuffer);
  std::optional<ScreenSurface> show_screen(const FramebufferDesc& framebuffer);
  std::optional<ScreenSurface> show_picture_in_between(const FramebufferDesc& framebuffer);
  bool replay_interpolated_frame(double t) override;
  std::optional<ScreenPixels> screen_picture(const FramebufferDesc& framebuffer);

  // The screens side, on the renderer's surface a match names. A match whose guest bytes
  // differ from the surface answers no picture.
  [[nodiscard]] GpuStatistics statistics() const override;
  [[nodiscard]] bool can_record_frames() const override;
  std::optional<RenderedPicture> fetch_replayed_frame(const SurfaceMatch& surface) override;
  std::optional<RenderedPicture> show_picture_in_between(const SurfaceMatch& surface) override;
  std::optional<RenderedPicture> show_screen(const SurfaceMatch& surface) override;
  // The surface's picture at the scale in force.
  std::optional<SurfaceReadBack> screen_picture(const SurfaceMatch& surface) override;
  [[nodiscard]] bool is_recording() const override;
  bool finish_replay_tape_batch() override;
  void reset_replay_slot() override;
  void discard_recording(bool keep) override;
  void restart_in_between_record() override;

  // Drops what is derived from the registers and tables, after a restore.
  void forget_derived_state();

  // What a save state keeps (callers wait for the GPU thread to be idle first). A restore that
  // does not fit answers why and changes nothing.
  [[nodiscard]] GpuState saved() const;
  // Whether the state fits this GPU: registers and fixed lists, then the units, then the
  // tables; the first misfit's message. Changes nothing.
  [[nodiscard]] base::Status<std::string> check_state(const GpuState& state) const;
  base::Result<void, std::string> restore(const GpuState& state);

  // Carrying out GpuCommands.

  // Dispatches one command on its kind: lists to the command processor, fills and copies to
  // the memory engines, framebuffer set-up, external register writes and frame ends here.
  void execute(const GpuCommand& command, const MemoryContext& memory, GpuHook& hook);
  // The job's command with its memory and hook, which it must carry.
  void execute(const GpuJob& job) override;
  // Makes [address, address + length) coherent before the caller reads or writes it: pending
  // draws finished, then the hardware renderer's surfaces over it written back.
  void sync_memory(const MemoryContext& memory, std::uint32_t address, std::uint32_t length,
                   std::source_location caller = std::source_location::current());
  void sync_memory(memory::GuestMemory& memory, std::uint32_t linear_heap_base, std::uint32_t start,
                   std::uint32_t len,
                   std::source_location caller = std::source_location::current()) override;
  bool finish_pending_draw(memory::GuestMemory& memory, std::uint32_t linear_heap_base) override;
  [[nodiscard]] RendererSurfaces* hardware_renderer() override { return renderer.get(); }
  [[nodiscard]] LcdFramebuffer framebuffer(unsigned screen) const override;
  [[nodiscard]] bool skipping_frame() const override { return skip_frame; }
  void set_skipping_frame(bool skip) override { skip_frame = skip; }

  // Direct operations of the command processor.

  // Sets up a screen's framebuffer (screen 0 top, 1 bottom; buffer index 0 or 1) through its
  // LCD registers; nothing while a frame is skipped or for another screen.
  void set_framebuffer(std::uint32_t screen, std::uint32_t index, std::uint32_t left,
                       std::uint32_t right, std::uint32_t stride, std::uint32_t format);
  // One word of the I/O block, whose first word is at address 0x400000; others are ignored.
  void write_external_register(std::uint32_t address, std::uint32_t value);
  // Keeps `screens` equal to the 14 LCD framebuffer registers of the block.
  void mirror_screen_register(std::uint32_t offset, std::uint32_t value);

  // Right-eye pictures are not wanted: VELMOR_SKIP_RIGHT_EYE when set, else the live option.
  [[nodiscard]] bool skips_right_eye() const;
  // The right-eye rule at a display transfer: true when the transfer is to be dropped (it would
  // write the top screen's right image); keeps the right-eye fields.
  bool drops_right_eye_transfer(std::uint32_t source, std::uint32_t destination);
  // Asked at each draw trigger: the draw renders the skipped right-eye image.
  [[nodiscard]] bool is_right_eye_draw() const;

  // Copies the frame's scene observations into the live block, at each frame end.
  void publish_scene();
  // Copies the front end's screen options from the live block.
  void refresh_live_options();

  // Command lists.

  // Runs the list of `size` bytes at the physical address.
  void run_command_list(const MemoryContext& memory, GpuHook& hook, std::uint32_t address,
                        std::uint32_t size);
  // One register write with all its effects; mask bit n enables byte n. Ids of 768 or more
  // are ignored.
  void write_register(const MemoryContext& memory, GpuHook& hook, std::uint32_t id,
                      std::uint32_t value, std::uint32_t mask);
  // Draws the completed immediate-mode vertices, if any.
  void finish_immediate_vertices(const MemoryContext& memory);
  // Completes every draw still being shaded ahead.
  void finish_pending_draws(const MemoryContext& memory);

  // Register files.
  std::unique_ptr<std::array<std::uint32_t, PICA_REGS>> regs;
  // Word i is the I/O register at 0x1EF00000 + 4i.
  std::unique_ptr<std::array<std::uint32_t, EXTERNAL_REGS>> external_regs;

  shader::ShaderUnit vertex_unit;
  shader::ShaderUnit geometry_unit;

  // Vertex-attribute and command-list state.
  std::array<Vec4, 16> fixed_attributes;
  std::array<std::uint32_t, 3> attribute_words{};
  std::uint64_t attribute_word_index = 0;
  VertexInputs immediate_vertex{};
  std::uint64_t immediate_attribute = 0;
  std::vector<VertexInputs> immediate_vertices;
  std::optional<PendingJump> pending_jump;
  // Kept from list to list so its storage is reused.
  std::vector<std::uint32_t> command_words;
  // What the rasteriser notes of each draw of the current list.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> list_draw_record;

  // Lookup tables and their change counters.
  raster::LightingLuts lighting;
  raster::ProcTexLuts proctex;
  raster::FogLut fog;

  // Screens and frame state.
  std::array<ScreenRegs, 2> screens{};  // top, bottom
  bool skip_frame = false;
  std::uint32_t right_eye_seen = 0;
  std::uint32_t right_eye_source = 0;
  std::uint32_t transfers_since_right_eye = 0;  // saturating
  std::shared_ptr<GpuLiveState> live;
  GpuStats stats;
  ScreenOptions screen_options;
  // Chunks of a hardware draw that samples its own target; 0 counts as 1.
  std::uint8_t self_draw_chunks = 0;
  ScreenPassFlags screen_pass;
  TopFrameMarks top_frame;
  TransferBuffers transfer_buffers;

  // Renderers, textures and interpolation.
  std::unique_ptr<HardwareRenderer> renderer;
  std::uint32_t scale_in_force = 1;  // the renderer's resolution scale
  // The draw routine's caches and lists for the renderer.
  raster::HardwareDrawState hardware_draw;
  raster::DecodedTextures textures;
  std::uint64_t pack_pictures = 0;
  std::optional<FrameInterpolator> interpolation;
  bool recording_frames = false;  // what the renderer was last told to record

  // Where draws go; never null.
  std::unique_ptr<DrawPath> draw_path;

  // Software-rasteriser working state.
  raster::DrawCaches draw_caches;
  raster::SceneObservations scene;
  // Lent to each array draw for the call.
  raster::ArrayDrawScratch array_scratch;
  // The game's HUD recognition; a System installs the game's own.
  std::unique_ptr<raster::HudLayer> hud;
  // Reuse of shaded vertices and shading ahead.
  raster::ReuseSettings reuse = raster::ReuseSettings::from_switches();
  raster::VertexCache vertex_cache;
  raster::SharedResults shared_results;
  raster::RecentDraws recent_draws;
  raster::PendingDraws pending_draws;
  // The one-entry caches of the combiner and lighting set-ups.
  raster::TevCache tev_cache;
  raster::LightingCache lighting_cache;
  // Lent to each call of the draw routine.
  raster::RasterScratch raster_scratch;
  // Where a draw's CPU work runs: its vertex shading, and its tile bands (nullptr: the
  // default pool).
  raster::ShadingOptions shading_options;
  ThreadPool* band_pool = nullptr;

 private:
  void run_command(const MemoryContext& memory, GpuHook& hook, std::uint32_t id,
                   std::uint32_t value, std::span<const std::uint32_t> rest, std::uint32_t mask,
                   bool consecutive);
  bool run_in_place(const MemoryContext& memory, GpuHook& hook, std::uint32_t id,
                    std::uint32_t value, std::span<const std::uint32_t> rest, bool consecutive);
  void store_masked(std::uint32_t id, std::uint32_t value, std::uint32_t mask);
  void fixed_attribute_word(std::uint32_t word);
  void trigger_draw(const MemoryContext& memory, GpuHook& hook, bool indexed);
  std::uint64_t draw_interpolated(const MemoryContext& memory, bool indexed);
  void draw_with_uniforms(const MemoryContext& memory, UniformBlock& block, std::uint32_t marker,
                          bool indexed);
  // The framebuffer of the match's surface; none without a renderer or when the guest bytes
  // differ from it.
  [[nodiscard]] std::optional<FramebufferDesc> matched_frame(const SurfaceMatch& surface) const;
};

}  // namespace velmor::gpu
