// What the Gpu facade needs of the hardware renderer: the renderer's operations and the way
// renderers and device contexts are made. The Vulkan renderer implements both.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/format.hpp"
#include "velmor-gpu/src/framebuffer.hpp"
#include "velmor-gpu/src/interpolation/uniform_delta.hpp"
#include "velmor-gpu/src/renderer_request.hpp"
#include "velmor-gpu/src/renderer_surfaces.hpp"
#include "velmor-gpu/src/surface_format.hpp"
#include "velmor-gpu/src/transfer_request.hpp"

namespace velmor::gpu {

// One Vulkan instance and device, shared by reference count with the presenter.
struct VulkanContext;
struct MemoryContext;

// The picture a screen is presented from: the renderer's image (its view), the rectangle of it
// to show and the one samples may not leave.
struct ScreenSurface {
  std::uint64_t image = 0;
  std::array<float, 4> texture_rect{};  // u, v, width, height in 0-1
  std::array<float, 4> clamp_rect{};    // min u, min v, max u, max v

  friend bool operator==(const ScreenSurface&, const ScreenSurface&) = default;
};

// The console's screens are this many pixels high.
inline constexpr std::uint32_t SCREEN_ROWS = 240;

// A CPU copy of a screen's pixels.
struct ScreenPixels {
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
  std::uint32_t stride = 0;  // bytes per row
};

template <class T>
using RendererResult = base::Result<T, std::string>;

// Where a texture lies in one of the renderer's surfaces.
struct TextureSurfaceState {
  std::size_t surface = 0;
  std::uint32_t row = 0;  // of the surface where the texture starts

  friend bool operator==(const TextureSurfaceState&, const TextureSurfaceState&) = default;
};

// What the draw routine reads of one surface.
struct SurfaceView {
  bool dirty = false;       // holds rows drawn on the GPU that guest memory lacks
  bool keeps_copy = false;  // keeps a copy of its contents to compare guest memory with
  bool taped = false;       // marked in the current replay tape
  std::uint32_t rows = 0;
  std::uint32_t base = 0;  // guest address
  std::uint32_t width = 0;
  std::uint32_t bytes_per_pixel = 4;

  friend bool operator==(const SurfaceView&, const SurfaceView&) = default;
};

// The error text of a geometry draw whose translated program is still being built.
inline constexpr std::string_view GEOMETRY_SHADER_NOT_READY =
    "the geometry draw's shader is not ready";

// Its surfaces are what the core's memory watch writes back and compares (RendererSurfaces).
class HardwareRenderer : public RendererSurfaces {
 public:
  [[nodiscard]] virtual std::string device_name() const = 0;
  [[nodiscard]] virtual bool shades_vertices_on_gpu() const = 0;
  // Shader programs become host shaders rather than being interpreted on the host GPU.
  [[nodiscard]] virtual bool translates_shaders() const { return false; }
  // Set by the command processor: 3 while a draw is replayed for an in-between frame.
  [[nodiscard]] virtual std::uint32_t in_between_pass() const { return 0; }
  // Screens are presented straight from the renderer's own images.
  [[nodiscard]] virtual bool presents_straight() const = 0;

  // The user's anisotropic filtering level, 1 to 16, for the samplers made from now on.
  virtual void set_anisotropy(std::uint8_t /*level*/) {}
  // Sets the resolution scale (clamped to 1-16 and to the device; 0 gives 1); the scale in force.
  virtual std::uint32_t reset_surfaces(std::uint32_t scale) = 0;
  // Drops the pictures that texture packs replaced.
  virtual void clear_replaced() = 0;
  // Frame interpolation stays on with `keep`; without it every recording and twin goes.
  virtual void discard_recording(bool keep = false) = 0;
  virtual void set_recording(bool on) = 0;
  // Set at each frame boundary: the new picture follows the one before in the rhythm that
  // in-between frames pair draws in.
  [[nodiscard]] virtual bool pairing() const { return false; }
  virtual void set_pairing(bool /*on*/) {}
  // The command processor's pass for the draws that follow: 0 a plain draw, 1 the current
  // frame's pass of a draw with an in-between, 2 the in-between pass, 3 the replayed pass.
  virtual void set_draw_mode(std::uint32_t /*mode*/) {}
  // The uniform changes of the draw about to be recorded.
  virtual void set_draw_deltas(std::vector<interpolation::UniformDelta> /*deltas*/) {}
  // Frames are recorded on replay tapes.
  [[nodiscard]] virtual bool records_frames() const { return false; }
  // The uniform changes kept with the last draw recorded with a pairing; none without one.
  [[nodiscard]] virtual std::optional<std::vector<interpolation::UniformDelta>>
  recorded_draw_items() {
    return std::nullopt;
  }
  // Drops recorded draws and maps, after a restore.
  virtual void forget_recordings() = 0;

