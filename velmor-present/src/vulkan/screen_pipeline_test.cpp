// The screen and stereo programs rendered offscreen on lavapipe, held to the CPU model.
#include "velmor-present/src/vulkan/screen_pipeline.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "testing/pictures/pictures.hpp"
#include "testing/presenter/shown_model.hpp"
#include "testing/vulkan/validation_listener.hpp"
#include "velmor-present/src/shaders/shaders.hpp"
#include "velmor-present/src/vulkan/gpu_objects.hpp"
#include "velmor-present/src/vulkan/push_blocks.hpp"
#include "velmor-present/src/vulkan/screen_image.hpp"
#include "velmor-vulkan/src/device/create_device.hpp"
#include "velmor-vulkan/src/device/vulkan_context.hpp"

namespace velmor::present::vulkan {
namespace {

using velmor::testing::presenter::Form;
using velmor::testing::presenter::RgbaPicture;

// Draws the screen and stereo pipelines into an offscreen target, reads the pixels back and
// compares them with pictures from a CPU model or with known colours. The fixture owns one device,
// one command buffer and the shared layouts; a test uploads its pictures, fills a push block,
// draws and compares. Each submission is waited for, so that command buffer serves uploads and
// draws in turn. Two further tests need no device and cover the refusal of broken SPIR-V, the
// embedded shader sources and the choice of a memory type.
RgbaPicture seeded_picture(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::mt19937 random(seed);
  RgbaPicture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::size_t i = 0; i < p.rgba.size(); ++i) {
    // Alpha stays opaque and takes no number from the generator. The sequence of mt19937 is fixed
    // by the C++ standard, so one seed gives the same picture everywhere.
    p.rgba[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(random() & 0xFF);
  }
  return p;
}

// Opaque alpha is part of the expectation: a target pixel that was never drawn keeps the clear
// value's alpha of 0 and fails the comparison.
RgbaPicture flat_picture(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> rgb) {
  RgbaPicture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::size_t i = 0; i < p.rgba.size(); i += 4) {
    p.rgba[i] = rgb[0];
    p.rgba[i + 1] = rgb[1];
    p.rgba[i + 2] = rgb[2];
    p.rgba[i + 3] = 255;
  }
  return p;
}

// Packs each pixel's four bytes into one word in memory order. Both sides of a comparison pass
// through here, so the host's byte order does not affect the outcome.
velmor::testing::Picture as_picture(const RgbaPicture& p) {
  velmor::testing::Picture out(static_cast<int>(p.width), static_cast<int>(p.height));
  for (std::size_t i = 0; i < out.pixels.size(); ++i) {
    std::uint32_t v = 0;
    std::memcpy(&v, &p.rgba[i * 4], 4);
    out.pixels[i] = v;
  }
  return out;
}

// Offscreen draws of the presenter's pipelines into an R8G8B8A8 target read back to the host.
class ScreenRender : public velmor::testing::vulkan::VulkanTest {
 protected:
  // A failed ASSERT returns from here at once and leaves the later handles null, which is why
  // TearDown tests them before destroying anything.
  void SetUp() override {
    VulkanTest::SetUp();
    auto made = velmor::vulkan::device::pick_gpu();
    ASSERT_TRUE(made.has_value()) << made.error();
    context = std::move(*made);
    const auto& f = f10();
    const VkDevice d = context->device;

    auto sampler_info = velmor::vulkan::device::vk_struct<VkSamplerCreateInfo>(
        VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    sampler_info.magFilter = VK_FILTER_LINEAR;
    sampler_info.minFilter = VK_FILTER_LINEAR;
    // Clamping stops a linear sample near one border from mixing in texels of the opposite border.
    sampler_info.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler_info.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler_info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    ASSERT_EQ(f.vkCreateSampler(d, &sampler_info, nullptr, &sampler), VK_SUCCESS);

    // A screen image takes one of these descriptors and a stereo set takes two. The stereo test,
    // the largest user here, needs three sets and four descriptors.
    const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 16}};
    auto pool_info = velmor::vulkan::device::vk_struct<VkDescriptorPoolCreateInfo>(
        VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    // destroy_screen_image frees its set singly, which Vulkan permits only for a pool with this
    // flag.
    pool_info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    pool_info.maxSets = 16;
    pool_info.poolSizeCount = 1;
    pool_info.pPoolSizes = sizes;
    ASSERT_EQ(f.vkCreateDescriptorPool(d, &pool_info, nullptr, &pool), VK_SUCCESS);

    // The first round makes the screen layout with binding 0; the second makes the stereo layout
    // with bindings 0 and 1, for the left and right pictures.
    for (std::uint32_t count : {1U, 2U}) {
      std::vector<VkDescriptorSetLayoutBinding> bindings;
      for (std::uint32_t b = 0; b < count; ++b) {
        // The null last field means no immutable samplers, so the sampler named in each descriptor
        // write is the one used.
        bindings.push_back({b, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                            VK_SHADER_STAGE_FRAGMENT_BIT, nullptr});
      }
      auto info = velmor::vulkan::device::vk_struct<VkDescriptorSetLayoutCreateInfo>(
          VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
      info.bindingCount = count;
      info.pBindings = bindings.data();
      ASSERT_EQ(f.vkCreateDescriptorSetLayout(d, &info, nullptr,
                                              count == 1 ? &screen_layout : &stereo_layout),
                VK_SUCCESS);
    }

    VkAttachmentDescription colour{};
    colour.format = VK_FORMAT_R8G8B8A8_UNORM;
    colour.samples = VK_SAMPLE_COUNT_1_BIT;
    colour.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    colour.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    colour.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // The old contents may be dropped because the pass clears the target on load.
    colour.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // The pass itself leaves the target in the layout that draw()'s copy to the read-back buffer
    // names, so no separate layout change is recorded there.
    colour.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    const VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &reference;
    auto pass_info = velmor::vulkan::device::vk_struct<VkRenderPassCreateInfo>(
        VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    pass_info.attachmentCount = 1;
    pass_info.pAttachments = &colour;
    pass_info.subpassCount = 1;
    pass_info.pSubpasses = &subpass;
    ASSERT_EQ(f.vkCreateRenderPass(d, &pass_info, nullptr, &render_pass), VK_SUCCESS);

    auto command_info = velmor::vulkan::device::vk_struct<VkCommandPoolCreateInfo>(
        VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    // Lets begin() record over the single command buffer again, as vkBeginCommandBuffer then
    // resets it implicitly.
    command_info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    command_info.queueFamilyIndex = context->queue_family;
    ASSERT_EQ(f.vkCreateCommandPool(d, &command_info, nullptr, &command_pool), VK_SUCCESS);
    auto buffer_info = velmor::vulkan::device::vk_struct<VkCommandBufferAllocateInfo>(
        VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    buffer_info.commandPool = command_pool;
    buffer_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    buffer_info.commandBufferCount = 1;
    ASSERT_EQ(f.vkAllocateCommandBuffers(d, &buffer_info, &commands), VK_SUCCESS);

    // The push size given here has to cover the block the tests pass to draw(): Crop for this
    // pipeline, StereoCrop for the stereo one.
    auto screen = create_screen_pipeline(f, d, render_pass, screen_layout, shaders::screen_frag(),
                                         sizeof(Crop));
    ASSERT_TRUE(screen.has_value()) << screen.error();
    screen_pipeline = *screen;
    auto stereo = create_screen_pipeline(f, d, render_pass, stereo_layout, shaders::stereo_frag(),
                                         sizeof(StereoCrop));
    ASSERT_TRUE(stereo.has_value()) << stereo.error();
    stereo_pipeline = *stereo;
  }

  void TearDown() override {
    // Without a context SetUp stopped before making any handle, and f10() would dereference null.
    if (!context) return;
    const auto& f = f10();
    const VkDevice d = context->device;
    (void)f.vkDeviceWaitIdle(d);
    // The images go first because each gives its set back to the descriptor pool destroyed further
    // down. Stereo sets are not freed singly; they go with the pool.
    for (ScreenImage& image : images) destroy_screen_image(image_device(), image);
    destroy_screen_pipeline(f, d, screen_pipeline);
    destroy_screen_pipeline(f, d, stereo_pipeline);
    // Also frees the command buffer allocated from it.
    if (command_pool) f.vkDestroyCommandPool(d, command_pool, nullptr);
    if (render_pass) f.vkDestroyRenderPass(d, render_pass, nullptr);
    if (screen_layout) f.vkDestroyDescriptorSetLayout(d, screen_layout, nullptr);
    if (stereo_layout) f.vkDestroyDescriptorSetLayout(d, stereo_layout, nullptr);
    if (pool) f.vkDestroyDescriptorPool(d, pool, nullptr);
    if (sampler) f.vkDestroySampler(d, sampler, nullptr);
    // The last step, since the device handle and the function table used above come from the
    // context.
    context.reset();
  }

  [[nodiscard]] const velmor::vulkan::device::DeviceFunctions10& f10() const {
    return context->v10;
  }

  // Its set layout is the one-binding screen layout, which fits the single write to binding 0 that
  // create_screen_image makes.
  [[nodiscard]] ScreenImageDevice image_device() const {
    return {&context->v10, context->device, &context->memory_properties,
            pool,          screen_layout,   sampler};
  }

  void submit_and_wait() {
    auto submit = velmor::vulkan::device::vk_struct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    // Vulkan requires that access to a queue be serialised by the caller, and this covers the wait
    // as well as the submit.
    std::lock_guard lock(*context->queue_lock);
    ASSERT_EQ(f10().vkQueueSubmit(context->queue, 1, &submit, VK_NULL_HANDLE), VK_SUCCESS);
    // No fence is used. Once the queue is idle, the caller may record the command buffer again,
    // read the results or destroy what the commands used.
    ASSERT_EQ(f10().vkQueueWaitIdle(context->queue), VK_SUCCESS);
  }

  void begin() {
    auto info = velmor::vulkan::device::vk_struct<VkCommandBufferBeginInfo>(
        VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    ASSERT_EQ(f10().vkBeginCommandBuffer(commands, &info), VK_SUCCESS);
  }

  // Records into the shared command buffer, so it belongs between begin() and the end of
  // recording. Here the layouts come before the access masks, while image_barrier takes them the
  // other way round; keep that in mind when editing either call.
  void barrier(VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags src,
               VkAccessFlags dst, VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage) {
    const VkImageMemoryBarrier b = image_barrier(image, src, dst, from, to);
    f10().vkCmdPipelineBarrier(commands, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
  }

  // A screen image holding the picture in the shader-read-only layout.
  const ScreenImage& upload(const RgbaPicture& picture) {
    auto made = create_screen_image(image_device(), picture.width, picture.height);
    EXPECT_TRUE(made.has_value()) << made.error();
    // The vector owns the handles from here on, and TearDown destroys them. The reference returned
    // below points into it, so it holds only until the vector has to grow.
    images.push_back(*made);
    ScreenImage& image = images.back();
    // The picture's size, width x height x 4, is also the size the staging buffer was created
    // with. Only the first frame slot's staging is used.
    std::memcpy(image.staging[0].mapped, picture.rgba.data(), picture.rgba.size());
    begin();
    // A new image has no contents worth keeping, so it may leave the undefined layout; the copy
    // then fills the whole of it.
    barrier(image.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT);
    // Zero row length and image height mean tightly packed rows, which is how RgbaPicture stores
    // them.
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {picture.width, picture.height, 1};
    f10().vkCmdCopyBufferToImage(commands, image.staging[0].buffer, image.image,
                                 VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
    // Makes the copied texels visible to the fragment shader and moves the image to the layout
    // that its descriptor set names.
    barrier(image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
            VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    EXPECT_EQ(f10().vkEndCommandBuffer(commands), VK_SUCCESS);
    submit_and_wait();
    return image;
  }

  // Binding 0 gets the left view and binding 1 the right. The set refers to the images' views
  // without owning them, so both images have to outlive each draw that uses it.
  VkDescriptorSet stereo_set(const ScreenImage& left, const ScreenImage& right) {
    auto info = velmor::vulkan::device::vk_struct<VkDescriptorSetAllocateInfo>(
        VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    info.descriptorPool = pool;
    info.descriptorSetCount = 1;
    info.pSetLayouts = &stereo_layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    EXPECT_EQ(f10().vkAllocateDescriptorSets(context->device, &info, &set), VK_SUCCESS);
    const VkDescriptorImageInfo images_info[] = {
        {sampler, left.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
        {sampler, right.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}};
    // Each write points at an entry of images_info, which must stay in scope until
    // vkUpdateDescriptorSets has read it.
    VkWriteDescriptorSet writes[2];
    for (std::uint32_t b = 0; b < 2; ++b) {
      writes[b] = velmor::vulkan::device::vk_struct<VkWriteDescriptorSet>(
          VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
      writes[b].dstSet = set;
      writes[b].dstBinding = b;
      writes[b].descriptorCount = 1;
      writes[b].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
      writes[b].pImageInfo = &images_info[b];
    }
    f10().vkUpdateDescriptorSets(context->device, 2, writes, 0, nullptr);
    return set;
  }

  // One full-viewport draw of the pipeline into a width x height target.
  RgbaPicture draw(const ScreenPipeline& pipeline, VkDescriptorSet set, const void* push,
                   std::uint32_t push_size, std::uint32_t width, std::uint32_t height) {
    // The target and the read-back buffer are made anew for each draw and destroyed at the end, so
    // draws of different sizes share nothing but the render pass and the command buffer.
    const auto& f = f10();
    const VkDevice d = context->device;
    const VkDeviceSize bytes = VkDeviceSize{width} * height * 4;
    auto buffer_info =
        velmor::vulkan::device::vk_struct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    buffer_info.size = bytes;
    buffer_info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    VkBuffer read_back = VK_NULL_HANDLE;
    EXPECT_EQ(f.vkCreateBuffer(d, &buffer_info, nullptr, &read_back), VK_SUCCESS);
    VkMemoryRequirements buffer_needs{};
    f.vkGetBufferMemoryRequirements(d, read_back, &buffer_needs);
    auto buffer_allocate = velmor::vulkan::device::vk_struct<VkMemoryAllocateInfo>(
        VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    buffer_allocate.allocationSize = buffer_needs.size;
    // Coherent memory lets the host read the copied bytes after mapping without invalidating the
    // range first.
    buffer_allocate.memoryTypeIndex = *find_memory_type(
        context->memory_properties, buffer_needs.memoryTypeBits,
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    VkDeviceMemory read_back_memory = VK_NULL_HANDLE;
    EXPECT_EQ(f.vkAllocateMemory(d, &buffer_allocate, nullptr, &read_back_memory), VK_SUCCESS);
    EXPECT_EQ(f.vkBindBufferMemory(d, read_back, read_back_memory, 0), VK_SUCCESS);

    auto info =
        velmor::vulkan::device::vk_struct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = VK_FORMAT_R8G8B8A8_UNORM;
    info.extent = {width, height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Drawn to as an attachment, then read as the source of the copy into the buffer.
    info.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    VkImage image = VK_NULL_HANDLE;
    EXPECT_EQ(f.vkCreateImage(d, &info, nullptr, &image), VK_SUCCESS);
    VkMemoryRequirements needs{};
    f.vkGetImageMemoryRequirements(d, image, &needs);
    auto allocate = velmor::vulkan::device::vk_struct<VkMemoryAllocateInfo>(
        VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    allocate.allocationSize = needs.size;
    allocate.memoryTypeIndex = *find_memory_type(context->memory_properties, needs.memoryTypeBits,
                                                 VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    VkDeviceMemory memory = VK_NULL_HANDLE;
    EXPECT_EQ(f.vkAllocateMemory(d, &allocate, nullptr, &memory), VK_SUCCESS);
    EXPECT_EQ(f.vkBindImageMemory(d, image, memory, 0), VK_SUCCESS);
    auto view_info = velmor::vulkan::device::vk_struct<VkImageViewCreateInfo>(
        VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    view_info.image = image;
    view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view_info.format = VK_FORMAT_R8G8B8A8_UNORM;
    view_info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkImageView view = VK_NULL_HANDLE;
    EXPECT_EQ(f.vkCreateImageView(d, &view_info, nullptr, &view), VK_SUCCESS);
    auto fb_info = velmor::vulkan::device::vk_struct<VkFramebufferCreateInfo>(
        VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
    fb_info.renderPass = render_pass;
    fb_info.attachmentCount = 1;
    fb_info.pAttachments = &view;
    fb_info.width = width;
    fb_info.height = height;
    fb_info.layers = 1;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    EXPECT_EQ(f.vkCreateFramebuffer(d, &fb_info, nullptr, &framebuffer), VK_SUCCESS);

    begin();
    // All zeros, alpha included, so a pixel the triangle misses reads back as four zero bytes.
    const VkClearValue clear{};
    auto pass = velmor::vulkan::device::vk_struct<VkRenderPassBeginInfo>(
        VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    pass.renderPass = render_pass;
    pass.framebuffer = framebuffer;
    pass.renderArea = {{0, 0}, {width, height}};
    pass.clearValueCount = 1;
    pass.pClearValues = &clear;
    f.vkCmdBeginRenderPass(commands, &pass, VK_SUBPASS_CONTENTS_INLINE);
    // Viewport and scissor are dynamic in the pipeline, so both have to be recorded before the
    // draw. They cover the whole target.
    const VkViewport viewport{0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1};
    const VkRect2D scissor{{0, 0}, {width, height}};
    f.vkCmdSetViewport(commands, 0, 1, &viewport);
    f.vkCmdSetScissor(commands, 0, 1, &scissor);
    f.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.pipeline);
    f.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.layout, 0, 1,
                              &set, 0, nullptr);
    // Stage and offset repeat those of the pipeline layout's push range.
    f.vkCmdPushConstants(commands, pipeline.layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, push_size,
                         push);
    // Three vertices of a strip make one triangle, and no vertex buffer is bound: the vertex
    // program has to place them itself.
    f.vkCmdDraw(commands, 3, 1, 0, 0);
    f.vkCmdEndRenderPass(commands);
    // Rows arrive tightly packed, so the mapped bytes can be copied straight into the picture.
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {width, height, 1};
    f.vkCmdCopyImageToBuffer(commands, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, read_back, 1,
                             &copy);
    EXPECT_EQ(f.vkEndCommandBuffer(commands), VK_SUCCESS);
    submit_and_wait();

    RgbaPicture out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    void* mapped = nullptr;
    EXPECT_EQ(f.vkMapMemory(d, read_back_memory, 0, VK_WHOLE_SIZE, 0, &mapped), VK_SUCCESS);
    std::memcpy(out.rgba.data(), mapped, out.rgba.size());
    f.vkUnmapMemory(d, read_back_memory);
    // submit_and_wait() has seen the queue idle, so no command still uses these objects. The
    // framebuffer and view go before the image they were made from.
    f.vkDestroyBuffer(d, read_back, nullptr);
    f.vkFreeMemory(d, read_back_memory, nullptr);
    f.vkDestroyFramebuffer(d, framebuffer, nullptr);
    f.vkDestroyImageView(d, view, nullptr);
    f.vkDestroyImage(d, image, nullptr);
    f.vkFreeMemory(d, memory, nullptr);
    return out;
  }

  std::shared_ptr<gpu::VulkanContext> context;
  VkSampler sampler = VK_NULL_HANDLE;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkDescriptorSetLayout screen_layout = VK_NULL_HANDLE;
  VkDescriptorSetLayout stereo_layout = VK_NULL_HANDLE;
  VkRenderPass render_pass = VK_NULL_HANDLE;
  VkCommandPool command_pool = VK_NULL_HANDLE;
  VkCommandBuffer commands = VK_NULL_HANDLE;
  ScreenPipeline screen_pipeline;
  ScreenPipeline stereo_pipeline;
  std::vector<ScreenImage> images;
};

// Bounds half a texel inside the rectangle, as the presenter gives its own images.
std::array<float, 4> inset(const std::array<float, 4>& area, std::uint32_t w, std::uint32_t h) {
  // The size is that of the sampled picture, not of the target. For the left half of 400 x 240, dx
  // is 0.00125 and the right bound is 0.5 - 0.00125 = 0.49875, the centre of column 199, where a
  // linear sample gives column 200 no weight.
  const float dx = 0.5F / static_cast<float>(w);
  const float dy = 0.5F / static_cast<float>(h);
  return {area[0] + dx, area[1] + dy, area[0] + area[2] - dx, area[1] + area[3] - dy};
}

TEST_F(ScreenRender, EveryModeAtEverySizeMatchesTheModel) {
  images.reserve(4);
  const RgbaPicture picture = seeded_picture(400, 240, 20261216);
  const ScreenImage& image = upload(picture);
  struct Size {
    std::uint32_t width, height;
  };
  // In turn one texel per pixel, a doubling, about three texels per pixel, and exactly eight. With
  // three modes each, the single upload serves twelve draws.
  for (const Size size : {Size{400, 240}, Size{800, 480}, Size{133, 80}, Size{50, 30}}) {
    for (const int mode : {0, 1, 2}) {
      Crop crop;
      crop.bounds = inset(crop.area, 400, 240);
      crop.mode = mode;
      const RgbaPicture drawn =
          draw(screen_pipeline, image.set, &crop, sizeof crop, size.width, size.height);
      // Where texels per pixel is a whole number (3 for 240 rows into 80) the GPU's
      // derivatives may come out a hair above it: each pixel may match either tap count.
      const RgbaPicture exact = velmor::testing::presenter::draw_screen(
          picture, Form::vulkan, crop.area, crop.bounds, mode, size.width, size.height);
      const RgbaPicture above = velmor::testing::presenter::draw_screen(
          picture, Form::vulkan, crop.area, crop.bounds, mode, size.width, size.height, 1.00001);
      RgbaPicture expected = exact;
      // The choice is made for whole pixels: the largest channel difference to each model picture
      // decides. With 5 against the exact one and 1 against the other, all four bytes come from
      // the other; a tie keeps the exact one.
      for (std::size_t i = 0; i < expected.rgba.size(); i += 4) {
        int off_exact = 0;
        int off_above = 0;
        for (std::size_t c = 0; c < 4; ++c) {
          off_exact = std::max(off_exact, std::abs(drawn.rgba[i + c] - exact.rgba[i + c]));
          off_above = std::max(off_above, std::abs(drawn.rgba[i + c] - above.rgba[i + c]));
        }
        if (off_above < off_exact) std::memcpy(&expected.rgba[i], &above.rgba[i], 4);
      }
      // At the picture's own size the filters give the texels themselves.
      const int tolerance = size.width == 400 && mode != 0 ? 0 : 2;
      const std::string name = fmt::format("screen_{}x{}_mode{}", size.width, size.height, mode);
      EXPECT_TRUE(velmor::testing::pictures_within(as_picture(drawn), as_picture(expected),
                                                   tolerance, name));
      // Compares with the uploaded picture itself, so at this size the result is also checked
      // without the model.
      if (size.width == 400) {
        EXPECT_TRUE(velmor::testing::pictures_within(as_picture(drawn), as_picture(picture),
                                                     tolerance, name + "_texels"));
      }
    }
  }
}

TEST_F(ScreenRender, AHalfCropNeverShowsTheOtherHalf) {
  images.reserve(4);
  RgbaPicture picture = flat_picture(400, 240, {255, 0, 0});
  // Turns columns 200 to 399 blue. Green is already 0, so any blend across the middle lowers red
  // and raises blue.
  for (std::uint32_t y = 0; y < 240; ++y) {
    for (std::uint32_t x = 200; x < 400; ++x) {
      std::uint8_t* p = &picture.rgba[(std::size_t{y} * 400 + x) * 4];
      p[0] = 0;
      p[2] = 255;
    }
  }
  const ScreenImage& image = upload(picture);
  // The crop is 200 columns wide, so these targets enlarge it three times, show it one to one, and
  // shrink it to five texels per pixel.
  for (const std::uint32_t width : {600U, 200U, 40U}) {
    for (const int mode : {0, 1, 2}) {
      Crop crop;
      crop.area = {0.0F, 0.0F, 0.5F, 1.0F};
      crop.bounds = inset(crop.area, 400, 240);
      crop.mode = mode;
      const RgbaPicture drawn = draw(screen_pipeline, image.set, &crop, sizeof crop, width, 240);
      // Zero tolerance below: even a slight share of column 200 in the last pixel of a row would
      // fail.
      const RgbaPicture red = flat_picture(width, 240, {255, 0, 0});
      EXPECT_TRUE(velmor::testing::pictures_within(
          as_picture(drawn), as_picture(red), 0, fmt::format("half_crop_{}_mode{}", width, mode)));
    }
  }
}

TEST_F(ScreenRender, StereoOfTwoFlatPicturesFollowsTheWeights) {
  // Two uploads are held by reference at once. Without the reserved room the second push_back
  // could move the vector's elements and leave the first reference dangling.
  images.reserve(4);
  const std::array<std::uint8_t, 3> left_rgb = {200, 120, 40};
  const std::array<std::uint8_t, 3> right_rgb = {30, 160, 230};
  const ScreenImage& left = upload(flat_picture(400, 240, left_rgb));
  const ScreenImage& right = upload(flat_picture(400, 240, right_rgb));
  const VkDescriptorSet set = stereo_set(left, right);
  // The model works on channels from 0 to 1, so bytes are divided by 255 here and multiplied back
  // with rounding below: 200 becomes about 0.784 and returns as 200.
  const auto rgb = [](std::array<std::uint8_t, 3> c) {
    return velmor::testing::presenter::Rgb{c[0] / 255.0, c[1] / 255.0, c[2] / 255.0};
  };
  for (const int stereo : {1, 2}) {
    for (const bool swap : {false, true}) {
      StereoCrop crop;
      crop.bounds = inset(crop.area, 400, 240);
      // Both pictures have the same size and crop, so one set of bounds serves both eyes.
      crop.right_bounds = crop.bounds;
      crop.stereo = stereo;
      crop.swap = swap ? 1 : 0;
      const RgbaPicture drawn = draw(stereo_pipeline, set, &crop, sizeof crop, 400, 240);
      RgbaPicture expected{400, 240, std::vector<std::uint8_t>(400 * 240 * 4)};
      for (std::uint32_t y = 0; y < 240; ++y) {
        // The row number is passed in because the model's answer may change from row to row;
        // within one row the flat pictures give a single colour.
        const auto c =
            velmor::testing::presenter::stereo(rgb(left_rgb), rgb(right_rgb), stereo, swap, y);
        for (std::uint32_t x = 0; x < 400; ++x) {
          std::uint8_t* p = &expected.rgba[(std::size_t{y} * 400 + x) * 4];
          p[0] = static_cast<std::uint8_t>(std::lround(c.r * 255));
          p[1] = static_cast<std::uint8_t>(std::lround(c.g * 255));
          p[2] = static_cast<std::uint8_t>(std::lround(c.b * 255));
          p[3] = 255;
        }
      }
      // One step of tolerance leaves room for the GPU and the model rounding differently.
      EXPECT_TRUE(velmor::testing::pictures_within(as_picture(drawn), as_picture(expected), 1,
                                                   fmt::format("stereo{}_swap{}", stereo, swap)));
      // Alternate rows: the window's top row shows the left eye, or the right one swapped.
      if (stereo == 2) {
        EXPECT_EQ(drawn.rgba[0], swap ? right_rgb[0] : left_rgb[0]);
        // Byte 400 * 4 = 1600 is the red of the second row's first pixel. Red alone tells the eyes
        // apart: 200 on the left, 30 on the right.
        EXPECT_EQ(drawn.rgba[400 * 4], swap ? left_rgb[0] : right_rgb[0]);
      }
    }
  }
}

TEST(ShaderModule, ABrokenWordIsRefusedBeforeVulkan) {
  // No device is needed: the length is checked first.
  const std::vector<std::uint8_t> bytes(6321, 0);
  const auto made =
      create_shader_module(velmor::vulkan::device::DeviceFunctions10{}, VK_NULL_HANDLE, bytes);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), "SPIR-V is not a whole number of words");
  // The embedded programs are whole words, and start with SPIR-V's magic number.
  for (const auto spirv :
       {shaders::screen_vert(), shaders::screen_frag(), shaders::stereo_frag(),
        shaders::crucible_frag(), shaders::chapter_frag(), shaders::hub_frag()}) {
    ASSERT_EQ(spirv.size() % 4, 0U);
    ASSERT_GE(spirv.size(), 4U);
    std::uint32_t magic = 0;
    // Copying avoids reading a word through a byte pointer that may not be aligned for it.
    std::memcpy(&magic, spirv.data(), 4);
    EXPECT_EQ(magic, 0x07230203U);
  }
  // The function's own text has to be in the source, and the next check wants no include directive
  // left in the stereo one.
  EXPECT_NE(shaders::screen_330_frag().find("vec3 shown(sampler2D image"), std::string::npos);
  EXPECT_EQ(shaders::stereo_330_frag().find("#include"), std::string::npos);
  for (const auto text :
       {shaders::crucible_frag_text(), shaders::chapter_frag_text(), shaders::hub_frag_text()}) {
    // GLSL wants the version directive ahead of all other code, so it is checked at the very start
    // of the text.
    EXPECT_TRUE(text.starts_with("#version 450\n"));
    EXPECT_EQ(text.find("#include"), std::string::npos);
    EXPECT_EQ(text.find("#extension"), std::string::npos);
  }
}

TEST(MemoryType, TheFirstAllowedWithEveryWantedFlag) {
  VkPhysicalDeviceMemoryProperties p{};
  p.memoryTypeCount = 4;
  p.memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  p.memoryTypes[1].propertyFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
  p.memoryTypes[2].propertyFlags =
      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  p.memoryTypes[3].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT |
                                   VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                   VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  const auto host = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  // All four types are allowed. Types 0 and 1 each lack a wanted flag, so type 2 wins over type 3,
  // which fits as well but comes later.
  EXPECT_EQ(find_memory_type(p, 0xF, host), 2U);
  // 0x9 allows types 0 and 3, and type 0 is not host-visible.
  EXPECT_EQ(find_memory_type(p, 0x9, host), 3U);
  // 0xE leaves out type 0, so its device-local flag does not count and type 3 is the first that
  // fits.
  EXPECT_EQ(find_memory_type(p, 0xE, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT), 3U);
  // Types 0 and 1 are allowed, but neither has both flags, so the result is empty.
  EXPECT_FALSE(find_memory_type(p, 0x3, host).has_value());
  // Bit 4 names a fifth type while memoryTypeCount is 4. Even with no flag wanted, the search must
  // not go beyond the count.
  EXPECT_FALSE(find_memory_type(p, 0x10, 0).has_value());  // past the types
}

}  // namespace
}  // namespace velmor::present::vulkan
