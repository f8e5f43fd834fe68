// The presenter's choices over made-up devices and surfaces.
#include "velmor-present/src/vulkan/present_choice.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

namespace velmor::present::vulkan {
namespace {

// Feeds hand-built records to the pure choice functions and compares their answers, so no Vulkan
// instance, device or window is needed. The two helpers fill in the smallest input a case can use:
// a device with one family that presents, and a surface that leaves its size to the application.
// Most tests walk a table or a short run of calls in which neighbouring inputs differ in one
// respect, so a failure points at the rule that changed. The last test edits one set of GPU
// properties step by step, so its later checks depend on what earlier steps left behind.
constexpr VkQueueFlags GRAPHICS = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
// Has no graphics bit, so a family with these flags must be passed over even when it presents.
constexpr VkQueueFlags TRANSFER = VK_QUEUE_TRANSFER_BIT;

// With a single family that presents, the expected family index is 0 and only the device type
// decides between devices.
PresentDeviceRecord presenting(VkPhysicalDeviceType type) {
  return {type, {{GRAPHICS, true}}};
}

TEST(PresentDevice, ChoiceTable) {
  const auto integrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
  const auto discrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
  const auto cpu = VK_PHYSICAL_DEVICE_TYPE_CPU;
  struct Case {
    const char* what;
    std::vector<PresentDeviceRecord> devices;
    PresentDeviceChoice expected;
  };
  // The expected pair is the device index, then the family index within that device. In the row
  // expecting {0, 2}, family 0 lacks graphics, family 1 cannot present, and family 2 wins over the
  // equally good family 3.
  const Case cases[] = {
      {"equal scores: the first", {presenting(integrated), presenting(integrated)}, {0, 0}},
      {"integrated then discrete", {presenting(integrated), presenting(discrete)}, {1, 0}},
      {"a lower score never replaces", {presenting(discrete), presenting(integrated)}, {0, 0}},
      {"a discrete one that cannot present loses to a CPU",
       {{discrete, {{GRAPHICS, false}}}, presenting(cpu)},
       {1, 0}},
      {"the first graphics family that presents",
       {{cpu, {{TRANSFER, std::nullopt}, {GRAPHICS, false}, {GRAPHICS, true}, {GRAPHICS, true}}}},
       {0, 2}},
      {"a failing support query only skips the family",
       {{cpu, {{GRAPHICS, std::nullopt}, {GRAPHICS, true}}}},
       {0, 1}},
      {"a presenting family without graphics does not count",
       {{discrete, {{TRANSFER, true}}}, presenting(integrated)},
       {1, 0}},
  };
  for (const auto& c : cases) {
    const auto chosen = choose_present_device(c.devices);
    // The assertion has to stop the test here, because dereferencing a result that holds an error
    // is undefined.
    ASSERT_TRUE(chosen.has_value()) << c.what;
    EXPECT_EQ(*chosen, c.expected) << c.what;
  }
}

TEST(PresentDevice, NoneThatPresentsIsTheError) {
  // The three ways to end up without a choice: no device at all, a graphics family that cannot
  // present, and a failed query beside a family that presents but has no graphics. A high device
  // score does not rescue the last two.
  const std::vector<std::vector<PresentDeviceRecord>> cases = {
      {},
      {{VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, {{GRAPHICS, false}}}},
      {{VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, {{GRAPHICS, std::nullopt}, {TRANSFER, true}}}},
  };
  for (const auto& devices : cases) {
    const auto chosen = choose_present_device(devices);
    ASSERT_FALSE(chosen.has_value());
    // The text is spelled out instead of using NO_PRESENTING_DEVICE, so a change to the constant
    // shows up here.
    EXPECT_EQ(chosen.error(), "no Vulkan device can present to this window");
  }
}

TEST(SurfaceFormat, TheUnormSrgbPairElseTheFirst) {
  const VkSurfaceFormatKHR srgb{VK_FORMAT_R8G8B8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  const VkSurfaceFormatKHR wanted{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  // Shares its format with the wanted pair and differs only in colour space. It stands before the
  // wanted one in the first list, so a match on the format alone would return it.
  const VkSurfaceFormatKHR other_space{VK_FORMAT_B8G8R8A8_UNORM,
                                       VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT};
  const std::vector<VkSurfaceFormatKHR> with = {srgb, other_space, wanted};
  EXPECT_EQ(choose_surface_format(with)->format, VK_FORMAT_B8G8R8A8_UNORM);
  // The format check above would pass for either B8G8R8A8_UNORM entry; the colour space tells
  // which one was taken.
  EXPECT_EQ(choose_surface_format(with)->colorSpace, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR);
  // Neither entry is the wanted pair, so the first is returned as it is, extended linear colour
  // space included.
  const std::vector<VkSurfaceFormatKHR> without = {other_space, srgb};
  EXPECT_EQ(choose_surface_format(without)->colorSpace, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT);
  EXPECT_FALSE(choose_surface_format({}).has_value());
  EXPECT_TRUE(is_srgb_format(VK_FORMAT_R8G8B8A8_SRGB));
  EXPECT_TRUE(is_srgb_format(VK_FORMAT_B8G8R8A8_SRGB));
  EXPECT_FALSE(is_srgb_format(VK_FORMAT_B8G8R8A8_UNORM));
}

TEST(PresentMode, Names) {
  EXPECT_EQ(present_mode_name(VK_PRESENT_MODE_IMMEDIATE_KHR), "immediate");
  EXPECT_EQ(present_mode_name(VK_PRESENT_MODE_MAILBOX_KHR), "mailbox");
  EXPECT_EQ(present_mode_name(VK_PRESENT_MODE_FIFO_KHR), "fifo");
  EXPECT_EQ(present_mode_name(VK_PRESENT_MODE_FIFO_RELAXED_KHR), "fifo relaxed");
  // A mode without a name of its own prints as the decimal value of its enumerator.
  EXPECT_EQ(present_mode_name(VK_PRESENT_MODE_SHARED_DEMAND_REFRESH_KHR), "1000111000");
}

TEST(PresentMode, TheSwitchNamesAModeExactly) {
  EXPECT_EQ(forced_present_mode("immediate"), VK_PRESENT_MODE_IMMEDIATE_KHR);
  EXPECT_EQ(forced_present_mode("mailbox"), VK_PRESENT_MODE_MAILBOX_KHR);
  EXPECT_EQ(forced_present_mode("fifo"), VK_PRESENT_MODE_FIFO_KHR);
  // Case and leading spaces count. "fifo relaxed" is a name present_mode_name gives, yet the
  // switch does not accept it, so the two functions are not inverses.
  for (const char* ignored : {"Mailbox", " fifo", "fifo relaxed", "", "\xff"}) {
    EXPECT_FALSE(forced_present_mode(ignored).has_value()) << ignored;
  }
  EXPECT_FALSE(forced_present_mode(nullptr).has_value());
}

TEST(PresentMode, ChoiceTable) {
  using M = VkPresentModeKHR;
  const M immediate = VK_PRESENT_MODE_IMMEDIATE_KHR;
  const M mailbox = VK_PRESENT_MODE_MAILBOX_KHR;
  const M fifo = VK_PRESENT_MODE_FIFO_KHR;
  const M relaxed = VK_PRESENT_MODE_FIFO_RELAXED_KHR;
  struct Case {
    std::optional<M> forced;
    bool vsync;
    std::vector<M> supported;
    M expected;
  };
  // The preference order is the function's own, not the order the surface reports: {fifo, mailbox,
  // immediate} with vsync still gives mailbox. The last two rows give FIFO although it is not in
  // the list; Vulkan requires surfaces to support it, which makes it the fallback.
  const Case cases[] = {
      // A forced mode without support is FIFO, never the vsync lists' choice.
      {mailbox, false, {immediate, fifo}, fifo},
      {mailbox, true, {immediate, mailbox, fifo}, mailbox},
      {immediate, true, {immediate, mailbox, fifo}, immediate},
      {std::nullopt, true, {immediate, fifo}, fifo},
      {std::nullopt, false, {immediate, fifo}, immediate},
      {std::nullopt, true, {fifo, mailbox, immediate}, mailbox},
      {std::nullopt, false, {fifo, mailbox}, mailbox},
      {std::nullopt, true, {relaxed}, fifo},
      {std::nullopt, false, {}, fifo},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_present_mode(c.forced, c.vsync, c.supported), c.expected)
        << (c.forced ? present_mode_name(*c.forced) : "unforced") << " vsync " << c.vsync;
  }
}

VkSurfaceCapabilitiesKHR capabilities(std::uint32_t min_images, std::uint32_t max_images) {
  VkSurfaceCapabilitiesKHR c{};
  c.minImageCount = min_images;
  c.maxImageCount = max_images;
  // The all-ones extent is Vulkan's mark for a surface whose size the swapchain decides; any other
  // value is taken as the real size.
  c.currentExtent = {std::numeric_limits<std::uint32_t>::max(),
                     std::numeric_limits<std::uint32_t>::max()};
  // Width and height get different limits, so swapped axes would show in the results.
  c.minImageExtent = {16, 8};
  c.maxImageExtent = {1024, 512};
  return c;
}

TEST(Swapchain, ImageCountAndExtent) {
  // 2 + 1 = 3 is cut back to the maximum of 2. On the next line the maximum of 0 means no limit,
  // so 3 stands.
  EXPECT_EQ(swapchain_image_count(capabilities(2, 2)), 2U);
  EXPECT_EQ(swapchain_image_count(capabilities(2, 0)), 3U);
  EXPECT_EQ(swapchain_image_count(capabilities(2, 8)), 3U);

  auto c = capabilities(2, 0);
  EXPECT_EQ(swapchain_extent(c, {800, 600}).width, 800U);
  // 800 lies within 16 to 1024 and is kept, while 600 exceeds 512 and is cut; each axis is clamped
  // separately.
  EXPECT_EQ(swapchain_extent(c, {800, 600}).height, 512U);
  EXPECT_EQ(swapchain_extent(c, {1, 1}).width, 16U);
  EXPECT_EQ(swapchain_extent(c, {1, 1}).height, 8U);
  c.currentExtent = {0, 0};  // minimised: the surface's own extent is kept, zero included
  EXPECT_EQ(swapchain_extent(c, {800, 600}).width, 0U);
  c.currentExtent = {640, 480};
  EXPECT_EQ(swapchain_extent(c, {800, 600}).width, 640U);
}

TEST(Swapchain, CompositeAlphaOrder) {
  // Both bits are offered, so only the order of preference can decide between them.
  EXPECT_EQ(choose_composite_alpha(VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR |
                                   VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR),
            VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR);
  EXPECT_EQ(choose_composite_alpha(VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR |
                                   VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR),
            VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR);
  // No bit is set, and a usable value must still come back for the swapchain.
  EXPECT_EQ(choose_composite_alpha(0), VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR);
}

TEST(GpuSummaryOf, MemoryAnisotropyNameAndKind) {
  VkPhysicalDeviceProperties properties{};
  std::strcpy(properties.deviceName, "Made-up GPU");
  properties.deviceType = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
  properties.limits.maxSamplerAnisotropy = 16.0F;
  VkPhysicalDeviceFeatures features{};
  features.samplerAnisotropy = VK_TRUE;
  VkPhysicalDeviceMemoryProperties memory{};
  memory.memoryHeapCount = 3;
  // Only device-local heaps count: 8 GiB is 8192 MiB, plus 256 MiB makes 8448. The 16 GiB heap
  // between them lacks the flag and is left out.
  memory.memoryHeaps[0] = {8ULL << 30, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
  memory.memoryHeaps[1] = {16ULL << 30, 0};
  memory.memoryHeaps[2] = {256ULL << 20, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};

  const GpuSummary s = summarise_gpu(properties, features, memory);
  EXPECT_EQ(s.device_local_mib, 8448U);
  EXPECT_EQ(s.anisotropy, 16U);
  EXPECT_EQ(s.name, "Made-up GPU");
  EXPECT_EQ(s.kind, GpuSummary::discrete);

  struct Case {
    float max;
    bool supported;
    std::uint32_t expected;
  };
  // The limit is kept within 1 to 16 and its fraction dropped: 0.5 gives 1, 64 gives 16, 4.9 gives
  // 4. Without the feature the answer is 1, whatever the limit says.
  for (const Case c : {Case{16.0F, true, 16}, Case{0.5F, true, 1}, Case{16.0F, false, 1},
                       Case{64.0F, true, 16}, Case{4.9F, true, 4}}) {
    properties.limits.maxSamplerAnisotropy = c.max;
    features.samplerAnisotropy = c.supported ? VK_TRUE : VK_FALSE;
    EXPECT_EQ(summarise_gpu(properties, features, memory).anisotropy, c.expected) << c.max;
  }

  // Sizes saturate; only 16 heaps are read; a name's bad bytes are replaced.
  memory.memoryHeapCount = 2;
  memory.memoryHeaps[0] = {~0ULL, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
  memory.memoryHeaps[1] = {~0ULL, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
  // The largest 64-bit byte count shifted down to MiB, 2^44 - 1, and not twice that for the two
  // heaps.
  EXPECT_EQ(summarise_gpu(properties, features, memory).device_local_mib, ~0ULL >> 20);
  // The count exceeds the 16 entries of the heap array, so a loop that trusted it would read past
  // the end.
  memory.memoryHeapCount = 40;
  memory.memoryHeaps[0] = {1ULL << 20, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
  memory.memoryHeaps[1] = {0, 0};
  // Heap 2 still holds the 256 device-local MiB from above; without clearing it the sum would be
  // 257 instead of 1.
  for (std::uint32_t i = 2; i < VK_MAX_MEMORY_HEAPS; ++i) memory.memoryHeaps[i] = {0, 0};
  EXPECT_EQ(summarise_gpu(properties, features, memory).device_local_mib, 1U);
  // The byte 0xff cannot occur in UTF-8; it comes back as U+FFFD, the three bytes ef bf bd.
  std::strcpy(properties.deviceName, "GPU \xff");
  properties.deviceType = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
  EXPECT_EQ(summarise_gpu(properties, features, memory).name, "GPU \xef\xbf\xbd");
  EXPECT_EQ(summarise_gpu(properties, features, memory).kind, GpuSummary::integrated);
  properties.deviceType = VK_PHYSICAL_DEVICE_TYPE_CPU;
  EXPECT_EQ(summarise_gpu(properties, features, memory).kind, GpuSummary::other);
}

}  // namespace
}  // namespace velmor::present::vulkan
