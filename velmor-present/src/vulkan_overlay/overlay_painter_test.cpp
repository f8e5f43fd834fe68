// The Vulkan overlay painter on lavapipe, drawing offscreen over a known screen picture: its
// blending and clipping, its textures' lifetimes across frame slots, its mesh buffers, and its
// failures.
#include "velmor-present/src/vulkan_overlay/overlay_painter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "testing/presenter/overlay_scene.hpp"
#include "testing/vulkan/validation_listener.hpp"
#include "velmor-present/src/vulkan/screen_image.hpp"
#include "velmor-vulkan/src/device/create_device.hpp"
#include "velmor-vulkan/src/device/vulkan_context.hpp"

namespace velmor::present::vulkan_overlay {
namespace {

using velmor::testing::presenter::overlay_quad;
using velmor::testing::presenter::Rgba8;
using velmor::testing::presenter::solid_texture;

// Checks the painter by the pixels it produces and by the slots, pools and pending lists it
// exposes. OverlayFrames owns the device context, an offscreen target and the painter; its frame()
// runs one whole frame in the order the painter needs: collect the slot's garbage, upload, paint
// inside the render pass, submit, wait, then free textures. Tests pass it an output and compare
// the pixels it returns. OverlayFailures replaces entries in the painter's function table with
// versions that fail on demand, steered by one global, to check error texts and what stays
// pending.
TEST(OverlayBufferCapacity, PowersOfTwoFrom65536) {
  struct Case {
    VkDeviceSize bytes, capacity;
  };
  // Powers of two are paired with the size one byte above them, where the capacity has to double.
  // The last case needs more than 32 bits.
  const Case cases[] = {{10, 65536},
                        {65536, 65536},
                        {65537, 131072},
                        {131072, 131072},
                        {131073, 262144},
                        {1, 65536},
                        {(1ULL << 40) + 1, 1ULL << 41}};
  for (const Case& c : cases) EXPECT_EQ(overlay_buffer_capacity(c.bytes), c.capacity) << c.bytes;
}

// A W x H R8G8B8A8_UNORM target that each frame starts from a given picture, the painter's
// upload before the render pass and its paint inside it, read back after.
class OverlayFrames : public velmor::testing::vulkan::VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    auto made = velmor::vulkan::device::pick_gpu();
    ASSERT_TRUE(made.has_value()) << made.error();
    context = std::move(*made);
    // This is a copy of the device's table, so a test can replace entries for the painter while
    // the fixture's own calls keep using context->v10.
    functions = context->v10;
    make_target(velmor::testing::presenter::SCENE_WIDTH, velmor::testing::presenter::SCENE_HEIGHT);
  }

  void TearDown() override {
    // SetUp can stop before there is a context, and then there is nothing to release.
    if (!context) return;
    const auto& f = context->v10;
    const VkDevice d = context->device;
    (void)f.vkDeviceWaitIdle(d);
    // The painter's objects belong to this device, so it has to go before the context does, and
    // after the wait above so that nothing is still in use.
    painter.reset();
    destroy_target();
    context.reset();
  }

  [[nodiscard]] vulkan::GpuObjectDevice objects() const {
    return {&context->v10, context->device, &context->memory_properties};
  }

