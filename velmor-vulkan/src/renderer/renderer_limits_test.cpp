// The renderer's reading of device properties and switches, over made-up property records.
#include "velmor-vulkan/src/renderer/renderer_limits.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/fixtures/scoped_env.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Feeds made-up property records and environment values to the limit functions, so no Vulkan
// device is needed. Most tests walk a table of cases in a loop and add the case's name or inputs
// to the failure message, because the failing line alone would not tell which row broke. The rows
// cluster around the edges: zero, the caps, and values just below a step.
constexpr std::uint64_t LIMITS_GIB = 0x40000000;

struct LimitHeap {
  std::uint64_t size = 0;
  bool device_local = false;
};

// The count is separate from the list so that a case can claim fewer or more heaps than it fills.
// The list itself must hold at most 16, since the writes below are not bounds-checked.
VkPhysicalDeviceMemoryProperties memory_with_heaps(const std::vector<LimitHeap>& list,
                                                   std::uint32_t count) {
  VkPhysicalDeviceMemoryProperties m{};
  m.memoryHeapCount = count;
  for (std::size_t i = 0; i < list.size(); ++i) {
    m.memoryHeaps[i].size = list[i].size;
    m.memoryHeaps[i].flags = list[i].device_local ? VK_MEMORY_HEAP_DEVICE_LOCAL_BIT : 0;
  }
  return m;
}

TEST(RendererLimits, LargestDeviceLocalHeap) {
  struct Case {
    const char* name;
    std::vector<LimitHeap> list;
    std::uint32_t count;
    std::uint64_t largest;
  };
  std::vector<LimitHeap> sixteen(16, LimitHeap{LIMITS_GIB, true});
  // The largest heap sits in the last slot, so stopping one short would give 1 GiB instead of 3.
  sixteen[15] = LimitHeap{3 * LIMITS_GIB, true};
  // In the first row the 8 GiB heap is the largest but not device-local, so 6 GiB wins. In the
  // fourth, a count of 1 hides the 9 GiB heap behind it.
  const std::vector<Case> cases = {
      {"the largest local one",
       {{8 * LIMITS_GIB, false}, {2 * LIMITS_GIB, true}, {6 * LIMITS_GIB, true}},
       3,
       6 * LIMITS_GIB},
      {"no local heap: 1 GiB", {{32 * LIMITS_GIB, false}}, 1, LIMITS_GIB},
      {"no heap at all", {}, 0, LIMITS_GIB},
      {"heaps past the count are not looked at",
       {{LIMITS_GIB, true}, {9 * LIMITS_GIB, true}},
       1,
       LIMITS_GIB},
      // A driver's count past the array's 16 reads only the 16.
      {"a count above 16", sixteen, 40, 3 * LIMITS_GIB},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(largest_device_local_heap(memory_with_heaps(c.list, c.count)), c.largest) << c.name;
  }
}

TEST(RendererLimits, PictureBudgets) {
  struct Case {
    std::uint64_t heap;
    bool integrated;
    std::uint32_t allocations;
    std::uint64_t bytes;
    std::uint64_t entries;
  };
  // For 16 GiB, half is 8 and gets capped at 4, while the integrated quarter is 4 and gets capped
  // at 2. The 6 GiB rows stay below the caps, giving 3 and 1.5 GiB. The last row halves a single
  // allocation down to 0 entries.
  const std::vector<Case> cases = {
      {16 * LIMITS_GIB, false, 4096, 4 * LIMITS_GIB, 2048},
      {16 * LIMITS_GIB, true, 4096, 2 * LIMITS_GIB, 2048},
      {6 * LIMITS_GIB, false, 8192, 3 * LIMITS_GIB, 4096},
      {6 * LIMITS_GIB, true, 8192, 3 * LIMITS_GIB / 2, 4096},
      {LIMITS_GIB, false, 1 << 20, LIMITS_GIB / 2, 4096},
      {LIMITS_GIB, true, 1, LIMITS_GIB / 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.heap << " integrated " << c.integrated << " allocations " << c.allocations);
    const PictureBudget budget = picture_budget(c.heap, c.integrated, c.allocations);
    EXPECT_EQ(budget.bytes, c.bytes);
    EXPECT_EQ(budget.entries, c.entries);
  }
}

// The rows cover a minimum of zero, one below the floor, one equal to it and one above, which
// passes through unchanged.
TEST(RendererLimits, OffsetsAlignToAtLeast16) {
  for (const auto& [minimum, align] : std::vector<std::pair<VkDeviceSize, std::uint64_t>>{
           {0, 16}, {1, 16}, {16, 16}, {256, 256}}) {
    EXPECT_EQ(offset_align(minimum), align) << minimum;
  }
}

