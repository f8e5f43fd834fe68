// Texture-pack pictures on the GPU: asked for while memory use stays under seven eighths of the
// budgets, uploaded under a per-batch allowance of time and bytes, evicted by age and budget,
// and thrown off the GPU together when the packs change.
#pragma once

#include <vulkan/vulkan_core.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>

#include "velmor-vulkan/src/renderer/evictions.hpp"
#include "velmor-vulkan/src/renderer/gpu_image.hpp"
#include "velmor-vulkan/src/renderer/gpu_memory.hpp"

namespace velmor::gpu::pack {
struct MipChain;
struct ReplacementTexture;
}  // namespace velmor::gpu::pack

namespace velmor::vulkan::renderer {

// A failed upload makes every picture upload wait this many batches.
inline constexpr std::uint64_t PICTURE_RETRY_BATCHES = 60;
// Per batch, picture uploads stop once they took this long or moved this much.
inline constexpr std::chrono::nanoseconds PICTURE_BATCH_TIME = std::chrono::milliseconds(2);
inline constexpr std::uint64_t PICTURE_BATCH_BYTES = 0x4000000;

// The level a picture of pw x ph pixels with `levels` levels is sampled from for a texture of
// width x height, so that the sampled level is about the texture's size times the largest whole
// power of two that fits (0 for a picture no larger than the texture).
[[nodiscard]] std::uint32_t picture_level(std::uint32_t picture_width, std::uint32_t picture_height,
                                          std::uint32_t levels, std::uint32_t width,
                                          std::uint32_t height);

// The largest side a picture is built with: the next power of two from scale x 1024, at least
// 4096, and never past the device's largest image.
[[nodiscard]] std::uint32_t picture_size_limit(std::uint32_t max_image_size, std::uint32_t scale);

// A picture on the GPU as a draw samples it.
struct ShownPicture {
  VkImageView view = VK_NULL_HANDLE;
  std::uint32_t level = 0;  // the level count the unit's sampler uses
};

// What the pictures need of the renderer.
class PictureDevice {
 public:
  virtual ~PictureDevice() = default;
  // Records the picture's copy into the current batch.
  [[nodiscard]] virtual HardwareResult<GpuImage> upload_replacement(
      const gpu::pack::MipChain& picture) = 0;
  virtual void destroy_picture(GpuImage& image) = 0;
  // Submits the current batch, retires every batch and waits for the device to be idle; the
  // error is what stopped it.
  [[nodiscard]] virtual HardwareStatus wait_idle() = 0;
};

struct PictureLimits {
  std::uint32_t max_image_size = 0;
  std::uint32_t scale = 1;
  PictureBudget budget;
};

class PackPictures {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Time for the uploads' allowance; the steady clock by default.
  void set_clock(Clock clock) { clock_ = std::move(clock); }

  // The picture's view when it is on the GPU, or just went there; none while the unit is to
  // draw its texels (not decoded yet, over a budget, given up, or uploads waiting).
  [[nodiscard]] std::optional<ShownPicture> show(
      PictureDevice& device, const std::shared_ptr<const gpu::pack::ReplacementTexture>& picture,
      std::uint32_t width, std::uint32_t height, std::uint64_t serial, const PictureLimits& limits);

  // After each submission, with the new serial: the allowance renewed, pending pictures unused
  // for more than 120 batches released, and pictures on the GPU over the budget evicted.
  void batch_submitted(PictureDevice& device, std::uint64_t serial, PictureBudget budget);

  // The pictures whose views are in `views` (sorted handles) count as used by batch `serial`.
  void count_uses(std::span<const std::uint64_t> views, std::uint64_t serial);

  // Releases the pending pictures; with pictures on the GPU, waits for the device and destroys
  // them all, unless the wait failed. `before_destroying` drops what may still name them.
  void clear(PictureDevice& device, const std::function<void()>& before_destroying);

  // Every picture's image destroyed, the pending ones released; the device is idle.
  void destroy_all(PictureDevice& device);

  [[nodiscard]] std::uint64_t bytes() const { return bytes_; }
  [[nodiscard]] std::size_t on_gpu() const { return on_gpu_.size(); }
  [[nodiscard]] std::size_t pending() const { return pending_.size(); }
  [[nodiscard]] std::uint64_t retry_serial() const { return retry_serial_; }

 private:
  struct OnGpu {
    // Keeps the record, and so its identity, for as long as its image lives.
    std::shared_ptr<const gpu::pack::ReplacementTexture> picture;
    GpuImage image;
    std::uint64_t last_used = 0;
    std::uint64_t bytes = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t levels = 0;
  };
  struct Pending {
    std::shared_ptr<const gpu::pack::ReplacementTexture> picture;
    std::uint64_t last_used = 0;
  };
  using Key = const gpu::pack::ReplacementTexture*;

  [[nodiscard]] std::chrono::steady_clock::time_point now() const { return clock_(); }
  void release_pending();

  std::unordered_map<Key, OnGpu> on_gpu_;
  std::unordered_map<Key, Pending> pending_;
  std::uint64_t bytes_ = 0;
  // No picture upload is tried before this batch.
  std::uint64_t retry_serial_ = 0;
  std::chrono::nanoseconds batch_time_{0};
  std::uint64_t batch_bytes_ = 0;
  Clock clock_ = [] { return std::chrono::steady_clock::now(); };
};

}  // namespace velmor::vulkan::renderer
