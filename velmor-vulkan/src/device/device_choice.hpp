// The choice of a GPU and the plan of its device, as pure functions over a plain record of what
// a physical device offers, so that every path can be tried with made-up devices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::vulkan::device {

// VkPhysicalDeviceType's values.
enum class DeviceType : std::uint32_t {
  Other = 0,
  Integrated = 1,
  Discrete = 2,
  Virtual = 3,
  Cpu = 4
};

// VkQueueFlagBits GRAPHICS and COMPUTE.
inline constexpr std::uint32_t QUEUE_GRAPHICS = 0x1;
inline constexpr std::uint32_t QUEUE_COMPUTE = 0x2;

// VK_FORMAT_D24_UNORM_S8_UINT and VK_FORMAT_D32_SFLOAT_S8_UINT.
inline constexpr std::uint32_t FORMAT_D24S8 = 129;
inline constexpr std::uint32_t FORMAT_D32S8 = 130;

// Vulkan 1.3.0, encoded.
inline constexpr std::uint32_t API_1_3 = 0x403000;

inline constexpr std::string_view NO_SUITABLE_GPU =
    "no GPU with Vulkan 1.3, push descriptors and a D24S8 depth format";

// What a physical device offers. Features of an extension are false when the device does not
// list the extension; an extension list that could not be read is empty.
struct DeviceRecord {
  std::string name;
  std::uint32_t api_version = 0;
  DeviceType type = DeviceType::Other;
  std::vector<std::uint32_t> queue_family_flags;
  std::vector<std::string> extensions;

  // Core features and the one limit read here.
  bool robust_buffer_access = false;
  bool depth_clamp = false;
  bool logic_op = false;
  bool sampler_anisotropy = false;
  bool geometry_shader = false;
  bool shader_clip_distance = false;
  bool pipeline_statistics_query = false;
  float max_sampler_anisotropy = 1.0f;

  // Depth-stencil attachment support with optimal tiling.
  bool d24s8_attachment = false;
  bool d32s8_attachment = false;

  bool eds3_color_blend_enable = false;
  bool eds3_color_blend_equation = false;
  bool eds3_color_write_mask = false;
  bool eds3_logic_op_enable = false;
  bool eds2_logic_op = false;
  bool graphics_pipeline_library = false;
  bool graphics_pipeline_library_fast_linking = false;

  [[nodiscard]] bool lists(std::string_view extension) const;
};

// The environment switches that shape a device; each call of `create_device` reads them anew.
struct DeviceSwitches {
  bool float_depth = false;            // VELMOR_FLOAT_DEPTH: the float format first
  bool depth_in_shader = false;        // VELMOR_DEPTH_IN_SHADER
  bool static_blend = false;           // VELMOR_STATIC_BLEND
  bool no_pipeline_libraries = false;  // VELMOR_NO_PIPELINE_LIBRARIES
  bool gpu_times = false;              // VELMOR_GPU_TIMES

  // Every one a presence switch.
  [[nodiscard]] static DeviceSwitches from_environment();
};

struct DepthFormatChoice {
  bool found = false;
  std::uint32_t format = 0;

  friend bool operator==(const DepthFormatChoice&, const DepthFormatChoice&) = default;
};

// The first qualifying format: D24S8 then D32S8, the other way round with `float_depth`.
[[nodiscard]] DepthFormatChoice choose_depth_format(bool d24s8, bool d32s8, bool float_depth);

// Vulkan 1.3, depthClamp, VK_KHR_push_descriptor and one of the two depth formats.
[[nodiscard]] bool device_suits(const DeviceRecord& device, bool float_depth);

// The index is a family of the device with GRAPHICS and COMPUTE, and the device suits.
[[nodiscard]] bool queue_family_suits(const DeviceRecord& device, std::uint32_t family,
                                      bool float_depth);

// Discrete 0, integrated 1, anything else 2.
[[nodiscard]] int device_rank(DeviceType type);

struct GpuChoice {
  std::size_t device = 0;
  std::uint32_t family = 0;

  friend bool operator==(const GpuChoice&, const GpuChoice&) = default;
};

// The suiting device with a GRAPHICS family of the lowest rank, the first one on a tie, with
// its first GRAPHICS family; none when no device suits.
[[nodiscard]] std::optional<GpuChoice> choose_gpu(std::span<const DeviceRecord> devices,
                                                  bool float_depth);

// What `create_device` asks for and what the renderer may then rely on.
struct DevicePlan {
  std::vector<std::string> extensions;  // in this order, no name twice
  bool robust_buffer_access = false;
  bool logic_op = false;
  bool sampler_anisotropy = false;
  float max_anisotropy = 1.0f;
  bool dynamic_blend = false;
  bool dynamic_logic_op = false;
  bool pipeline_libraries = false;
  bool pipeline_statistics = false;
  bool depth_range_unrestricted = false;
  std::vector<std::string> log_lines;  // the lines to log, in order
};

// The device's extensions: VK_KHR_push_descriptor, then the caller's extras, then the
// portability subset, the unrestricted depth range, the pipeline libraries and the extended
// dynamic states 3 and 2, each where the device and the switches allow it.
[[nodiscard]] DevicePlan plan_device(const DeviceRecord& device,
                                     std::span<const std::string> extras,
                                     const DeviceSwitches& switches);

// Appends the name unless the list holds it.
void append_unique(std::vector<std::string>& list, std::string_view name);

}  // namespace velmor::vulkan::device
