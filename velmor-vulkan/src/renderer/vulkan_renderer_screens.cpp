// Screen pictures: for the CPU, finished screen copies turned into shared pictures and cut to
// what a framebuffer's screen shows; for the presenter on the same device, the screen image.
#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "velmor-vulkan/src/renderer/screen_pictures.hpp"
#include "velmor-vulkan/src/renderer/vulkan_renderer.hpp"

namespace velmor::vulkan::renderer {

// Describes a surface as a framebuffer, if it is linear and holds colour. The picture is stored
// turned, so the sides swap: a surface 240 wide and 400 high gives a width of 400 and a height of
// 240, or SCREEN_ROWS if that is less.
std::optional<gpu::FramebufferDesc> VulkanRenderer::screen_frame(std::size_t surface) const {
  if (surface >= surfaces_.size()) return std::nullopt;
  const Surface& s = surfaces_[surface];
  const auto* format = std::get_if<gpu::ColorFormat>(&s.format);
  if (s.tiled || format == nullptr) return std::nullopt;
  return gpu::FramebufferDesc{.address = s.address,
                              .width = s.height,
                              .height = std::min(s.width, gpu::SCREEN_ROWS),
                              .stride = static_cast<std::uint32_t>(s.stride()),
                              .format = static_cast<std::uint32_t>(*format)};
}

// Goes the other way from screen_frame: the stride in pixels must equal the surface's width, and
// the framebuffer's width its height. The framebuffer's height is not compared, since later cuts
// deal with it.
std::optional<std::size_t> VulkanRenderer::screen_surface_index(
    const gpu::FramebufferDesc& framebuffer) const {
  const gpu::ColorFormat format = gpu::color_format_from_code(framebuffer.format);
  const std::size_t bytes = gpu::bytes_per_pixel(format);
  // The stride must be whole pixels: at 3 bytes each, 720 gives a width of 240, while 722 is
  // refused.
  if (framebuffer.stride == 0 || framebuffer.stride % bytes != 0) return std::nullopt;
  const std::uint64_t width = framebuffer.stride / bytes;
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < surfaces_.size() && !found; ++i) {
    const Surface& s = surfaces_[i];
    if (!s.tiled && s.format == gpu::SurfaceFormat{format} && s.address == framebuffer.address &&
        s.width == width && s.height == framebuffer.width) {
      found = i;
    }
  }
  return found;
}

// Gives nothing when the device isn't shared, no surface matches, or the surface holds no image of
// the wanted kind.
gpu::RendererResult<std::optional<gpu::ScreenSurface>> VulkanRenderer::screen_surface(
    const gpu::FramebufferDesc& framebuffer, bool in_between) {
  if (!traits_.shared_device) return std::nullopt;
  const std::optional<std::size_t> found = screen_surface_index(framebuffer);
  if (!found) return std::nullopt;
  const Surface& s = surfaces_[*found];
  const std::optional<ScreenImage>& held = in_between ? s.twin_screen_image : s.screen_image;
  if (!held) return std::nullopt;
  // Written by the open batch: the presenter's frame comes after it on the queue.
  if (held->serial >= batches_->batch_serial()) VELMOR_TRY_STATUS(batches_->submit_batch());
  // The twin's image and the surface's own can differ in scale, so each is passed with its own.
  return shown_rectangles(s, framebuffer, *held, in_between ? s.twin_scale : s.scale);
}

gpu::ScreenSurface VulkanRenderer::shown_rectangles(const Surface& s,
                                                    const gpu::FramebufferDesc& framebuffer,
                                                    const ScreenImage& held,
                                                    std::uint32_t image_scale) {
  // Stored turned: x runs along the buffer's height, y along its width.
  const auto scale = static_cast<float>(image_scale);
  const float across = scale * static_cast<float>(s.height);
  const float down = scale * static_cast<float>(s.width);
  // The rows left out lie at the start: width 256 with a framebuffer height of 240 hides 16, so
  // the texture starts at 16 / 256 = 0.0625 and spans 0.9375. The minimum keeps a taller
  // framebuffer from wrapping the unsigned difference.
  const float hidden = scale * static_cast<float>(s.width - std::min(framebuffer.height, s.width));
  const float shown = down - hidden;
  // texture_rect is a start and a size, clamp_rect two corners. The corners lie half a texel
  // inside, so that filtering doesn't mix in a hidden row.
  return gpu::ScreenSurface{.image = reinterpret_cast<std::uint64_t>(held.image.view),
                            .texture_rect = {0.0F, hidden / down, 1.0F, shown / down},
                            .clamp_rect = {0.5F / across, (hidden + 0.5F) / down,
                                           (across - 0.5F) / across, (down - 0.5F) / down}};
}

