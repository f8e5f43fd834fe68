// GPU choice and device plans over device records.
#include "velmor-vulkan/src/device/device_choice.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "velmor-gpu/src/switch_rules.hpp"

namespace velmor::vulkan::device {

// Names must match exactly. An empty list answers false for every name, so a device whose
// extensions could not be read is treated as having none.
bool DeviceRecord::lists(std::string_view extension) const {
  return std::ranges::find(extensions, extension) != extensions.end();
}

DeviceSwitches DeviceSwitches::from_environment() {
  // The values are matched to the fields of `DeviceSwitches` by position. All are bools, so a
  // changed order would still compile and swap two switches.
  return {gpu::presence(gpu::raw_env("VELMOR_FLOAT_DEPTH")),
          gpu::presence(gpu::raw_env("VELMOR_DEPTH_IN_SHADER")),
          gpu::presence(gpu::raw_env("VELMOR_STATIC_BLEND")),
          gpu::presence(gpu::raw_env("VELMOR_NO_PIPELINE_LIBRARIES")),
          gpu::presence(gpu::raw_env("VELMOR_GPU_TIMES"))};
}

DepthFormatChoice choose_depth_format(bool d24s8, bool d32s8, bool float_depth) {
  const std::pair<bool, std::uint32_t> d24{d24s8, FORMAT_D24S8};
  const std::pair<bool, std::uint32_t> d32{d32s8, FORMAT_D32S8};
  // Both candidates stay in the list and `float_depth` only swaps them, so the less favoured
  // format still serves as the fallback. With d24s8 false, d32s8 true and `float_depth` false, the
  // first pair is passed over and D32S8 is returned.
  for (const auto& [qualifies, format] :
       float_depth ? std::array{d32, d24} : std::array{d24, d32}) {
    if (qualifies) return {true, format};
  }
  return {};
}

bool device_suits(const DeviceRecord& device, bool float_depth) {
  // The encoded version keeps major above minor above patch, so a plain comparison orders
  // versions: 1.3.255 is 0x4030FF and passes, 1.2.0 is 0x402000 and fails. `float_depth` cannot
  // change the answer, since it only reorders the formats.
  return device.api_version >= API_1_3 && device.depth_clamp &&
         device.lists("VK_KHR_push_descriptor") &&
         choose_depth_format(device.d24s8_attachment, device.d32s8_attachment, float_depth).found;
}

bool queue_family_suits(const DeviceRecord& device, std::uint32_t family, bool float_depth) {
  constexpr std::uint32_t both = QUEUE_GRAPHICS | QUEUE_COMPUTE;
  // The bound is checked first and guards the index after it. One family must hold both bits;
  // further bits are masked away.
  return family < device.queue_family_flags.size() &&
         (device.queue_family_flags[family] & both) == both && device_suits(device, float_depth);
}

int device_rank(DeviceType type) {
  switch (type) {
    case DeviceType::Discrete:
      return 0;
    case DeviceType::Integrated:
      return 1;
    default:
      return 2;
  }
}

std::optional<GpuChoice> choose_gpu(std::span<const DeviceRecord> devices, bool float_depth) {
  std::optional<GpuChoice> chosen;
  int chosen_rank = 0;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const auto& flags = devices[i].queue_family_flags;
    const auto graphics =
        std::ranges::find_if(flags, [](std::uint32_t f) { return (f & QUEUE_GRAPHICS) != 0; });
    // Unfit devices are dropped before ranking, so a discrete GPU that does not suit cannot
    // displace a lesser one that does.
    if (graphics == flags.end() || !device_suits(devices[i], float_depth)) continue;
    const int rank = device_rank(devices[i].type);
    // `!chosen` lets the first fit device in, as no rank is below the starting 0. The strict
    // comparison keeps the earlier device on a tie.
    if (!chosen || rank < chosen_rank) {
      chosen = GpuChoice{i, static_cast<std::uint32_t>(graphics - flags.begin())};
      chosen_rank = rank;
    }
  }
  return chosen;
}

void append_unique(std::vector<std::string>& list, std::string_view name) {
  if (std::ranges::find(list, name) == list.end()) list.emplace_back(name);
}