TEST(RendererLimits, WhereVerticesAreShaded) {
  struct Case {
    bool cpu_switch;
    bool gpu_switch;
    VkPhysicalDeviceType type;
    bool on_gpu;
  };
  constexpr auto DISCRETE = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
  constexpr auto INTEGRATED = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
  constexpr auto CPU = VK_PHYSICAL_DEVICE_TYPE_CPU;
  // A CPU-type device counts as not integrated, so it shades on the GPU path by default. The rows
  // with both switches set pin down that the CPU switch wins on either kind of GPU.
  const std::vector<Case> cases = {
      {false, false, DISCRETE, true},    {false, false, CPU, true},
      {false, false, INTEGRATED, false}, {false, true, INTEGRATED, true},
      {true, false, DISCRETE, false},    {true, true, DISCRETE, false},
      {true, true, INTEGRATED, false},
  };
  for (const auto& c : cases) {
    RendererSwitches switches;
    switches.cpu_shaders = c.cpu_switch;
    switches.gpu_shaders = c.gpu_switch;
    EXPECT_EQ(shades_on_gpu(switches, c.type), c.on_gpu)
        << c.cpu_switch << c.gpu_switch << " type " << c.type;
  }
}

TEST(RendererLimits, ScaleRequests) {
  struct Case {
    std::uint32_t requested;
    std::uint32_t max_image_size;
    std::uint32_t scale;
  };
  // A request of 20 meets the device limit of 8 at 8192, but at 32768 the limit would be 32 and
  // MAX_SCALE holds it to 16. 2047 / 1024 rounds down to 1, and 9215 is one short of allowing 9. A
  // side of 0 still gives 1.
  const std::vector<Case> cases = {
      {0, 16384, 1}, {20, 16384, 16}, {20, 32768, 16}, {20, 8192, 8},   {3, 8192, 3}, {20, 2047, 1},
      {5, 1024, 1},  {7, 0, 1},       {0, 0, 1},       {16, 16384, 16}, {9, 9215, 8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clamp_scale(c.requested, c.max_image_size), c.scale)
        << c.requested << " at " << c.max_image_size;
  }
}

TEST(RendererLimits, BlitsNeedBothWays) {
  // The extra sampled-image bit shows that unrelated features do not disturb the check.
  EXPECT_TRUE(blits_both_ways(VK_FORMAT_FEATURE_BLIT_SRC_BIT | VK_FORMAT_FEATURE_BLIT_DST_BIT |
                              VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT));
  EXPECT_FALSE(blits_both_ways(VK_FORMAT_FEATURE_BLIT_SRC_BIT));
  EXPECT_FALSE(blits_both_ways(VK_FORMAT_FEATURE_BLIT_DST_BIT));
}

TEST(RendererLimits, DepthBlitsAreOffOnlyForZero) {
  struct Case {
    const char* value;  // null: unset
    bool on;
  };
  // Whole strings are compared, so "00" and " 0" leave the blits on, as does the empty string. The
  // byte 0xFF is not valid UTF-8 and still counts as a value.
  for (const auto& c : std::vector<Case>{{nullptr, true},
                                         {"0", false},
                                         {"", true},
                                         {"00", true},
                                         {" 0", true},
                                         {"1", true},
                                         {"\xFF", true}}) {
    // Has to exist before from_environment is called, because the variable is read at that moment;
    // each case gets its own.
    const velmor::testing::ScopedEnv blits("VELMOR_DEPTH_BLITS", c.value);
    EXPECT_EQ(RendererSwitches::from_environment().depth_blits, c.on)
        << (c.value ? c.value : "unset");
  }
  // The others are on whenever present.
  const velmor::testing::ScopedEnv cpu("VELMOR_CPU_SHADERS", "0");
  // Null unsets the variable, so a value inherited from the shell that runs the tests cannot turn
  // the switch on.
  const velmor::testing::ScopedEnv wait("VELMOR_WAIT_FOR_SHADERS", nullptr);
  const auto switches = RendererSwitches::from_environment();
  // Here "0" means on, because only the variable's presence counts for this switch.
  EXPECT_TRUE(switches.cpu_shaders);
  EXPECT_FALSE(switches.wait_for_shaders);
}

TEST(RendererLimits, DeviceNamesAreText) {
  VkPhysicalDeviceProperties p{};
  // 0xC3 opens a two-byte UTF-8 sequence that "(" cannot continue, so that byte alone is replaced
  // and "(" survives. 0xFF is never valid. Each becomes U+FFFD, the bytes EF BF BD.
  const char bad[] = "GPU \xC3( \xFF";
  // sizeof includes the terminating zero, which ends the name inside the field.
  std::memcpy(p.deviceName, bad, sizeof bad);
  EXPECT_EQ(device_name_of(p), "GPU \xEF\xBF\xBD( \xEF\xBF\xBD");
  // A name filling the whole field without its terminating zero.
  std::memset(p.deviceName, 'a', sizeof p.deviceName);
  // The full field length is expected back, neither cut by one for a terminator nor run on into
  // the next member.
  EXPECT_EQ(device_name_of(p), std::string(sizeof p.deviceName, 'a'));
}

}  // namespace
}  // namespace velmor::vulkan::renderer
