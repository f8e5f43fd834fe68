// A draw into the command buffer: its pushed descriptors, the dynamic state that differs from
// what the last draw left there, and one indexed draw.
#pragma once

#include <vulkan/vulkan_core.h>

#include <array>
#include <cstdint>
#include <optional>

#include "velmor-vulkan/src/renderer/draw_call.hpp"
#include "velmor-vulkan/src/renderer/gpu_batch.hpp"
#include "velmor-vulkan/src/renderer/renderer_device.hpp"

namespace velmor::vulkan::renderer {

inline constexpr std::uint64_t FRAGMENT_UNIFORM_BYTES = 1632;
inline constexpr std::uint64_t LUT_BYTES = 61440;

// A stencil or depth register's compare code (0 never ... 7 greater or equal) as Vulkan's.
[[nodiscard]] VkCompareOp vulkan_compare_op(std::uint32_t code);

// What a recorded draw left in the command buffer. Floats are kept as their bits: the state
// is compared byte for byte.
struct RecordedState {
  std::uint64_t pipeline = 0;
  std::array<std::uint32_t, 6> viewport{};
  std::uint32_t cull_mode = 0;
  DrawScissor scissor;
  std::uint8_t depth_test = 0;
  std::uint32_t depth_compare = 0;
  std::uint8_t depth_write = 0;
  std::uint8_t stencil_test_on = 0;
  std::uint32_t stencil_test = 0;
  std::uint32_t stencil_op = 0;
  std::uint8_t depth_buffer_writable = 0;
  std::array<std::uint32_t, 4> blend_constant{};
  std::uint32_t blend_enable = 0;
  std::uint32_t blend_word = 0;
  std::uint32_t color_mask = 0;
  std::uint8_t logic_op = NO_LOGIC_OP;
};

struct DrawRecorderSetup {
  VkPipelineLayout layout = VK_NULL_HANDLE;  // of the pushed set 0
  bool dynamic_blend = false;
  bool dynamic_logic_op = false;
};

class DrawRecorder {
 public:
  // The device's tables are read at every draw, so tests can swap entries.
  DrawRecorder(const RendererDevice& device, DrawRecorderSetup setup)
      : device_(device), setup_(setup) {}

  // `first` holds the fragment uniforms, tables, program, vertex inputs and indices; `second`
  // the host vertices or the Shading block. Counts the draw in `counters`.
  void record_draw(VkCommandBuffer command_buffer, const DrawCall& draw, VkBuffer first,
                   VkBuffer second, BatchCounters& counters);

  // The next draw emits all its state: a batch or rendering began, or a compute pipeline was
  // bound over the graphics one.
  void forget_state() { recorded_.reset(); }
  [[nodiscard]] const std::optional<RecordedState>& recorded() const { return recorded_; }

 private:
  void record_state(VkCommandBuffer command_buffer, const DrawCall& draw, const RecordedState& now);

  const RendererDevice& device_;
  DrawRecorderSetup setup_;
  std::optional<RecordedState> recorded_;
};

}  // namespace velmor::vulkan::renderer
