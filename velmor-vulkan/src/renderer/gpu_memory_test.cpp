// Memory types, mapped buffers and images: over fake memory properties and on lavapipe.
#include "velmor-vulkan/src/renderer/gpu_memory.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmor-vulkan/src/renderer/gpu_image.hpp"
#include "velmor-vulkan/testing/renderer/hardware_test_support.hpp"

namespace velmor::vulkan::renderer {
namespace {

constexpr VkMemoryPropertyFlags LOCAL = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
constexpr VkMemoryPropertyFlags VISIBLE = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
constexpr VkMemoryPropertyFlags COHERENT = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
constexpr VkMemoryPropertyFlags CACHED = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;

// The fake allocator: the types it was asked for, and the one type whose allocation fails.
std::vector<std::uint32_t> types_tried;
std::uint32_t failing_type = 99;
PFN_vkAllocateMemory real_allocate = nullptr;

VKAPI_ATTR VkResult VKAPI_CALL fake_allocate(VkDevice device, const VkMemoryAllocateInfo* info,
                                             const VkAllocationCallbacks* callbacks,
                                             VkDeviceMemory* memory) {
  types_tried.push_back(info->memoryTypeIndex);
  if (info->memoryTypeIndex == failing_type) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  if (real_allocate) return real_allocate(device, info, callbacks, memory);
  *memory = reinterpret_cast<VkDeviceMemory>(std::uintptr_t{0x100} + info->memoryTypeIndex);
  return VK_SUCCESS;
}

RendererDevice fake_device(std::vector<VkMemoryPropertyFlags> types) {
  RendererDevice d;
  d.device = reinterpret_cast<VkDevice>(std::uintptr_t{1});
  d.memory_properties.memoryTypeCount = static_cast<std::uint32_t>(types.size());
  for (std::size_t i = 0; i < types.size(); ++i) {
    d.memory_properties.memoryTypes[i].propertyFlags = types[i];
  }
  d.v10.vkAllocateMemory = &fake_allocate;
  return d;
}

// Only the first type that passes is tried; its failure is the answer.
TEST(AllocateMemory, TriesTheFirstPassingTypeOnly) {
  real_allocate = nullptr;
  const RendererDevice d = fake_device({LOCAL, VISIBLE | COHERENT, VISIBLE | COHERENT | CACHED});
  struct Case {
    std::uint32_t allowed;
    VkMemoryPropertyFlags required;
    std::uint32_t failing;
    std::vector<std::uint32_t> tried;
    std::string error;  // empty: success, with the last type tried
  };
  const std::vector<Case> cases{
      {0b111, VISIBLE, 1, {1}, "could not allocate memory, ERROR_OUT_OF_DEVICE_MEMORY"},
      {0b111, VISIBLE, 99, {1}, ""},
      {0b101, VISIBLE | COHERENT, 99, {2}, ""},
      {0b111, CACHED, 2, {2}, "could not allocate memory, ERROR_OUT_OF_DEVICE_MEMORY"},
      {0b011, CACHED, 99, {}, "no memory type fits"},
      {0b000, 0, 99, {}, "no memory type fits"},
      // Bits past the device's types name nothing.
      {0b1000, 0, 99, {}, "no memory type fits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.allowed);
    types_tried.clear();
    failing_type = c.failing;
    const auto got = allocate_memory(d, 4096, c.allowed, c.required);
    EXPECT_EQ(types_tried, c.tried);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->flags, d.memory_properties.memoryTypes[c.tried.back()].propertyFlags);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
  failing_type = 99;
}

using HostBuffers = HardwareTest;

// Host buffers over lavapipe's memory with flags taken away from its copy of the types: cached
// memory first when asked for, else coherent; `non_coherent` follows the chosen type.
TEST_F(HostBuffers, PreferCachedFallsBackToCoherent) {
  struct Case {
    VkMemoryPropertyFlags removed;
    bool prefer_cached;
    bool non_coherent;
  };
  const std::vector<Case> cases{
      {0, true, false},
      {CACHED, true, false},
      {COHERENT, true, true},
      {CACHED, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.removed << " " << c.prefer_cached);
    RendererDevice d = device;
    for (auto& t : d.memory_properties.memoryTypes) t.propertyFlags &= ~c.removed;
    auto made = create_host_buffer(d, 1000, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, c.prefer_cached);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->size, 1000U);
    EXPECT_EQ(made->non_coherent, c.non_coherent);
    ASSERT_NE(made->mapped, nullptr);
    made->mapped[999] = 7;  // mapped whole
    destroy_buffer(d, *made);
    EXPECT_EQ(made->buffer, VK_NULL_HANDLE);
  }
}

// When the cached try fails to allocate and no coherent type exists, the second error is the
// one kept; the buffer made for it is gone (the device's teardown reports nothing).
TEST_F(HostBuffers, OnlyTheSecondErrorIsKept) {
  RendererDevice d = device;
  for (auto& t : d.memory_properties.memoryTypes) t.propertyFlags &= ~COHERENT;
  real_allocate = device.v10.vkAllocateMemory;
  d.v10.vkAllocateMemory = &fake_allocate;
  failing_type = 0;
  types_tried.clear();
  const auto made = create_host_buffer(d, 256, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, true);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "no memory type fits");
  EXPECT_EQ(types_tried, std::vector<std::uint32_t>{0});
  failing_type = 99;
  real_allocate = nullptr;
}

VKAPI_ATTR VkResult VKAPI_CALL failing_view(VkDevice, const VkImageViewCreateInfo*,
                                            const VkAllocationCallbacks*, VkImageView*) {
  return VK_ERROR_OUT_OF_HOST_MEMORY;
}
VKAPI_ATTR VkResult VKAPI_CALL failing_bind(VkDevice, VkImage, VkDeviceMemory, VkDeviceSize) {
  return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}
VKAPI_ATTR VkResult VKAPI_CALL failing_image(VkDevice, const VkImageCreateInfo*,
                                             const VkAllocationCallbacks*, VkImage*) {
  return VK_ERROR_FORMAT_NOT_SUPPORTED;
}

using Images = HardwareTest;

const ImageShape SHAPE{64,
                       32,
                       3,
                       VK_FORMAT_R8G8B8A8_UNORM,
                       VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                       VK_IMAGE_ASPECT_COLOR_BIT};

// An image is in layout GENERAL once its batch runs: a clear naming that layout is valid.
TEST_F(Images, MadeInLayoutGeneralThroughTheCurrentBatch) {
  ASSERT_TRUE(batches->submit_batch());
  EXPECT_FALSE(batches->recording());
  auto made = create_image(device, *batches, SHAPE);
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(batches->recording());  // begun for the layout change
  const VkClearColorValue colour{{0.0F, 0.5F, 1.0F, 1.0F}};
  const VkImageSubresourceRange all{VK_IMAGE_ASPECT_COLOR_BIT, 0, 3, 0, 1};
  device.v10.vkCmdClearColorImage(batches->command_buffer(), made->image, VK_IMAGE_LAYOUT_GENERAL,
                                  &colour, 1, &all);
  ASSERT_TRUE(batches->submit_batch());
  ASSERT_TRUE(batches->wait_for_batch());
  destroy_image(device, *made);
}

// Each failing step gives its text and leaves nothing made.
TEST_F(Images, AFailingStepLeavesNothing) {
  struct Case {
    const char* step;
    std::string error;
  };
  const std::vector<Case> cases{
      {"image", "could not create an image, ERROR_FORMAT_NOT_SUPPORTED"},
      {"memory", "no memory type fits"},
      {"bind", "could not bind image memory, ERROR_OUT_OF_DEVICE_MEMORY"},
      {"view", "could not create an image view, ERROR_OUT_OF_HOST_MEMORY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    RendererDevice d = device;
    const std::string step = c.step;
    if (step == "image") d.v10.vkCreateImage = &failing_image;
    if (step == "memory") {
      for (auto& t : d.memory_properties.memoryTypes) t.propertyFlags &= ~LOCAL;
    }
    if (step == "bind") d.v10.vkBindImageMemory = &failing_bind;
    if (step == "view") d.v10.vkCreateImageView = &failing_view;
    const auto made = create_image(d, *batches, SHAPE);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), c.error);
  }
}

}  // namespace
}  // namespace velmor::vulkan::renderer
