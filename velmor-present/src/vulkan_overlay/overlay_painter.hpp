// The Vulkan form of the menus' overlay: a GPU texture per UI texture id, the frame's meshes in
// one buffer per frame slot, drawn over the screens with premultiplied blending. What a frame
// stops using waits in its slot's garbage until that slot's fence has signalled.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor-present/src/overlay_output.hpp"
#include "velmor-present/src/vulkan/gpu_objects.hpp"
#include "velmor-present/src/vulkan_overlay/overlay_pipeline.hpp"

namespace velmor::present::vulkan_overlay {

using vulkan::GpuObjectDevice;
using vulkan::MappedBuffer;

struct OverlayTexture {
  vulkan::SampledImage image;
  VkDescriptorSet set = VK_NULL_HANDLE;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t pool = 0;  // the descriptor pool the set came from
  bool fresh = true;       // in the undefined layout until the first copy into it
};

struct OverlayBuffer {
  MappedBuffer buffer;
  VkDeviceSize capacity = 0;
};

using RetiredObject = std::variant<OverlayTexture, OverlayBuffer>;

struct OverlaySlot {
  bool has_buffer = false;
  OverlayBuffer buffer;
  std::vector<RetiredObject> garbage;  // in retiring order
};

// A descriptor pool of OVERLAY_POOL_SETS sets and the number of them in use.
struct OverlayPool {
  VkDescriptorPool pool = VK_NULL_HANDLE;
  std::uint32_t live = 0;
};

inline constexpr std::uint32_t OVERLAY_POOL_SETS = 256;
inline constexpr VkDeviceSize OVERLAY_MIN_BUFFER = 65536;

// The capacity of a mesh buffer for `bytes` of vertices and indices: the smallest power of two
// not below them, at least 65,536.
[[nodiscard]] VkDeviceSize overlay_buffer_capacity(VkDeviceSize bytes);

// A host-visible, host-coherent buffer of that size and usage, mapped for its life.
[[nodiscard]] base::Result<MappedBuffer, std::string> create_overlay_buffer(
    const GpuObjectDevice& device, VkDeviceSize size, VkBufferUsageFlags usage);

class OverlayPainter {
 public:
  // `functions` must outlive the painter. Failures are the step's text and the Vulkan result;
  // what was made before is destroyed.
  [[nodiscard]] static base::Result<OverlayPainter, std::string> create(
      const velmor::vulkan::device::DeviceFunctions10& functions, VkDevice device,
      VkRenderPass render_pass, std::uint32_t slots, bool srgb);

  OverlayPainter(OverlayPainter&& other) noexcept;
  OverlayPainter& operator=(OverlayPainter&& other) noexcept;
  OverlayPainter(const OverlayPainter&) = delete;
  OverlayPainter& operator=(const OverlayPainter&) = delete;
  ~OverlayPainter();

  // Destroys what slot `slot` retired; its fence must have signalled. Called as each frame's
  // recording starts.
  void destroy_slot_garbage(std::uint32_t slot);

  // Before the render pass: the pending and this frame's texture updates as copies into the
  // textures, and the meshes' vertices and indices into the slot's buffer. On failure nothing of
  // the recording may be submitted, and every update taken is pending again.
  [[nodiscard]] base::Status<std::string> upload(
      VkCommandBuffer commands, std::uint32_t slot,
      const VkPhysicalDeviceMemoryProperties& memory_properties, const OverlayOutput& output);
  // Inside the render pass: the meshes, each clipped to its rectangle and the framebuffer.
  void paint(VkCommandBuffer commands, std::uint32_t slot, const OverlayOutput& output,
             std::uint32_t width, std::uint32_t height);
  // After recording: the pending and this frame's frees go to the slot's garbage.
  void free_textures(std::uint32_t slot, const OverlayOutput& output);
  // A frame that is not drawn keeps its updates and frees for the next drawn frame.
  void defer_textures(const OverlayOutput& output);
  // A frame whose recording, after a successful upload, is not submitted: its updates are
  // pending again, ahead of any deferred since.
  void retry_updates();

  // Everything released; the device must be idle. A second call does nothing.
  void destroy();

  [[nodiscard]] const OverlaySlot& slot(std::uint32_t s) const { return slots_[s]; }
  [[nodiscard]] const std::unordered_map<std::uint64_t, OverlayTexture>& textures() const {
    return textures_;
  }
  [[nodiscard]] std::size_t pending_updates() const { return pending_updates_.size(); }
  [[nodiscard]] std::size_t pending_frees() const { return pending_frees_.size(); }
  [[nodiscard]] std::size_t descriptor_pools() const { return pools_.size(); }
  [[nodiscard]] bool srgb() const { return srgb_ != 0; }

 private:
  OverlayPainter() = default;

  [[nodiscard]] GpuObjectDevice object_device() const;
  [[nodiscard]] base::Status<std::string> add_pool();
  [[nodiscard]] base::Result<OverlayTexture, std::string> create_texture(
      const OverlayTextureUpdate& update);
  [[nodiscard]] base::Status<std::string> apply_update(VkCommandBuffer commands, std::uint32_t slot,
                                                       const OverlayTextureUpdate& update);
  [[nodiscard]] base::Status<std::string> write_meshes(std::uint32_t slot,
                                                       const OverlayOutput& output);
  void retire(std::uint32_t slot, RetiredObject object);
  void destroy_object(RetiredObject& object);

  const velmor::vulkan::device::DeviceFunctions10* functions_ = nullptr;
  VkDevice device_ = VK_NULL_HANDLE;
  const VkPhysicalDeviceMemoryProperties* memory_properties_ = nullptr;  // during an upload

  std::vector<OverlaySlot> slots_;
  std::vector<OverlayTextureUpdate> pending_updates_;
  std::vector<std::uint64_t> pending_frees_;
  // The updates of this frame's upload, until the next frame's recording starts.
  std::vector<OverlayTextureUpdate> last_updates_;
  std::unordered_map<std::uint64_t, OverlayTexture> textures_;
  VkDescriptorSetLayout set_layout_ = VK_NULL_HANDLE;
  std::vector<OverlayPool> pools_;
  OverlayPipeline pipeline_;
  VkSampler nearest_ = VK_NULL_HANDLE;
  VkSampler linear_ = VK_NULL_HANDLE;
  VkDeviceSize index_offset_ = 0;
  std::uint8_t srgb_ = 0;
};

}  // namespace velmor::present::vulkan_overlay
