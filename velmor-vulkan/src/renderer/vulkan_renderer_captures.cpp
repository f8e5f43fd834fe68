// The renderer's built-in compute passes made on first use, the screen images and CPU copies of
// surfaces turned to screen orientation, and display transfers through the convert pass.
#include <array>
#include <string>

#include "velmor-vulkan/src/device/device_switches.hpp"
#include "velmor-vulkan/src/renderer/fixed_shaders.hpp"
#include "velmor-vulkan/src/renderer/surface_copies.hpp"
#include "velmor-vulkan/src/renderer/vulkan_renderer.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Binding 0 is the image read and binding 1 the image written, in both passes that use this
// layout; the PassBinding arrays below have to keep that order.
constexpr std::array<VkDescriptorType, 2> TWO_IMAGES = {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
                                                        VK_DESCRIPTOR_TYPE_STORAGE_IMAGE};
constexpr std::array<VkDescriptorType, 2> IMAGE_TO_BUFFER = {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
                                                             VK_DESCRIPTOR_TYPE_STORAGE_BUFFER};
// Two 32-bit words, the output's width and height after the axes are swapped.
constexpr std::uint32_t SIZE_PUSH_BYTES = 8;
// The size the convert pass is made with, so the words of TransferParameters have to fit in 44
// bytes.
constexpr std::uint32_t TRANSFER_PUSH_BYTES = 44;
// Transfer sources for tests that read the screen image back; the presenter samples it.
constexpr VkImageUsageFlags SCREEN_IMAGE_USAGE =
    VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;

PassBinding image_binding(VkImageView view) {
  return PassBinding{.type = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, .view = view};
}

}  // namespace

// Builds the pass into its slot on the first call and hands back the held one afterwards. On later
// calls the shader, bindings and push size are not looked at, so a slot must go with one shader
// and one layout. The pointer leads into the slot itself and is good for as long as the slot keeps
// its value.
HardwareResult<const ComputePass*> VulkanRenderer::built_in_pass(
    std::optional<ComputePass>& slot, std::span<const std::uint8_t> spirv,
    std::span<const VkDescriptorType> bindings, std::uint32_t push_size) {
  if (!slot) {
    const VkPipelineCache cache = pipelines_->setup().handles.device.cache;
    VELMOR_TRY(slot, create_compute_pass(device_, cache, spirv, bindings, push_size));
  }
  return &*slot;
}

// Records a compute pass that writes the turned picture; slot 0 takes its scale from the surface,
// slot 1 from its twin. Nothing has run on return: the picture is there once the batch named by
// held->serial has finished.
HardwareStatus VulkanRenderer::capture_surface(std::size_t index, std::uint32_t slot) {
  base::check(slot <= 1, "a screen image slot is 0 or 1");
  Surface& s = surfaces_.at(index);
  const std::uint32_t scale = slot == 0 ? s.scale : s.twin_scale;
  // The console's screens are stored rotated: the output swaps the axes.
  const std::uint32_t w = scale * s.height;
  // A surface 240 wide and 400 high at scale 2 gives w = 800 and h = 480.
  const std::uint32_t h = scale * s.width;
  std::optional<ScreenImage>& held = slot == 0 ? s.screen_image : s.twin_screen_image;
  VELMOR_TRY_STATUS(batches_->begin_batch());
  // The image is made once per slot with the size of that first capture and is not compared with w
  // and h later, so size and scale must stay the same while it is held.
  if (!held) {
    flush_draws(FlushSite::CaptureSurface);
    VELMOR_TRY(GpuImage image, create_image(device_, *batches_,
                                            ImageShape{.width = w,
                                                       .height = h,
                                                       .mip_levels = 1,
                                                       .format = VK_FORMAT_R8G8B8A8_UNORM,
                                                       .usage = SCREEN_IMAGE_USAGE,
                                                       .aspect = VK_IMAGE_ASPECT_COLOR_BIT}));
    // Serial 0 and Made mark an image no capture has been recorded into. If getting the pass fails
    // below, the image is kept in this state and the next call goes on with it.
    held = ScreenImage{.image = image, .serial = 0, .state = ScreenImageState::Made};
  }
  VELMOR_TRY(const ComputePass* pass,
             built_in_pass(passes_.capture, shaders::capture_comp(), TWO_IMAGES, SIZE_PUSH_BYTES));
  // Vulkan allows no dispatch inside a render pass instance, and draws held back so far must come
  // before the pass that reads their surface.
  flush_draws(FlushSite::CaptureSurface);
  set_timing_category(TimingCategory::Capture);
  // Asked for and emitted at once, since the dispatch below reads what the draws have just
  // written.
  batches_->request_barrier();
  batches_->emit_barrier();
  // Without a current twin, slot 1 is filled from the surface's own image. The output size was
  // taken from twin_scale either way, so the screen image needs no other size for it.
  const GpuImage& source = slot == 1 && s.twin && s.twin_current ? *s.twin : s.image;
  held->serial = batches_->batch_serial();
  held->state = ScreenImageState::Current;
  reset_bound_pipeline();
  const std::array<PassBinding, 2> bindings = {image_binding(source.view),
                                               image_binding(held->image.view)};
  // The group counts follow from the same two numbers: 800 by 480 pixels take 100 by 60 groups.
  const std::array<std::uint32_t, 2> size = {w, h};
  record_compute_pass(device_, push_.push, batches_->command_buffer(), *pass, bindings, size,
                      groups_of_8(w), groups_of_8(h));
  // Whoever reads the image next waits for the pass.
  batches_->request_barrier();
  return {};
}

