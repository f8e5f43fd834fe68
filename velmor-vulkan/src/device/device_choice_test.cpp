// GPU choice and device plans over made-up devices: the paths lavapipe never takes.
#include "velmor-vulkan/src/device/device_choice.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velmor::vulkan::device {
namespace {

// A device that offers everything the renderer can use.
DeviceRecord full_device(DeviceType type = DeviceType::Cpu) {
  // The tests start from this record and break it in one place, so a new requirement in
  // `device_suits` or `plan_device` has to be met here too, or cases would fail for a reason other
  // than the one they name.
  DeviceRecord d;
  d.name = "test GPU";
  d.api_version = API_1_3;
  d.type = type;
  d.queue_family_flags = {QUEUE_GRAPHICS | QUEUE_COMPUTE};
  // The portability subset is left out, so tests that want it add it. The swapchain is listed, yet
  // a plan names it only when the extras ask for it.
  d.extensions = {"VK_KHR_push_descriptor",
                  "VK_EXT_depth_range_unrestricted",
                  "VK_KHR_pipeline_library",
                  "VK_EXT_graphics_pipeline_library",
                  "VK_EXT_extended_dynamic_state3",
                  "VK_EXT_extended_dynamic_state2",
                  "VK_KHR_swapchain"};
  d.robust_buffer_access = d.depth_clamp = d.logic_op = d.sampler_anisotropy = true;
  d.geometry_shader = d.shader_clip_distance = d.pipeline_statistics_query = true;
  d.max_sampler_anisotropy = 16.0f;
  d.d24s8_attachment = d.d32s8_attachment = true;
  d.eds3_color_blend_enable = d.eds3_color_blend_equation = d.eds3_color_write_mask = true;
  d.eds3_logic_op_enable = d.eds2_logic_op = true;
  d.graphics_pipeline_library = d.graphics_pipeline_library_fast_linking = true;
  return d;
}

void drop_extension(DeviceRecord& d, std::string_view name) {
  // Only the name goes; the feature bools of that extension stay true. A case that drops a name
  // therefore proves that the list itself is consulted.
  std::erase(d.extensions, name);
}

TEST(DeviceChoice, WhatADeviceNeeds) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(DeviceRecord&);
    bool suits;
  };
  // The two versions lie on either side of the bound 0x403000. Losing one depth format is harmless
  // and losing both is not. The cleared list fails because push descriptors are then no longer
  // listed.
  const Case cases[] = {
      {"everything", [](DeviceRecord&) {}, true},
      {"Vulkan 1.2", [](DeviceRecord& d) { d.api_version = 0x402000; }, false},
      {"Vulkan 1.3.255", [](DeviceRecord& d) { d.api_version = 0x4030FF; }, true},
      {"no push descriptors", [](DeviceRecord& d) { drop_extension(d, "VK_KHR_push_descriptor"); },
       false},
      {"no depthClamp", [](DeviceRecord& d) { d.depth_clamp = false; }, false},
      {"only D32S8", [](DeviceRecord& d) { d.d24s8_attachment = false; }, true},
      {"only D24S8", [](DeviceRecord& d) { d.d32s8_attachment = false; }, true},
      {"no depth format", [](DeviceRecord& d) { d.d24s8_attachment = d.d32s8_attachment = false; },
       false},
      {"an unreadable extension list", [](DeviceRecord& d) { d.extensions.clear(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh record for each case, so that one change does not carry over into the next.
    DeviceRecord d = full_device();
    c.change(d);
    EXPECT_EQ(device_suits(d, false), c.suits);
    // The float switch changes which format is tried first and not whether one is found, so the
    // expected answer is the same.
    EXPECT_EQ(device_suits(d, true), c.suits);
    // The only device: nothing is chosen.
    EXPECT_EQ(choose_gpu(std::vector{d}, false).has_value(), c.suits);
  }
}

TEST(DeviceChoice, DepthFormatOrder) {
  struct Case {
    bool d24, d32, float_depth;
    DepthFormatChoice choice;
  };
  // The third and fourth cases are the fallbacks, where the favoured format is missing and the
  // other is taken. The empty choice stands for found false and format 0, and the comparison
  // covers both fields.
  const Case cases[] = {
      {true, true, false, {true, FORMAT_D24S8}},
      {true, true, true, {true, FORMAT_D32S8}},
      {false, true, false, {true, FORMAT_D32S8}},
      {true, false, true, {true, FORMAT_D24S8}},
      {false, false, false, {}},
      {false, false, true, {}},
  };
  for (const auto& c : cases) {
    // The bools print as digits, so a failure in the first case is labelled 110.
    SCOPED_TRACE(::testing::Message() << c.d24 << c.d32 << c.float_depth);
    EXPECT_EQ(choose_depth_format(c.d24, c.d32, c.float_depth), c.choice);
  }
}

TEST(DeviceChoice, RankAndOrder) {
  const auto integrated = full_device(DeviceType::Integrated);
  const auto discrete = full_device(DeviceType::Discrete);
  const auto cpu = full_device(DeviceType::Cpu);
  // Discrete, so it would win on rank if its version were not checked first.
  auto old = full_device(DeviceType::Discrete);
  old.api_version = 0x402000;
  auto compute_only = full_device(DeviceType::Discrete);
  // `device_suits` would accept this one, as it does not look at queue families; it is the search
  // for a GRAPHICS family in `choose_gpu` that turns it down.
  compute_only.queue_family_flags = {QUEUE_COMPUTE};
  auto second_family = full_device(DeviceType::Integrated);
  // Families 1 and 2 both have GRAPHICS, and the first of them is expected, so the choice below is
  // device 1 with family 1.
  second_family.queue_family_flags = {QUEUE_COMPUTE, QUEUE_GRAPHICS, QUEUE_GRAPHICS};

  struct Case {
    const char* what;
    std::vector<DeviceRecord> devices;
    std::optional<GpuChoice> choice;
  };
  // Each choice is a device index, then a family index. The integrated and discrete pair gives
  // device 1, as rank 0 beats rank 1 although it comes later; equal ranks give device 0.
  const Case cases[] = {
      {"integrated, then discrete", {integrated, discrete}, GpuChoice{1, 0}},
      {"two discrete", {discrete, discrete}, GpuChoice{0, 0}},
      {"a CPU device, then integrated", {cpu, integrated}, GpuChoice{1, 0}},
      {"two CPU devices", {cpu, cpu}, GpuChoice{0, 0}},
      {"an unsuiting discrete one", {cpu, old}, GpuChoice{0, 0}},
      {"a discrete one without graphics", {integrated, compute_only}, GpuChoice{0, 0}},
      {"the first graphics family", {cpu, second_family}, GpuChoice{1, 1}},
      {"nothing suits", {old, compute_only}, std::nullopt},
      {"no devices", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(choose_gpu(c.devices, false), c.choice);
  }
}

TEST(DeviceChoice, QueueFamilyNeedsGraphicsAndCompute) {
  auto d = full_device();
  // Family 0 lacks COMPUTE and family 2 lacks GRAPHICS. Family 1 has both plus a further bit,
  // which must not matter. Index 3 is one past the end.
  d.queue_family_flags = {QUEUE_GRAPHICS, QUEUE_GRAPHICS | QUEUE_COMPUTE | 0x4, QUEUE_COMPUTE};
  EXPECT_FALSE(queue_family_suits(d, 0, false));
  EXPECT_TRUE(queue_family_suits(d, 1, false));
  EXPECT_FALSE(queue_family_suits(d, 2, false));
  EXPECT_FALSE(queue_family_suits(d, 3, false));
  // Family 1 still has both bits, but the device as a whole no longer suits, and that alone must
  // be enough to refuse it.
  d.depth_clamp = false;
  EXPECT_FALSE(queue_family_suits(d, 1, false));
}

TEST(DevicePlan, AFullDevice) {
  // No extras and every switch off, so the plan depends on the device alone.
  const DevicePlan plan = plan_device(full_device(), {}, {});
  // Comparing the whole vector pins the order as well as the names. VK_KHR_swapchain is absent
  // although the device lists it, since nobody asked for it.
  EXPECT_EQ(plan.extensions,
            (std::vector<std::string>{"VK_KHR_push_descriptor", "VK_EXT_depth_range_unrestricted",
                                      "VK_KHR_pipeline_library", "VK_EXT_graphics_pipeline_library",
                                      "VK_EXT_extended_dynamic_state3",
                                      "VK_EXT_extended_dynamic_state2"}));
  EXPECT_TRUE(plan.robust_buffer_access);
  EXPECT_TRUE(plan.logic_op);
  EXPECT_TRUE(plan.dynamic_blend);
  EXPECT_TRUE(plan.dynamic_logic_op);
  EXPECT_TRUE(plan.pipeline_libraries);
  EXPECT_TRUE(plan.depth_range_unrestricted);
  EXPECT_FALSE(plan.pipeline_statistics);  // only with VELMOR_GPU_TIMES
  EXPECT_EQ(plan.max_anisotropy, 16.0f);
  // The order matters to the tests below, which look lines up by index: 1 for the features, 2 for
  // the blend state and 3 for the pipeline libraries.
  EXPECT_EQ(plan.log_lines,
            (std::vector<std::string>{
                "depth ranges past 0..1 in the viewport: true",
                "device features: geometry shaders true, shader clip distance true, max "
                "anisotropy 16x",
                "blend state set as draws go: true, logic op too: true, so pipelines warm up at "
                "start: true",
                "pipelines linked from libraries: true, linked fast: true"}));
}

TEST(DevicePlan, ExtrasComeSecondAndNoNameTwice) {
  auto d = full_device();
  d.extensions.emplace_back("VK_KHR_portability_subset");
  // The push descriptors are already in the plan when the extras are read, and the second
  // swapchain is a repeat, so four extras add two names. The device then offers the portability
  // subset itself, which is skipped too, leaving three names in all.
  const std::vector<std::string> extras{"VK_KHR_swapchain", "VK_KHR_portability_subset",
                                        "VK_KHR_push_descriptor", "VK_KHR_swapchain"};
  DeviceSwitches switches;
  // With these three switches on, the optional extensions drop out even though the device offers
  // every one of them, so the list shows only the required name, the extras and the portability
  // subset.
  switches.depth_in_shader = true;
  switches.static_blend = true;
  switches.no_pipeline_libraries = true;
  const DevicePlan plan = plan_device(d, extras, switches);
  EXPECT_EQ(plan.extensions, (std::vector<std::string>{"VK_KHR_push_descriptor", "VK_KHR_swapchain",
                                                       "VK_KHR_portability_subset"}));
  EXPECT_FALSE(plan.depth_range_unrestricted);
  EXPECT_FALSE(plan.dynamic_blend);
  EXPECT_FALSE(plan.dynamic_logic_op);
  EXPECT_FALSE(plan.pipeline_libraries);
  // The blend and pipeline-library lines are left out with their switches.
  EXPECT_EQ(plan.log_lines,
            (std::vector<std::string>{"depth ranges past 0..1 in the viewport: false",
                                      "device features: geometry shaders true, shader clip "
                                      "distance true, max anisotropy 16x"}));
}

TEST(DevicePlan, ThePortabilitySubsetFollowsTheExtras) {
  auto d = full_device();
  d.extensions.emplace_back("VK_KHR_portability_subset");
  const std::vector<std::string> extras{"VK_KHR_swapchain"};
  const DevicePlan plan = plan_device(d, extras, {});
  // Stops the test before the indexing below could read past a shorter list.
  ASSERT_GE(plan.extensions.size(), 4u);
  EXPECT_EQ(plan.extensions[1], "VK_KHR_swapchain");
  EXPECT_EQ(plan.extensions[2], "VK_KHR_portability_subset");
  // The portability subset goes in ahead of the optional extensions, so the first of those lands
  // at index 3.
  EXPECT_EQ(plan.extensions[3], "VK_EXT_depth_range_unrestricted");
}

TEST(DevicePlan, PipelineLibraries) {
  struct Case {
    const char* what;
    void (*change)(DeviceRecord&);
    bool libraries;
    const char* line;
  };
  // The first two cases keep both extensions listed and vary the features: only the main feature
  // decides, while slow linking merely alters the line. The last two drop one name each, and
  // either loss gives the other line, although the feature bools are still true.
  const Case cases[] = {
      {"the feature false",
       [](DeviceRecord& d) {
         d.graphics_pipeline_library = false;
         d.graphics_pipeline_library_fast_linking = false;
       },
       false, "pipelines linked from libraries: false, linked fast: false"},
      {"slow linking", [](DeviceRecord& d) { d.graphics_pipeline_library_fast_linking = false; },
       true, "pipelines linked from libraries: true, linked fast: false"},
      {"no VK_KHR_pipeline_library",
       [](DeviceRecord& d) { drop_extension(d, "VK_KHR_pipeline_library"); }, false,
       "pipelines made whole: the device has no pipeline libraries"},
      {"no VK_EXT_graphics_pipeline_library",
       [](DeviceRecord& d) { drop_extension(d, "VK_EXT_graphics_pipeline_library"); }, false,
       "pipelines made whole: the device has no pipeline libraries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = full_device();
    c.change(d);
    const DevicePlan plan = plan_device(d, {}, {});
    EXPECT_EQ(plan.pipeline_libraries, c.libraries);
    // Index 3 is right because the switches are off and the blend line therefore sits at 2. `at`
    // throws if the line was never logged.
    EXPECT_EQ(plan.log_lines.at(3), c.line);
    const auto named = [&](std::string_view n) {
      return std::ranges::find(plan.extensions, n) != plan.extensions.end();
    };
    // Both names appear together or not at all, so a plan without the feature must not ask for
    // either extension.
    EXPECT_EQ(named("VK_KHR_pipeline_library"), c.libraries);
    EXPECT_EQ(named("VK_EXT_graphics_pipeline_library"), c.libraries);
  }
}

TEST(DevicePlan, DynamicBlendAndLogicOp) {
  struct Case {
    const char* what;
    void (*change)(DeviceRecord&);
    bool blend, logic, core_logic_op;
  };
  // The first four cases each remove one need of the dynamic logic op and leave dynamic blend
  // alone. The last two remove a need of dynamic blend, and the logic op falls with it although
  // its own features are still there. The case where both are true is in AFullDevice.
  const Case cases[] = {
      {"no LogicOpEnable", [](DeviceRecord& d) { d.eds3_logic_op_enable = false; }, true, false,
       true},
      {"no core logicOp", [](DeviceRecord& d) { d.logic_op = false; }, true, false, false},
      {"no state-2 logic op", [](DeviceRecord& d) { d.eds2_logic_op = false; }, true, false, true},
      {"state 2 not listed",
       [](DeviceRecord& d) { drop_extension(d, "VK_EXT_extended_dynamic_state2"); }, true, false,
       true},
      {"no dynamic write mask", [](DeviceRecord& d) { d.eds3_color_write_mask = false; }, false,
       false, true},
      {"state 3 not listed",
       [](DeviceRecord& d) { drop_extension(d, "VK_EXT_extended_dynamic_state3"); }, false, false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = full_device();
    c.change(d);
    const DevicePlan plan = plan_device(d, {}, {});
    EXPECT_EQ(plan.dynamic_blend, c.blend);
    EXPECT_EQ(plan.dynamic_logic_op, c.logic);
    // The core feature is carried over by itself, so it stays true when only the dynamic side is
    // lost.
    EXPECT_EQ(plan.logic_op, c.core_logic_op);
    const auto count = [&](std::string_view n) { return std::ranges::count(plan.extensions, n); };
    EXPECT_EQ(count("VK_EXT_extended_dynamic_state3"), c.blend ? 1 : 0);
    // No case here ends with a dynamic logic op, so state 2 must not be requested, even by the
    // devices that list it.
    EXPECT_EQ(count("VK_EXT_extended_dynamic_state2"), 0);
    EXPECT_EQ(plan.log_lines.at(2),
              fmt::format("blend state set as draws go: {}, logic op too: false, so pipelines "
                          "warm up at start: {}",
                          c.blend, c.blend));
  }
}

TEST(DevicePlan, StatisticsAnisotropyAndRobustAccess) {
  auto d = full_device();
  DeviceSwitches times;
  times.gpu_times = true;
  // The switch and the feature are tried together first, then the feature is taken away with the
  // switch still on.
  EXPECT_TRUE(plan_device(d, {}, times).pipeline_statistics);
  d.pipeline_statistics_query = false;
  EXPECT_FALSE(plan_device(d, {}, times).pipeline_statistics);

  // The record's limit stays at 16, so the 1 expected below proves that the feature and not the
  // limit decides.
  d.sampler_anisotropy = false;
  d.robust_buffer_access = false;
  d.geometry_shader = false;
  const DevicePlan plan = plan_device(d, {}, {});
  EXPECT_EQ(plan.max_anisotropy, 1.0f);
  EXPECT_FALSE(plan.sampler_anisotropy);
  EXPECT_FALSE(plan.robust_buffer_access);
  // The shader clip distance is untouched and still true, which shows that the two shader features
  // are reported separately.
  EXPECT_EQ(plan.log_lines.at(1),
            "device features: geometry shaders false, shader clip distance true, max anisotropy "
            "1x");
}

}  // namespace
}  // namespace velmor::vulkan::device
