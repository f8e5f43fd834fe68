// The video capture: read-back buffers, the copies recorded per frame, the ffmpeg child.
#include "velmor-present/src/vulkan/mp4_capture.hpp"

#include <fmt/format.h>

#include <chrono>
#include <span>

#include "velmor-present/src/vulkan/vulkan_log.hpp"

namespace velmor::present::vulkan {
namespace {

using namespace std::chrono_literals;

// How long ffmpeg may take to finish the file once its input ended, and how long a write may
// wait for it to take a byte: past either it is taken for stuck.
constexpr auto ENCODER_FINISH_LIMIT = 10s;
constexpr auto ENCODER_STALL_LIMIT = 10s;

}  // namespace

// The UNORM and SRGB variants store their bytes in the same order and the copy does not convert
// them, so both map to one name.
std::string_view capture_pixel_format(VkFormat format) {
  const bool bgra = format == VK_FORMAT_B8G8R8A8_UNORM || format == VK_FORMAT_B8G8R8A8_SRGB;
  return bgra ? "bgra" : "rgba";
}

// Numbers 0 and 1 leave the name alone. For "clips/out.mp4" and 3, the parts "clips", "out" and
// ".mp4" become "clips/out-3.mp4", then "./clips/out-3.mp4".
std::string capture_file(std::string_view value, std::uint32_t number) {
  std::string file(value);
  if (number > 1) {
    const std::filesystem::path p(file);
    file = (p.parent_path() /
            fmt::format("{}-{}{}", p.stem().string(), number, p.extension().string()))
               .string();
  }
  // Done last, on the finished name, so a numbered relative name gets the prefix too.
  if (!file.starts_with('/')) file.insert(0, "./");
  return file;
}

// The order matters: options before "-i" describe the raw input, those after it the output, which
// is why "-pix_fmt" appears twice. The input "-" is standard input. The pad filter rounds odd
// sizes up, as yuv420p halves the colour planes: 1279x719 becomes 1280x720.
std::vector<std::string> encoder_arguments(std::uint32_t width, std::uint32_t height,
                                           std::string_view pixel_format, const std::string& path) {
  return {"-y",
          "-loglevel",
          "error",
          "-f",
          "rawvideo",
          "-pix_fmt",
          std::string(pixel_format),
          "-s",
          fmt::format("{}x{}", width, height),
          "-r",
          "60",
          "-i",
          "-",
          "-vf",
          "pad=ceil(iw/2)*2:ceil(ih/2)*2",
          "-c:v",
          "libx264",
          "-pix_fmt",
          "yuv420p",
          "-preset",
          "veryfast",
          "-crf",
          "18",
          path};
}

// The buffers are made before the child is started, so a failure at either step has only buffers
// to undo. Until they are handed to the capture, the local array owns them.
base::Result<std::unique_ptr<Mp4Capture>, std::string> Mp4Capture::start(
    const velmor::vulkan::device::DeviceFunctions10& functions, VkDevice device,
    const VkPhysicalDeviceMemoryProperties& memory, std::uint32_t width, std::uint32_t height,
    VkFormat format, const std::string& path) {
  static constexpr GpuObjectSteps STEPS{
      "create capture buffer", "no host-visible memory for capture", "alloc capture memory",
      "bind capture memory", "map capture memory"};
  const std::string_view pixel_format = capture_pixel_format(format);
  const GpuObjectDevice objects{&functions, device, &memory};
  std::array<MappedBuffer, 2> buffers{};
  // Safe for a partly filled array: entries not made yet are empty and destroying them does
  // nothing.
  const auto release = [&] {
    for (MappedBuffer& b : buffers) destroy_mapped_buffer(objects, b);
  };
  for (MappedBuffer& b : buffers) {
    // Widened before multiplying: in 32 bits, 65536 x 65536 would wrap to 0.
    auto made = create_mapped_buffer(objects, VkDeviceSize{width} * height * 4,
                                     VK_BUFFER_USAGE_TRANSFER_DST_BIT, STEPS);
    if (!made) {
      release();
      return std::unexpected(std::move(made.error()));
    }
    b = *made;
  }
  auto encoder = base::ChildProcess::start(
      "ffmpeg", encoder_arguments(width, height, pixel_format, path), {.input_pipe = true});
  if (!encoder) {
    release();
    return std::unexpected(fmt::format("spawn ffmpeg: {}", encoder.error()));
  }
  presenter_log().info("capture: recording {}x{} ({}) Vulkan frames to {}", width, height,
                       pixel_format, path);
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<Mp4Capture> capture(
      new Mp4Capture(functions, device, width, height, std::move(*encoder)));
  // From here the capture owns the buffers, and `release` must not run any more.
  capture->readback_ = buffers;
  return capture;
}

// The rule of `finish` that the device is idle therefore holds for destruction as well.
Mp4Capture::~Mp4Capture() {
  if (!finished_) finish(0);
}

// Only records commands; the pixels arrive when the GPU runs them. `slot` must be 0 or 1, and the
// image at least as large as the capture.
void Mp4Capture::record_readback(VkCommandBuffer commands, VkImage image, std::uint32_t slot) {
  const auto& f = *functions_;
  // The copy waits for the colour writes, and the old layout must be the one the image is really
  // in, or its contents may be lost.
  const VkImageMemoryBarrier to_source =
      image_barrier(image, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                    VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  f.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                         VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &to_source);

  // Row length and image height stay 0, which means tightly packed rows, as raw video needs:
  // 1280x720 gives 5120 bytes a row and 3686400 in all.
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {width_, height_, 1};
  f.vkCmdCopyImageToBuffer(commands, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           readback_[slot].buffer, 1, &copy);

  // Back for the present; and the copy made visible to the host reads after the fence.
  const VkImageMemoryBarrier to_present =
      image_barrier(image, VK_ACCESS_TRANSFER_READ_BIT, 0, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                    VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  auto to_host = velmor::vulkan::device::vk_struct<VkBufferMemoryBarrier>(
      VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER);
  // Waiting for the fence does not by itself make the copy visible to the host, even in coherent
  // memory.
  to_host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  to_host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  to_host.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  to_host.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  to_host.buffer = readback_[slot].buffer;
  to_host.size = VK_WHOLE_SIZE;
  f.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT,
                         VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT | VK_PIPELINE_STAGE_HOST_BIT, 0, 0,
                         nullptr, 1, &to_host, 1, &to_present);
  // Set while recording, before any submit, so a frame that is then not submitted needs
  // drop_pending.
  pending_[slot] = 1;
}

// Does nothing for a slot without a frame. The mark is cleared before the write, so a frame is
// offered to the encoder at most once, even if the write fails.
void Mp4Capture::write_pending(std::uint32_t slot) {
  if (pending_[slot] == 0) return;
  pending_[slot] = 0;
  if (!encoder_.input_open()) return;
  // Uses the exact frame size and not mapped_size: raw video has no frame marks, so padding bytes
  // would shift all later frames.
  const std::span<const std::uint8_t> frame(readback_[slot].mapped, frame_bytes_);
  // A failure closes the input: the frames after it are lost and presenting goes on.
  (void)encoder_.write_input(std::as_bytes(frame), ENCODER_STALL_LIMIT);
}

// Runs once; later calls return at once. `first_slot` must be 0 or 1 and should hold the older
// frame, since write order is video order: 1 writes slot 1, then slot 0.
void Mp4Capture::finish(std::uint32_t first_slot) {
  if (finished_) return;
  finished_ = true;
  write_pending(first_slot);
  write_pending(1 - first_slot);
  // Must come before the wait: ffmpeg completes the file only after its input ends.
  encoder_.close_input();
  if (!encoder_.wait_for(ENCODER_FINISH_LIMIT)) {
    (void)encoder_.kill();
    presenter_log().warn("capture: ffmpeg did not finish in {} s and was stopped",
                         std::chrono::seconds(ENCODER_FINISH_LIMIT).count());
  }
  // Comes after both writes, which read from the mapped memory.
  release_buffers();
}

// No memory properties are needed to destroy buffers, hence the null.
void Mp4Capture::release_buffers() {
  const GpuObjectDevice objects{functions_, device_, nullptr};
  for (MappedBuffer& b : readback_) destroy_mapped_buffer(objects, b);
}

}  // namespace velmor::present::vulkan