DevicePlan plan_device(const DeviceRecord& device, std::span<const std::string> extras,
                       const DeviceSwitches& switches) {
  DevicePlan plan;
  // Added without asking the device, so the caller must have checked it with `device_suits`.
  append_unique(plan.extensions, "VK_KHR_push_descriptor");
  for (const auto& name : extras) append_unique(plan.extensions, name);
  // Vulkan requires this extension to be enabled on a device that lists it. The extras may have
  // named it already, in which case it keeps its place there.
  if (device.lists("VK_KHR_portability_subset")) {
    append_unique(plan.extensions, "VK_KHR_portability_subset");
  }

  if (!switches.depth_in_shader && device.lists("VK_EXT_depth_range_unrestricted")) {
    append_unique(plan.extensions, "VK_EXT_depth_range_unrestricted");
    plan.depth_range_unrestricted = true;
  }
  plan.log_lines.push_back(
      fmt::format("depth ranges past 0..1 in the viewport: {}", plan.depth_range_unrestricted));

  // Guest-indexed reads of storage buffers stay inside their buffers where the device can.
  plan.robust_buffer_access = device.robust_buffer_access;
  plan.logic_op = device.logic_op;
  plan.sampler_anisotropy = device.sampler_anisotropy;
  // Without the feature the limit may not be used, and 1 means no anisotropic filtering.
  plan.max_anisotropy = device.sampler_anisotropy ? device.max_sampler_anisotropy : 1.0f;
  plan.log_lines.push_back(
      fmt::format("device features: geometry shaders {}, shader clip distance {}, max anisotropy "
                  "{:.0f}x",
                  device.geometry_shader, device.shader_clip_distance, plan.max_anisotropy));

  if (!switches.static_blend) {
    const bool eds3 = device.lists("VK_EXT_extended_dynamic_state3");
    const bool eds2 = device.lists("VK_EXT_extended_dynamic_state2");
    plan.dynamic_blend = eds3 && device.eds3_color_blend_enable &&
                         device.eds3_color_blend_equation && device.eds3_color_write_mask;
    // The enable comes from state 3 and the op itself from state 2, so both extensions and the
    // core logicOp are needed.
    plan.dynamic_logic_op = plan.dynamic_blend && eds2 && device.logic_op && device.eds2_logic_op &&
                            device.eds3_logic_op_enable;
    plan.log_lines.push_back(
        fmt::format("blend state set as draws go: {}, logic op too: {}, so pipelines warm up at "
                    "start: {}",
                    plan.dynamic_blend, plan.dynamic_logic_op, plan.dynamic_blend));
  }

  if (!switches.no_pipeline_libraries) {
    if (device.lists("VK_EXT_graphics_pipeline_library") &&
        device.lists("VK_KHR_pipeline_library")) {
      plan.log_lines.push_back(fmt::format("pipelines linked from libraries: {}, linked fast: {}",
                                           device.graphics_pipeline_library,
                                           device.graphics_pipeline_library_fast_linking));
      // Fast linking is logged but decides nothing. When the extensions are listed and the feature
      // is false, the line above says so and neither name is added.
      plan.pipeline_libraries = device.graphics_pipeline_library;
      if (plan.pipeline_libraries) {
        append_unique(plan.extensions, "VK_KHR_pipeline_library");
        append_unique(plan.extensions, "VK_EXT_graphics_pipeline_library");
      }
    } else {
      plan.log_lines.emplace_back("pipelines made whole: the device has no pipeline libraries");
    }
  }

  // Decided above but appended here, to keep the order promised in the header. State 2 never comes
  // without state 3, because the dynamic logic op implies dynamic blend.
  if (plan.dynamic_blend) append_unique(plan.extensions, "VK_EXT_extended_dynamic_state3");
  if (plan.dynamic_logic_op) append_unique(plan.extensions, "VK_EXT_extended_dynamic_state2");
  plan.pipeline_statistics = switches.gpu_times && device.pipeline_statistics_query;
  return plan;
}

}  // namespace velmor::vulkan::device