  virtual RendererResult<std::optional<ScreenSurface>> replayed_screen_surface(
      const FramebufferDesc& framebuffer) = 0;
  virtual RendererResult<std::optional<ScreenSurface>> screen_surface(
      const FramebufferDesc& framebuffer, bool in_between) = 0;
  virtual RendererResult<std::optional<ScreenPixels>> screen_pixels(
      const FramebufferDesc& framebuffer) = 0;
  // The framebuffer that a surface (by index) holds, as the screen members take it; none for a
  // surface that holds none.
  [[nodiscard]] virtual std::optional<FramebufferDesc> screen_frame(std::size_t /*surface*/) const {
    return std::nullopt;
  }
  // True when it drew an in-between frame at position t.
  virtual RendererResult<bool> replay_interpolated_frame(double t) = 0;
  virtual void reset_replay_slot() = 0;
  // Hands the recorded tape over at the end of a recorded frame: true when a tape became ready.
  virtual RendererResult<bool> finish_replay_tape_batch() { return false; }

  // Draws one draw on the host GPU.
  virtual base::Status<std::string> draw(const MemoryContext& memory,
                                         const RendererRequest& request) = 0;
  // Ends and submits the current batch; waits for the batch in flight.
  virtual base::Status<std::string> submit_batch() { return {}; }
  virtual base::Status<std::string> wait_for_batch() { return {}; }
  // The translated program of a geometry draw; none while it is not available. Without a
  // translator nothing ever is.
  virtual std::shared_ptr<const TranslatedProgram> translated_program(
      const shader::ShaderUnit& vertex_unit, const shader::ShaderUnit& geometry_unit,
      const GeometryLayout& geometry, const OutputLayout& outputs);

  // Guest memory the renderer's surfaces stand for. The defaults are those of a renderer that
  // holds no surface: nothing to write back or clear, every display transfer left to the CPU.

  // Whether the texture lies in one of the surfaces, which one and from which row.
  virtual std::optional<TextureSurfaceState> texture_surface_state(std::uint32_t address,
                                                                   std::uint32_t width,
                                                                   std::uint32_t height,
                                                                   ColorFormat format);
  // The surface that holds a texture or buffer.
  virtual std::optional<std::size_t> find_surface(std::uint32_t address, std::uint32_t width,
                                                  SurfaceFormat format);
  [[nodiscard]] virtual std::optional<SurfaceView> surface_view(std::size_t surface) const;
  // Whether the guest bytes at [first, end) of the surface (offsets from its base) equal its
  // kept copy, or its pending clear value.
  [[nodiscard]] virtual bool write_matches_contents(std::size_t surface, std::uint64_t first,
                                                    std::uint64_t end, base::Bytes bytes) const;
  // Every surface that holds dirty rows.
  [[nodiscard]] virtual std::vector<std::size_t> dirty_surfaces() const;
  // Writes back every surface whose drawn rows overlap the guest range.
  virtual base::Status<std::string> write_back_range(const MemoryContext& memory,
                                                     std::uint32_t start, std::uint32_t length);
  // The surfaces whose drawn rows overlap the guest range.
  [[nodiscard]] virtual std::vector<std::size_t> dirty_surfaces_overlapping(std::uint32_t start,
                                                                            std::uint32_t length);
  // Before a CPU fill of the range with a pattern of that many bytes, over the dirty surfaces
  // under it: those that the GPU can neither clear alike nor mark as overwritten there, which
  // the caller writes back first.
  virtual std::vector<std::size_t> surfaces_overlapping_range(
      const std::vector<std::size_t>& surfaces, std::uint32_t start, std::uint32_t length,
      std::uint32_t pattern_width);
  // Applies filled guest bytes (already in guest memory) to the surfaces over them.
  virtual base::Status<std::string> fill_memory(std::uint32_t start, base::Bytes filled);
  // A display transfer found fit for the host GPU, between its surfaces.
  virtual RendererResult<TransferOutcome> display_transfer(const MemoryContext& memory,
                                                           const DisplayTransferRequest& request);
  // Told of each display transfer that runs on the CPU while the renderer exists; logs calls 1,
  // 101, 201 and so on.
  virtual void log_display_transfer_to_cpu(std::uint32_t reason,
                                           const DisplayTransferRequest& request);
};

// The renderer's file layer and constructors.
class RendererFactory {
 public:
  virtual ~RendererFactory() = default;

  // The title's pipeline-cache file inside the pipeline folder; none without a folder.
  [[nodiscard]] virtual std::optional<std::filesystem::path> pipeline_cache_path(
      std::uint64_t title_id) = 0;
  // A context of the renderer's own: a new instance and device.
  virtual RendererResult<std::shared_ptr<VulkanContext>> pick_gpu() = 0;
  virtual RendererResult<std::unique_ptr<HardwareRenderer>> create(
      std::shared_ptr<VulkanContext> context, bool shared_device,
      std::optional<std::filesystem::path> cache_path) = 0;
};

}  // namespace velmor::gpu
