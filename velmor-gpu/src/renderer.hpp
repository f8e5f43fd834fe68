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
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/framebuffer.hpp"
#include "velmor-gpu/src/renderer_surfaces.hpp"
#include "velmor-gpu/src/transfer_request.hpp"

namespace velmor::gpu {

// One Vulkan instance and device, shared by reference count with the presenter.
struct VulkanContext;
struct MemoryContext;

// The picture a screen is presented from: the renderer's image and the rectangle of it to show.
struct ScreenSurface {
  std::uint64_t image = 0;
  std::array<float, 4> texture_rect{};  // u, v, width, height in 0-1

  friend bool operator==(const ScreenSurface&, const ScreenSurface&) = default;
};

// A CPU copy of a screen's pixels.
struct ScreenPixels {
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
  std::uint32_t stride = 0;  // bytes per row
};

template <class T>
using RendererResult = base::Result<T, std::string>;

// Its surfaces are what the core's memory watch writes back and compares (RendererSurfaces).
class HardwareRenderer : public RendererSurfaces {
 public:
  [[nodiscard]] virtual std::string device_name() const = 0;
  [[nodiscard]] virtual bool shades_vertices_on_gpu() const = 0;
  // Screens are presented straight from the renderer's own images.
  [[nodiscard]] virtual bool presents_straight() const = 0;

  // Sets the resolution scale (clamped to 1-16 and to the device; 0 gives 1); the scale in force.
  virtual std::uint32_t reset_surfaces(std::uint32_t scale) = 0;
  // Drops the pictures that texture packs replaced.
  virtual void clear_replaced() = 0;
  virtual void discard_recording() = 0;
  virtual void set_recording(bool on) = 0;
  // Drops recorded draws and maps, after a restore.
  virtual void forget_recordings() = 0;

  virtual RendererResult<std::optional<ScreenSurface>> replayed_screen_surface(
      const FramebufferDesc& framebuffer) = 0;
  virtual RendererResult<std::optional<ScreenSurface>> screen_surface(
      const FramebufferDesc& framebuffer, bool in_between) = 0;
  virtual RendererResult<std::optional<ScreenPixels>> screen_pixels(
      const FramebufferDesc& framebuffer) = 0;
  // True when it drew an in-between frame at position t.
  virtual RendererResult<bool> replay_interpolated_frame(double t) = 0;
  virtual void reset_replay_slot() = 0;

  // Guest memory the renderer's surfaces stand for. The defaults are those of a renderer that
  // holds no surface: nothing to write back or clear, every display transfer left to the CPU.

  // Writes back every surface whose drawn rows overlap the guest range.
  virtual base::Status<std::string> write_back_range(const MemoryContext& memory,
                                                     std::uint32_t start, std::uint32_t length);
  // The surfaces whose drawn rows overlap the guest range.
  [[nodiscard]] virtual std::vector<std::size_t> dirty_surfaces_overlapping(std::uint32_t start,
                                                                            std::uint32_t length);
  // Records a fill of the range as a pending clear on each of the surfaces; answers those
  // whose pending clear cannot take it.
  virtual std::vector<std::size_t> surfaces_overlapping_range(
      const std::vector<std::size_t>& surfaces, std::uint32_t start, std::uint32_t length);
  // Applies filled guest bytes (already in guest memory) to the surfaces over them.
  virtual base::Status<std::string> fill_memory(std::uint32_t start, base::Bytes filled);
  // A display transfer found fit for the host GPU, between its surfaces.
  virtual RendererResult<TransferOutcome> display_transfer(const DisplayTransferRequest& request);
  // Told of each display transfer that runs on the CPU while the renderer exists; logs every
  // hundredth.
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