  void make_target(std::uint32_t w, std::uint32_t h) {
    width = w;
    height = h;
    const auto& f = context->v10;
    const VkDevice d = context->device;
    VkAttachmentDescription colour{};
    colour.format = VK_FORMAT_R8G8B8A8_UNORM;
    colour.samples = VK_SAMPLE_COUNT_1_BIT;
    // The pass keeps what frame() copied into the image; clearing it would leave the overlay
    // nothing to blend over.
    colour.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    colour.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    colour.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // frame() must bring the image into this layout before the pass begins.
    colour.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    // The pass itself moves the image to the layout the copy back reads from, so frame() needs no
    // layout change afterwards.
    colour.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    const VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &reference;
    auto pass = velmor::vulkan::device::vk_struct<VkRenderPassCreateInfo>(
        VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    pass.attachmentCount = 1;
    pass.pAttachments = &colour;
    pass.subpassCount = 1;
    pass.pSubpasses = &subpass;
    ASSERT_EQ(f.vkCreateRenderPass(d, &pass, nullptr, &render_pass), VK_SUCCESS);

    // These texts would show up only in the message of a failed setup step.
    static constexpr vulkan::GpuObjectSteps STEPS{"a", "b", "c", "d", "e"};
    // The target is filled by a copy, drawn to as an attachment and read back by another copy,
    // hence the three usages.
    auto target = vulkan::create_sampled_image(objects(), w, h, STEPS,
                                               VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                                                   VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                                   VK_IMAGE_USAGE_TRANSFER_DST_BIT);
    ASSERT_TRUE(target.has_value()) << target.error();
    image = target->image;
    image_memory = target->memory;
    view = target->view;
    auto fb = velmor::vulkan::device::vk_struct<VkFramebufferCreateInfo>(
        VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
    fb.renderPass = render_pass;
    fb.attachmentCount = 1;
    fb.pAttachments = &view;
    fb.width = w;
    fb.height = h;
    fb.layers = 1;
    ASSERT_EQ(f.vkCreateFramebuffer(d, &fb, nullptr, &framebuffer), VK_SUCCESS);

    // One buffer serves both directions: the starting picture goes in through it and the result
    // comes back. At 64 x 48 that is 12,288 bytes.
    auto buffer = vulkan::create_mapped_buffer(
        objects(), VkDeviceSize{w} * h * 4,
        VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, STEPS);
    ASSERT_TRUE(buffer.has_value()) << buffer.error();
    pixels = *buffer;

    auto pool = velmor::vulkan::device::vk_struct<VkCommandPoolCreateInfo>(
        VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    // The single command buffer is reset for each frame, which Vulkan allows only with this flag.
    pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pool.queueFamilyIndex = context->queue_family;
    ASSERT_EQ(f.vkCreateCommandPool(d, &pool, nullptr, &command_pool), VK_SUCCESS);
    auto buffers = velmor::vulkan::device::vk_struct<VkCommandBufferAllocateInfo>(
        VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    buffers.commandPool = command_pool;
    buffers.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    buffers.commandBufferCount = 1;
    ASSERT_EQ(f.vkAllocateCommandBuffers(d, &buffers, &commands), VK_SUCCESS);
  }

  // Handles are tested because make_target may have stopped halfway. The order runs from user to
  // used: framebuffer, view, image, then the image's memory. The command buffer goes with its
  // pool.
  void destroy_target() {
    const auto& f = context->v10;
    const VkDevice d = context->device;
    if (command_pool) f.vkDestroyCommandPool(d, command_pool, nullptr);
    vulkan::destroy_mapped_buffer(objects(), pixels);
    if (framebuffer) f.vkDestroyFramebuffer(d, framebuffer, nullptr);
    if (view) f.vkDestroyImageView(d, view, nullptr);
    if (image) f.vkDestroyImage(d, image, nullptr);
    if (image_memory) f.vkFreeMemory(d, image_memory, nullptr);
    if (render_pass) f.vkDestroyRenderPass(d, render_pass, nullptr);
  }

  void make_painter(bool srgb = false) {
    // The painter keeps a pointer to the fixture's table rather than to the context's, so it meets
    // the failing functions tests put there. Two slots let the tests tell one slot's garbage from
    // the other's.
    auto made = OverlayPainter::create(functions, context->device, render_pass, 2, srgb);
    ASSERT_TRUE(made.has_value()) << made.error();
    painter.emplace(std::move(*made));
  }

  void barrier(VkImageLayout from, VkImageLayout to, VkAccessFlags src, VkAccessFlags dst,
               VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage) {
    // image_barrier takes the access masks before the layouts, the reverse of this method's
    // parameters.
    const VkImageMemoryBarrier b = vulkan::image_barrier(image, src, dst, from, to);
    context->v10.vkCmdPipelineBarrier(commands, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1,
                                      &b);
  }

  // One frame in slot `slot` over `screen` (uniform grey when empty); the target's pixels after
  // it, or the upload's failure. Each frame waits for the device, so the slot's garbage may go.
  base::Result<std::vector<std::uint8_t>, std::string> frame(
      std::uint32_t slot, const OverlayOutput& output, std::vector<std::uint8_t> screen = {}) {
    const auto& f = context->v10;
    const std::size_t bytes = std::size_t{width} * height * 4;
    // All four channels get 0x40, alpha included, so a pixel the overlay leaves alone reads back
    // as four times 0x40.
    if (screen.empty()) screen.assign(bytes, 0x40);
    std::memcpy(pixels.mapped, screen.data(), bytes);
    // This comes before the upload because it opens the painter's frame: it also forgets the
    // previous upload's updates, so calling it later would drop the ones just taken.
    painter->destroy_slot_garbage(slot);
    auto begin = velmor::vulkan::device::vk_struct<VkCommandBufferBeginInfo>(
        VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    EXPECT_EQ(f.vkResetCommandBuffer(commands, 0), VK_SUCCESS);
    EXPECT_EQ(f.vkBeginCommandBuffer(commands, &begin), VK_SUCCESS);
    // The upload records copies, which Vulkan does not allow inside a render pass, so it comes
    // before the pass begins.
    if (auto uploaded = painter->upload(commands, slot, context->memory_properties, output);
        !uploaded) {
      // The recording is ended but not submitted, and the next frame resets it. The frame's
      // texture frees are still handed over, so they are not lost with it.
      EXPECT_EQ(f.vkEndCommandBuffer(commands), VK_SUCCESS);
      painter->free_textures(slot, output);
      return std::unexpected(uploaded.error());
    }
    // Coming from the undefined layout discards the previous frame's picture, which is fine
    // because the copy overwrites the whole image.
    barrier(VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT);
    // The zero row length and image height mean tightly packed rows of width * 4 bytes, the layout
    // at() counts on. The same region is used for the copy back.
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {width, height, 1};
    f.vkCmdCopyBufferToImage(commands, pixels.buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                             1, &copy);
    // The pass reads the attachment as well as writing it, both for its load and for blending, so
    // both accesses must wait for the copy.
    barrier(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
            VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
    auto pass = velmor::vulkan::device::vk_struct<VkRenderPassBeginInfo>(
        VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    pass.renderPass = render_pass;
    pass.framebuffer = framebuffer;
    pass.renderArea = {{0, 0}, {width, height}};
    f.vkCmdBeginRenderPass(commands, &pass, VK_SUBPASS_CONTENTS_INLINE);
    painter->paint(commands, slot, output, width, height);
    f.vkCmdEndRenderPass(commands);
    // The layout stays the same, since the pass has already changed it; this barrier makes the
    // copy wait for the colour writes.
    barrier(VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
            VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
            VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    f.vkCmdCopyImageToBuffer(commands, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, pixels.buffer,
                             1, &copy);
    EXPECT_EQ(f.vkEndCommandBuffer(commands), VK_SUCCESS);
    auto submit = velmor::vulkan::device::vk_struct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    {
      // Vulkan requires that a queue is used by one thread at a time, so submitting and waiting
      // both happen under the context's lock.
      std::lock_guard lock(*context->queue_lock);
      EXPECT_EQ(f.vkQueueSubmit(context->queue, 1, &submit, VK_NULL_HANDLE), VK_SUCCESS);
      // Waiting here instead of on a fence means the copy into the mapped buffer is done before it
      // is read below, and that any slot's garbage may be destroyed in the next frame.
      EXPECT_EQ(f.vkQueueWaitIdle(context->queue), VK_SUCCESS);
    }
    // Frees come after the draws are recorded, so a frame can still draw a texture that it also
    // frees.
    painter->free_textures(slot, output);
    std::vector<std::uint8_t> out(bytes);
    std::memcpy(out.data(), pixels.mapped, bytes);
    return out;
  }

  [[nodiscard]] Rgba8 at(const std::vector<std::uint8_t>& picture, std::uint32_t x,
                         std::uint32_t y) const {
    // Rows follow each other without gaps: in a picture 64 wide, pixel (63, 47) starts at byte (47
    // * 64 + 63) * 4 = 12,284, the last four of 12,288.
    const std::uint8_t* p = &picture[(std::size_t{y} * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }

  std::shared_ptr<gpu::VulkanContext> context;
  // The painter's table: tests put failing functions in it.
  velmor::vulkan::device::DeviceFunctions10 functions;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  VkRenderPass render_pass = VK_NULL_HANDLE;
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory image_memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  MappedBuffer pixels;
  VkCommandPool command_pool = VK_NULL_HANDLE;
  VkCommandBuffer commands = VK_NULL_HANDLE;
  // It is empty until make_painter runs, since each test chooses its own flag and create() can
  // fail.
  std::optional<OverlayPainter> painter;
};

// It reaches far past the 64 x 48 target, so drawing with it also relies on paint() cutting the
// clip to the framebuffer.
constexpr OverlayClip WHOLE{0, 0, 1000, 1000};
constexpr Rgba8 WHITE{255, 255, 255, 255};

TEST_F(OverlayFrames, ClippedMeshesBlendOverTheScreen) {
  make_painter();
  const auto scene = velmor::testing::presenter::overlay_scene();
  auto drawn = frame(0, scene.output, scene.screen);
  ASSERT_TRUE(drawn.has_value()) << drawn.error();
  // One step of difference per channel is allowed for rounding in the blend.
  EXPECT_LE(velmor::testing::presenter::largest_difference(*drawn, scene.expected), 1);
  // The half-alpha grey over a half-alpha texel lets three quarters of the screen through.
  const Rgba8 half = at(*drawn, 40, 20);
  const Rgba8 screen = at(scene.screen, 40, 20);
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_NEAR(half[c], at(scene.expected, 40, 20)[c], 1) << c;
    // The overlay covers 64.25 / 255 of the pixel, so about 0.748 of the screen stays, and it adds
    // 0 to red, 22.6 to green and 45.2 to blue. A screen value of 100 in green should give about
    // 74.8 + 22.6 = 97.4.
    EXPECT_NEAR(half[c],
                screen[c] * (1 - 64.25 / 255) + (c == 0 ? 0.0 : static_cast<double>(c) * 22.6), 2)
        << c;
  }
  EXPECT_EQ(at(*drawn, 9, 12), at(scene.screen, 9, 12));      // left of the first clip
  EXPECT_EQ(at(*drawn, 63, 47), at(scene.expected, 63, 47));  // the window's last pixel
}

TEST_F(OverlayFrames, TexturesLiveFromTheirDefinitionToTheirFree) {
  make_painter();
  const auto quad = [](std::uint64_t id) { return overlay_quad(0, 0, 64, 48, WHITE, id, WHOLE); };
  const Rgba8 red{255, 0, 0, 255};
  const Rgba8 blue{0, 0, 255, 255};

  // No meshes: the update is applied all the same, and a partial one of an unknown id, one of
  // zero size and one with short data are not.
  OverlayOutput first;
  first.texture_updates = {solid_texture(1, 2, 2, red), solid_texture(2, 1, 1, red, {{0, 0}}),
                           solid_texture(3, 0, 4, red), solid_texture(4, 2, 2, red)};
  // A 2 x 2 texture needs 16 bytes of pixels; this one is a single byte short.
  first.texture_updates.back().pixels.resize(15);
  ASSERT_TRUE(frame(0, first).has_value());
  EXPECT_EQ(painter->textures().size(), 1U);
  ASSERT_TRUE(painter->textures().contains(1));
  // No longer fresh means that the first copy into the texture has been recorded.
  EXPECT_FALSE(painter->textures().at(1).fresh);
  EXPECT_EQ(painter->slot(0).garbage.size(), 1U);  // the staging buffer
  // Without meshes there is nothing to put in a mesh buffer, so none is made.
  EXPECT_FALSE(painter->slot(0).has_buffer);

  // Drawn in slot 1; a partial update rewrites one texel.
  OverlayOutput second;
  second.meshes = {quad(1)};
  // The position makes this a partial update of the texel at (1, 1); the other three stay red.
  second.texture_updates = {solid_texture(1, 1, 1, blue, {{1, 1}})};
  auto drawn = frame(1, second);
  ASSERT_TRUE(drawn.has_value()) << drawn.error();
  // Opposite corners of the quad show opposite texels, so one frame proves both that the old
  // texels survived and that the new one arrived.
  EXPECT_EQ(at(*drawn, 0, 0), red);
  EXPECT_EQ(at(*drawn, 63, 47), blue);

  // Redefined in slot 0 while slot 1 may still read it: the old one waits in slot 0's garbage
  // and goes when slot 0 comes round again, two frames later.
  const VkImage old = painter->textures().at(1).image.image;
  OverlayOutput third;
  third.meshes = {quad(1)};
  third.texture_updates = {solid_texture(1, 1, 1, blue)};
  drawn = frame(0, third);
  ASSERT_TRUE(drawn.has_value()) << drawn.error();
  EXPECT_EQ(at(*drawn, 0, 0), blue);
  // The garbage also holds buffers, such as those used for staging, so entries that are not
  // textures are passed over.
  const auto holds_image = [&](std::uint32_t slot, VkImage wanted) {
    for (const RetiredObject& o : painter->slot(slot).garbage) {
      if (const auto* t = std::get_if<OverlayTexture>(&o); t != nullptr && t->image.image == wanted)
        return true;
    }
    return false;
  };
  EXPECT_TRUE(holds_image(0, old));
  // This redefines the texture once more, but in slot 1, so the image replaced now goes to slot
  // 1's garbage and slot 0's is left as it was.
  ASSERT_TRUE(frame(1, third).has_value());
  EXPECT_TRUE(holds_image(0, old));
  // Called directly rather than through a frame, which is allowed because frame() has already
  // waited for the queue.
  painter->destroy_slot_garbage(0);
  EXPECT_TRUE(painter->slot(0).garbage.empty());

  // Freed with no meshes; unknown ids are ignored.
  OverlayOutput fourth;
  fourth.texture_frees = {1, 99};
  ASSERT_TRUE(frame(0, fourth).has_value());
  EXPECT_TRUE(painter->textures().empty());
  // The one entry is the freed texture itself; this frame had no updates and so no staging buffer.
  EXPECT_EQ(painter->slot(0).garbage.size(), 1U);
  // A mesh of a freed id is not drawn.
  OverlayOutput fifth;
  fifth.meshes = {quad(1)};
  drawn = frame(1, fifth);
  ASSERT_TRUE(drawn.has_value());
  // The mesh is still in the output but its id finds no texture, so the starting grey is
  // untouched.
  EXPECT_EQ(at(*drawn, 5, 5), (Rgba8{0x40, 0x40, 0x40, 0x40}));
}

TEST_F(OverlayFrames, ASkippedMeshStillAdvancesTheDrawnOnes) {
  make_painter();
  OverlayOutput output;
  output.texture_updates = {solid_texture(5, 1, 1, WHITE)};
  const Rgba8 green{0, 255, 0, 255};
  const Rgba8 red{255, 0, 0, 255};
  output.meshes = {overlay_quad(0, 0, 32, 48, red, 404, WHOLE),  // no such texture
                   overlay_quad(32, 0, 64, 24, green, 5, WHOLE),
                   overlay_quad(0, 0, 64, 48, red, 5, {10, 10, 10, 40}),  // empty clip
                   overlay_quad(32, 24, 64, 48, WHITE, 5, WHOLE)};
  // A mesh without indices still has vertices to step over.
  OverlayMesh no_indices = overlay_quad(0, 0, 64, 48, red, 5, WHOLE);
  no_indices.indices.clear();
  // It goes in second place, ahead of the drawn quads. With 4 vertices and 6 indices per quad, the
  // green one then starts at index 6 with vertex base 8, and the white one at index 18 with vertex
  // base 16. Forgetting any skipped mesh would draw them from another quad's vertices.
  output.meshes.insert(output.meshes.begin() + 1, no_indices);
  auto drawn = frame(0, output);
  ASSERT_TRUE(drawn.has_value()) << drawn.error();
  const Rgba8 grey{0x40, 0x40, 0x40, 0x40};
  // The quad with the unknown texture, the one without indices and the one with the empty clip all
  // cover this pixel, so grey shows that none of them was drawn.
  EXPECT_EQ(at(*drawn, 10, 20), grey);
  EXPECT_EQ(at(*drawn, 40, 10), green);
  EXPECT_EQ(at(*drawn, 40, 30), WHITE);
  EXPECT_EQ(at(*drawn, 10, 30), grey);
}

TEST_F(OverlayFrames, TheMeshBufferGrowsByPowersOfTwoAndIsReused) {
  make_painter();
  OverlayOutput output;
  output.texture_updates = {solid_texture(1, 1, 1, WHITE)};
  output.meshes = {overlay_quad(0, 0, 8, 8, WHITE, 1, WHOLE)};
  ASSERT_TRUE(frame(0, output).has_value());
  EXPECT_EQ(painter->slot(0).buffer.capacity, 65536U);  // 4 x 20 + 6 x 4 bytes
  EXPECT_FALSE(painter->slot(1).has_buffer);
  // The handle is kept to recognise this buffer in the garbage once a larger one has taken its
  // place.
  const VkBuffer small = painter->slot(0).buffer.buffer.buffer;

  // 3,277 vertices and 6 indices: 65,564 bytes.
  OverlayOutput big = output;
  big.texture_updates.clear();
  // The added vertices copy the first one and no index refers to them, so the buffer grows while
  // the picture stays that of the small quad.
  big.meshes[0].vertices.resize(3277, big.meshes[0].vertices[0]);
  auto drawn = frame(0, big);
  ASSERT_TRUE(drawn.has_value()) << drawn.error();
  EXPECT_EQ(painter->slot(0).buffer.capacity, 131072U);
  EXPECT_EQ(at(*drawn, 4, 4), WHITE);
  // The outgrown buffer is retired, not destroyed on the spot. It is the only entry because the
  // frame has no updates and so no staging buffer.
  ASSERT_EQ(painter->slot(0).garbage.size(), 1U);
  EXPECT_EQ(std::get<OverlayBuffer>(painter->slot(0).garbage[0]).buffer.buffer, small);

  OverlayOutput again = output;
  again.texture_updates.clear();
  const VkBuffer grown = painter->slot(0).buffer.buffer.buffer;
  ASSERT_TRUE(frame(0, again).has_value());
  // A smaller frame keeps the larger buffer. The garbage is empty because the old buffer went as
  // this frame began and nothing was retired since.
  EXPECT_EQ(painter->slot(0).buffer.buffer.buffer, grown);
  EXPECT_TRUE(painter->slot(0).garbage.empty());
}

TEST_F(OverlayFrames, ThreeHundredLiveTexturesAreAllDrawn) {
  make_painter();
  OverlayOutput output;
  // A 20 x 15 grid of 3 x 3 cells, each its own texture.
  for (std::uint32_t i = 0; i < 300; ++i) {
    // No two cells share a colour, so a texture bound to the wrong mesh shows up. Red repeats
    // after 256, but green tells the two rounds apart: texture 0 has green 0 and texture 256 has
    // green 100.
    const Rgba8 c{static_cast<std::uint8_t>(i % 256), static_cast<std::uint8_t>(i / 256 * 100),
                  static_cast<std::uint8_t>(255 - i % 200), 255};
    output.texture_updates.push_back(solid_texture(1000 + i, 1, 1, c));
    // The last cell, 299, starts at (57, 42) and ends at (60, 45), still inside the 64 x 48
    // target.
    const auto x = static_cast<float>(i % 20 * 3);
    const auto y = static_cast<float>(i / 20 * 3);
    output.meshes.push_back(overlay_quad(x, y, x + 3, y + 3, WHITE, 1000 + i, WHOLE));
  }
  auto drawn = frame(0, output);
  ASSERT_TRUE(drawn.has_value()) << drawn.error();
  EXPECT_EQ(painter->textures().size(), 300U);
  // A pool has 256 sets, so 300 textures fill one and take 44 from a second.
  EXPECT_EQ(painter->descriptor_pools(), 2U);
  for (std::uint32_t i = 0; i < 300; ++i) {
    const Rgba8 c{static_cast<std::uint8_t>(i % 256), static_cast<std::uint8_t>(i / 256 * 100),
                  static_cast<std::uint8_t>(255 - i % 200), 255};
    // One pixel in from the corner is the middle of a 3 x 3 cell, away from its neighbours' edges.
    ASSERT_EQ(at(*drawn, i % 20 * 3 + 1, i / 20 * 3 + 1), c) << i;
  }
  // Freed and made again, the sets go back to their own pools and are found there.
  OverlayOutput frees;
  for (std::uint32_t i = 0; i < 300; ++i) frees.texture_frees.push_back(1000 + i);
  ASSERT_TRUE(frame(1, frees).has_value());
  // Freeing only retires the textures; their sets return to the pools here. Without this, making
  // 300 more would need 600 sets at once, above the 512 of two pools.
  painter->destroy_slot_garbage(1);
  // The definitions stay in the output, so the next frame makes all 300 textures again without
  // drawing them.
  output.meshes.clear();
  ASSERT_TRUE(frame(0, output).has_value());
  EXPECT_EQ(painter->descriptor_pools(), 2U);
}

TEST_F(OverlayFrames, WithTheSrgbFlagColoursAreWrittenAsLinearLight) {
  make_painter(true);
  OverlayOutput output;
  output.texture_updates = {solid_texture(1, 1, 1, WHITE)};
  // The small dark quad is drawn over the corner of the large one, so a single frame covers both
  // the power curve and the straight part near black.
  output.meshes = {overlay_quad(0, 0, 64, 48, {128, 128, 128, 255}, 1, WHOLE),
                   overlay_quad(0, 0, 8, 8, {5, 5, 5, 255}, 1, WHOLE)};
  auto drawn = frame(0, output);
  ASSERT_TRUE(drawn.has_value()) << drawn.error();
  // 128 / 255 is 0.2158 in linear light; 5 / 255 lies below 0.04045: divided by 12.92.
  const Rgba8 mid = at(*drawn, 30, 30);
  // 0.2158 * 255 is about 55, far from the 128 that would appear without the conversion.
  EXPECT_NEAR(mid[0], std::pow((128 / 255.0 + 0.055) / 1.055, 2.4) * 255, 1.0);
  // Alpha is coverage and not a colour, so it stays as it was.
  EXPECT_EQ(mid[3], 255);
  // The expected value is about 0.39, so the result has to be 0 or 1; unconverted it would be 5.
  EXPECT_NEAR(at(*drawn, 2, 2)[1], 5 / 255.0 / 12.92 * 255, 1.0);
}

// Failing functions for the painter's table, by name.
enum class Failing : std::uint8_t {
  none,
  set_layout,
  pool,
  sampler,
  pipeline_layout,
  pipeline,
  image,
  set
};
// Vulkan's function pointers carry no user data, so the replacements learn which step to fail from
// this global.
Failing failing = Failing::none;
VkResult fail_result() {
  return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}
// OverlayFailures::SetUp stores the device's own entries here, and the replacements pass calls on
// to them whenever their step is not the failing one.
PFN_vkCreateDescriptorSetLayout real_set_layout = nullptr;
PFN_vkCreateDescriptorPool real_pool = nullptr;
PFN_vkCreateSampler real_sampler = nullptr;
PFN_vkCreatePipelineLayout real_pipeline_layout = nullptr;
PFN_vkCreateGraphicsPipelines real_pipelines = nullptr;
PFN_vkCreateImage real_image = nullptr;
PFN_vkAllocateDescriptorSets real_sets = nullptr;

VkResult failing_set_layout(VkDevice d, const VkDescriptorSetLayoutCreateInfo* i,
                            const VkAllocationCallbacks* a, VkDescriptorSetLayout* o) {
  return failing == Failing::set_layout ? fail_result() : real_set_layout(d, i, a, o);
}
VkResult failing_pool(VkDevice d, const VkDescriptorPoolCreateInfo* i,
                      const VkAllocationCallbacks* a, VkDescriptorPool* o) {
  return failing == Failing::pool ? fail_result() : real_pool(d, i, a, o);
}
VkResult failing_sampler(VkDevice d, const VkSamplerCreateInfo* i, const VkAllocationCallbacks* a,
                         VkSampler* o) {
  // The second sampler, so that the first is made and must go again.
  static int made = 0;
  // The count moves only while samplers are the failing step: the first call sees 0 and goes
  // through, the second sees 1 and fails. Taking it modulo 2 makes the next pair behave the same
  // way.
  if (failing == Failing::sampler && made++ % 2 == 1) return fail_result();
  return real_sampler(d, i, a, o);
}
VkResult failing_pipeline_layout(VkDevice d, const VkPipelineLayoutCreateInfo* i,
                                 const VkAllocationCallbacks* a, VkPipelineLayout* o) {
  return failing == Failing::pipeline_layout ? fail_result() : real_pipeline_layout(d, i, a, o);
}
VkResult failing_pipelines(VkDevice d, VkPipelineCache c, std::uint32_t n,
                           const VkGraphicsPipelineCreateInfo* i, const VkAllocationCallbacks* a,
                           VkPipeline* o) {
  return failing == Failing::pipeline ? fail_result() : real_pipelines(d, c, n, i, a, o);
}
VkResult failing_image(VkDevice d, const VkImageCreateInfo* i, const VkAllocationCallbacks* a,
                       VkImage* o) {
  return failing == Failing::image ? fail_result() : real_image(d, i, a, o);
}
VkResult failing_sets(VkDevice d, const VkDescriptorSetAllocateInfo* i, VkDescriptorSet* o) {
  // The result differs from the other steps' on purpose of the table below: the error text has to
  // carry the code the call returned.
  return failing == Failing::set ? VK_ERROR_OUT_OF_POOL_MEMORY : real_sets(d, i, o);
}

class OverlayFailures : public OverlayFrames {
 protected:
  void SetUp() override {
    OverlayFrames::SetUp();
    // The global outlives each test, so it is reset before anything can call a replacement.
    failing = Failing::none;
    // The real entries must be saved before the table is overwritten, or the replacements would
    // call themselves without end.
    real_set_layout = functions.vkCreateDescriptorSetLayout;
    real_pool = functions.vkCreateDescriptorPool;
    real_sampler = functions.vkCreateSampler;
    real_pipeline_layout = functions.vkCreatePipelineLayout;
    real_pipelines = functions.vkCreateGraphicsPipelines;
    real_image = functions.vkCreateImage;
    real_sets = functions.vkAllocateDescriptorSets;
    functions.vkCreateDescriptorSetLayout = &failing_set_layout;
    functions.vkCreateDescriptorPool = &failing_pool;
    functions.vkCreateSampler = &failing_sampler;
    functions.vkCreatePipelineLayout = &failing_pipeline_layout;
    functions.vkCreateGraphicsPipelines = &failing_pipelines;
    functions.vkCreateImage = &failing_image;
    functions.vkAllocateDescriptorSets = &failing_sets;
  }
  void TearDown() override {
    // Teardown starts with the real functions in effect again, even when a test stopped early with
    // a failure still set.
    failing = Failing::none;
    OverlayFrames::TearDown();
  }
};

// What was made before the failing step goes again (the validation layer names any object
// left on the device at its teardown).
TEST_F(OverlayFailures, CreationFailuresAreTheStepsTexts) {
  struct Case {
    Failing step;
    const char* text;
  };
  // The steps are in the order create() takes them, so each later case leaves more objects behind
  // for the half-made painter to destroy.
  const Case cases[] = {
      {Failing::set_layout, "creating the overlay descriptor layout: ERROR_OUT_OF_DEVICE_MEMORY"},
      {Failing::pool, "creating the overlay descriptor pool: ERROR_OUT_OF_DEVICE_MEMORY"},
      {Failing::sampler, "creating an overlay sampler: ERROR_OUT_OF_DEVICE_MEMORY"},
      {Failing::pipeline_layout,
       "creating the overlay pipeline layout: ERROR_OUT_OF_DEVICE_MEMORY"},
      {Failing::pipeline, "creating the overlay pipeline: ERROR_OUT_OF_DEVICE_MEMORY"},
  };
  for (const Case& c : cases) {
    failing = c.step;
    // make_painter would assert success, so create() is called directly and its error examined.
    auto made = OverlayPainter::create(functions, context->device, render_pass, 2, false);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), c.text);
  }
}

// A failed upload ends the frame with its text; no update it took is lost, and the next frame
// applies them all in their order.
TEST_F(OverlayFailures, AFailedUploadKeepsItsUpdatesPending) {
  make_painter();
  OverlayOutput deferred;
  deferred.texture_updates = {solid_texture(1, 2, 2, {255, 0, 0, 255})};
  // This stands for a frame that was not drawn: its definition of texture 1 waits ahead of the
  // updates below.
  painter->defer_textures(deferred);
  OverlayOutput output;
  output.texture_updates = {solid_texture(1, 1, 1, {0, 0, 255, 255}, {{1, 1}}),
                            solid_texture(2, 1, 1, WHITE)};
  output.meshes = {overlay_quad(0, 0, 64, 48, WHITE, 1, WHOLE)};
  for (const auto& [step, text] :
       {std::pair{Failing::image, "creating an overlay texture: ERROR_OUT_OF_DEVICE_MEMORY"},
        std::pair{Failing::set, "allocating an overlay descriptor: ERROR_OUT_OF_POOL_MEMORY"}}) {
    failing = step;
    // The output is passed only the first time, giving 1 deferred update plus 2 new ones. The
    // second round passes an empty one, since the three are already pending and would otherwise
    // become five.
    const auto failed = frame(0, step == Failing::image ? output : OverlayOutput{});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), text);
    EXPECT_EQ(painter->pending_updates(), 3U);
  }
  failing = Failing::none;
  // With no updates of its own, this frame can show the right texture only if the pending ones are
  // applied.
  OverlayOutput meshes_only;
  meshes_only.meshes = output.meshes;
  auto drawn = frame(0, meshes_only);
  ASSERT_TRUE(drawn.has_value()) << drawn.error();
  EXPECT_EQ(painter->pending_updates(), 0U);
  EXPECT_EQ(painter->textures().size(), 2U);
  // Red comes from the deferred definition and blue from the partial update after it. In the other
  // order the partial one would meet an unknown id and be ignored, and the last pixel would be
  // red.
  EXPECT_EQ(at(*drawn, 0, 0), (Rgba8{255, 0, 0, 255}));
  EXPECT_EQ(at(*drawn, 63, 47), (Rgba8{0, 0, 255, 255}));

  // An upload whose recording is then not submitted gives its updates back, ahead of any
  // deferred since.
  painter->retry_updates();
  EXPECT_EQ(painter->pending_updates(), 3U);
}

}  // namespace
}  // namespace velmor::present::vulkan_overlay