// Looks for a finished picture of the surface's last copy, then waits for its batch and looks
// again, and only then finishes the copy itself.
gpu::RendererResult<std::optional<gpu::ScreenPixels>> VulkanRenderer::screen_pixels(
    const gpu::FramebufferDesc& framebuffer) {
  // The presenter reads the surfaces of its own device.
  if (traits_.shared_device) return std::nullopt;
  const std::optional<std::size_t> found = screen_surface_index(framebuffer);
  if (!found || !surfaces_[*found].screen_copy) return std::nullopt;
  const std::size_t index = *found;
  const Surface& s = surfaces_[index];
  // The frame is the surface's last read-back.
  const std::uint64_t serial = s.screen_copy->copy.serial;
  const ScreenCut cut{.width = s.width,
                      .height = s.height,
                      .x = 0,
                      .visible_width = s.height,
                      .rows = framebuffer.height};
  const std::uint32_t scale = s.scale;
  // A null picture becomes no answer. Pixels take 4 bytes, so 400 visible at scale 2 give a stride
  // of 3200.
  const auto answer = [&](SharedPicture picture) -> std::optional<gpu::ScreenPixels> {
    if (!picture) return std::nullopt;
    picture = crop_pixels(std::move(picture), cut, scale);
    return gpu::ScreenPixels{.pixels = std::move(picture), .stride = 4 * scale * cut.visible_width};
  };
  if (SharedPicture listed = captured_pixels(serial, surfaces_, index)) return answer(listed);
  // Its commands are still in the open batch.
  if (serial == batches_->batch_serial()) VELMOR_TRY_STATUS(batches_->submit_batch());
  // The batch has to be submitted before this wait, which is why the open one is sent off above.
  VELMOR_TRY_STATUS(batches_->wait_for_serial(serial));
  // The retirement finished it when the core's capture had taken it.
  if (SharedPicture listed = captured_pixels(serial, surfaces_, index)) return answer(listed);
  VELMOR_TRY_STATUS(finish_capture(index));
  return answer(captured_pixels(serial, surfaces_, index));
}

// Turns a surface's read-back into a kept picture. The batch that wrote the buffer must have
// finished, which both callers see to.
HardwareStatus VulkanRenderer::finish_capture(std::size_t index) {
  Surface& s = surfaces_.at(index);
  if (!s.screen_copy) return {};
  const GpuBuffer& buffer = s.screen_copy->copy.buffer;
  // On memory that isn't coherent, the CPU could otherwise read stale bytes.
  VELMOR_TRY_STATUS(invalidate_if_needed(device_, buffer));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(buffer.size));
  std::memcpy(bytes.data(), buffer.mapped, bytes.size());
  const auto* format = std::get_if<gpu::ColorFormat>(&s.format);
  // These two formats store no alpha, so the picture is marked opaque.
  const bool opaque = format != nullptr &&
                      (*format == gpu::ColorFormat::Rgb8 || *format == gpu::ColorFormat::Rgb565);
  keep_screen_picture(*s.screen_copy, s.screen_copy->copy.serial, std::move(bytes), opaque);
  return {};
}

HardwareStatus VulkanRenderer::Hooks::batch_retired(std::uint64_t serial) {
  std::vector<Surface>& surfaces = renderer_.surfaces_;
  for (std::size_t i = 0; i < surfaces.size(); ++i) {
    const std::optional<ScreenCopy>& copy = surfaces[i].screen_copy;
    // Only copies already taken are finished here; the others wait until screen_pixels asks. The
    // serial keeps out copies written by another batch.
    if (copy && copy->taken && copy->copy.serial == serial) {
      VELMOR_TRY_STATUS(renderer_.finish_capture(i));
    }
  }
  return {};
}

}  // namespace velmor::vulkan::renderer