// Writes the turned picture into a host buffer of 4 bytes a pixel, from the surface's own image
// and not its twin. On a shared device it makes the slot 0 screen image instead and leaves
// screen_copy alone. The bytes may be read only after the batch named by copy.serial has finished.
HardwareStatus VulkanRenderer::capture_surface_for_cpu(std::size_t index) {
  if (traits_.shared_device) return capture_surface(index, 0);
  Surface& s = surfaces_.at(index);
  const std::uint32_t w = s.scale * s.height;
  const std::uint32_t h = s.scale * s.width;
  // One factor is widened first so that the whole product is formed in 64 bits. At scale 1, 240 by
  // 400 comes to 384000 bytes.
  const std::uint64_t bytes = std::uint64_t{w} * h * 4;
  if (!s.screen_copy) {
    VELMOR_TRY(GpuBuffer buffer,
               create_host_buffer(device_, bytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, true));
    // The new copy stays not current until its pass is recorded, so an error return in between
    // does not pass an unwritten buffer off as a picture.
    s.screen_copy = ScreenCopy{.copy = HostCopy{.buffer = buffer, .serial = 0, .current = false},
                               .taken = false,
                               .pictures = {}};
  }
  VELMOR_TRY(const ComputePass* pass,
             built_in_pass(passes_.capture_for_cpu, shaders::capture_cpu_comp(), IMAGE_TO_BUFFER,
                           SIZE_PUSH_BYTES));
  VELMOR_TRY_STATUS(batches_->begin_batch());
  flush_draws(FlushSite::CaptureForCpu);
  set_timing_category(TimingCategory::Capture);
  batches_->request_barrier();
  batches_->emit_barrier();
  const VkCommandBuffer cb = batches_->command_buffer();
  const std::array<PassBinding, 2> bindings = {
      image_binding(s.image.view), PassBinding{.type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                                               .buffer = s.screen_copy->copy.buffer.buffer,
                                               .offset = 0,
                                               .range = bytes}};
  const std::array<std::uint32_t, 2> size = {w, h};
  record_compute_pass(device_, push_.push, cb, *pass, bindings, size, groups_of_8(w),
                      groups_of_8(h));
  // A finished batch alone does not make shader writes visible to the CPU; this barrier makes them
  // available to host reads.
  record_host_read_barrier(device_, cb);
  s.screen_copy->copy.serial = batches_->batch_serial();
  s.screen_copy->copy.current = true;
  reset_bound_pipeline();
  return {};
}

// Records the convert pass over width by rows pixels. Both views are bound as storage images, so
// their images need that usage. The result is ready for later commands through the barrier asked
// for at the end, not for the CPU.
HardwareStatus VulkanRenderer::convert_with_shader(VkImageView source, VkImageView destination,
                                                   const TransferParameters& parameters,
                                                   std::uint32_t width, std::uint32_t rows) {
  VELMOR_TRY(const ComputePass* pass, built_in_pass(passes_.convert, shaders::convert_comp(),
                                                    TWO_IMAGES, TRANSFER_PUSH_BYTES));
  VELMOR_TRY_STATUS(batches_->begin_batch());
  flush_draws(FlushSite::ConvertPass);
  set_timing_category(TimingCategory::Transfer);
  batches_->request_barrier();
  batches_->emit_barrier();
  reset_bound_pipeline();
  const std::array<PassBinding, 2> bindings = {image_binding(source), image_binding(destination)};
  const auto words = parameters.words();
  // A single group first, timed apart, so that GPU timing can tell the pass's start-up from its
  // work.
  if (device::transfer_probe()) {
    set_timing_category(TimingCategory::Copy);
    // Uses the same bindings and words as the full dispatch, which starts from the first group
    // again and does not go on after this one.
    record_compute_pass(device_, push_.push, batches_->command_buffer(), *pass, bindings, words, 1,
                        1);
    set_timing_category(TimingCategory::Transfer);
  }
  record_compute_pass(device_, push_.push, batches_->command_buffer(), *pass, bindings, words,
                      groups_of_8(width), groups_of_8(rows));
  set_timing_category(TimingCategory::Other);
  // Only asked for here: the next work that emits a barrier before it reads the destination waits
  // for this pass.
  batches_->request_barrier();
  return {};
}

}  // namespace velmor::vulkan::renderer
