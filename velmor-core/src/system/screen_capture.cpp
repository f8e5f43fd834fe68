// Screen pictures for the front end: the hardware renderer's image when it has one, else the
// framebuffer in guest memory decoded into RGBA.
#include <algorithm>
#include <atomic>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/src/system/framebuffer_format.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-gpu/src/format.hpp"

namespace velmor::core {
namespace {

// Produces a screen's picture in two ways, both starting from the surface that
// screen_matches_surface finds for the framebuffer. The rendered path hands back a picture from
// the renderer and follows the cadence flags in choosing which; it gives nullopt without a match
// or without a device that can record frames. The memory path gives RGBA bytes in every case: a
// read-back of the surface if one of the right size exists, else the decoded guest framebuffer. It
// remembers matched surfaces between calls in captured_surfaces. Both wait for the GPU thread to
// go idle before touching the device.
constexpr std::uint32_t CPU_READ_LOG_EVERY = 300;

std::string_view format_name(gpu::ColorFormat format) {
  switch (format) {
    case gpu::ColorFormat::Rgba8:
      return "Rgba8";
    case gpu::ColorFormat::Rgb8:
      return "Rgb8";
    case gpu::ColorFormat::Rgb565:
      return "Rgb565";
    case gpu::ColorFormat::Rgb5A1:
      return "Rgb5A1";
    case gpu::ColorFormat::Rgba4:
      return "Rgba4";
  }
  return "?";
}

// The rotated framebuffer (columns of 240 pixels, bottom row first) as RGBA rows from the top.
void decode_columns(base::Bytes source, std::uint32_t width, std::uint32_t stride,
                    std::uint32_t format, std::vector<std::uint8_t>& out) {
  const gpu::ColorFormat colour = gpu::color_format_from_code(format);
  const std::uint32_t b = framebuffer_bytes_per_pixel(format);
  for (std::uint32_t x = 0; x < width; ++x) {
    for (std::uint32_t y = 0; y < LCD_HEIGHT; ++y) {
      // Column x starts at x * stride and holds the bottom pixel first. With 4 bytes per pixel and
      // stride 960, the top pixel of column 1 is at 960 + 239 * 4 = 1916 and its bottom pixel at
      // 960.
      const std::uint64_t at = std::uint64_t{x} * stride + std::uint64_t{LCD_HEIGHT - 1 - y} * b;
      // The source may end before the last column when its length was cut, so pixels past the end
      // keep the zeros that out was filled with.
      if (at + b > source.size()) continue;
      const std::uint32_t rgba =
          gpu::decode_color(colour, source.subspan(static_cast<std::size_t>(at), b));
      std::uint8_t* pixel = out.data() + (std::size_t{x} + std::size_t{y} * width) * 4;
      base::store_le<std::uint32_t>(pixel, rgba);
    }
  }
}

// Each pixel repeated scale times across and each row scale times down.
std::vector<std::uint8_t> repeat_pixels(const std::vector<std::uint8_t>& in, std::uint32_t width,
                                        std::uint32_t height, std::uint32_t scale) {
  const std::size_t row_bytes = std::size_t{width} * scale * 4;
  std::vector<std::uint8_t> out(row_bytes * height * scale);
  std::size_t at = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::size_t row_start = at;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* pixel = in.data() + (std::size_t{y} * width + x) * 4;
      for (std::uint32_t r = 0; r < scale; ++r, at += 4) std::copy_n(pixel, 4, out.data() + at);
    }
    // The row just widened is copied for the remaining scale - 1 rows. At width 400 and scale 2 a
    // row is 3200 bytes: the loop above leaves at on 3200, one copy moves it to 6400, and the next
    // source row starts there.
    for (std::uint32_t r = 1; r < scale; ++r, at += row_bytes) {
      std::copy_n(out.data() + row_start, row_bytes, out.data() + at);
    }
  }
  return out;
}

}  // namespace

std::optional<gpu::RenderedPicture> System::capture_screen_rendered(LcdScreen screen,
                                                                    bool right_eye) {
  gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
  gpu::GpuScreens* screens = gpu::screens_of(gpu->gpu());
  if (gpu->gpu().hardware_renderer() == nullptr || screens == nullptr ||
      !screens->can_record_frames()) {
    return std::nullopt;
  }
  const std::optional<gpu::SurfaceMatch> d =
      screen_matches_surface(static_cast<unsigned>(screen), right_eye);
  if (!d) return std::nullopt;
  // A replayed frame goes before an in-between picture, and either may come back empty, in which
  // case control falls through to the matched surface itself.
  if (cadence.show_replay) {
    gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
    if (auto p = screens->fetch_replayed_frame(*d)) return p;
  }
  if (cadence.in_between) {
    gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
    if (auto p = screens->show_picture_in_between(*d)) return p;
  }
  gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
  return screens->show_screen(*d);
}

ScreenCapture System::capture_screen_memory(LcdScreen screen, bool right_eye) {
  const std::uint32_t width = screen == LcdScreen::Top ? 400 : 320;
  const std::uint32_t scale = gpu->scale;
  const std::optional<gpu::SurfaceMatch> d =
      screen_matches_surface(static_cast<unsigned>(screen), right_eye);
  // Slot 0 is the top screen, 1 the bottom screen, and 2 serves right-eye captures of either.
  std::optional<gpu::SurfaceMatch>& slot =
      captured_surfaces[right_eye ? 2 : static_cast<std::size_t>(screen)];
  if (!d) {
    slot.reset();
  } else {
    // The read-back is asked for the surface remembered from the previous capture, while the slot
    // takes the current one for next time. If that gives no picture, the current surface is asked
    // for. A capture without a match clears the slot, so the next match starts with its own
    // surface.
    const gpu::SurfaceMatch query = slot.value_or(*d);
    slot = d;
    gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
    if (gpu::GpuScreens* screens = gpu::screens_of(gpu->gpu())) {
      std::optional<gpu::SurfaceReadBack> picture = screens->screen_picture(query);
      if (!picture) {
        gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
        picture = screens->screen_picture(*d);
      }
      // A picture of another size is not this screen's.
      if (picture && picture->pixels &&
          picture->pixels->size() ==
              std::size_t{width} * picture->scale * LCD_HEIGHT * picture->scale * 4) {
        return {picture->pixels, width * picture->scale, LCD_HEIGHT * picture->scale};
      }
    }
  }

  gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
  const gpu::LcdFramebuffer fb = gpu->gpu().framebuffer(static_cast<unsigned>(screen));
  const std::uint32_t buffer = fb.selected != 0 ? 1 : 0;
  const std::uint32_t address = right_eye ? fb.right[buffer] : fb.left[buffer];
  std::vector<std::uint8_t> out(std::size_t{width} * LCD_HEIGHT * 4, 0);
  // With no address or with the LCDs forced black, the picture stays all zero bytes, alpha
  // included, and still gets the scaled size below.
  if (address != 0 && !lcd_force_black) {
    const std::uint32_t b = framebuffer_bytes_per_pixel(fb.format);
    const std::uint32_t stride = fb.stride != 0 ? fb.stride : LCD_HEIGHT * b;
    const std::uint32_t guest = framebuffer_guest_address(address, kernel->linear_base);
    static std::atomic<std::uint32_t> reads{0};
    static auto& diag = log::logger("velmor_gpu::diag");
    // The counter is advanced before the level is checked, so reads count even while logging is
    // off. Reads 0, 300, 600 and so on are logged, counted over both screens together.
    if (reads.fetch_add(1, std::memory_order_relaxed) % CPU_READ_LOG_EVERY == 0 &&
        diag.enabled(log::Level::Info)) {
      diag.info("CPU screen read {}: addr {:08x} virt {:08x} stride {} format {} {}x{}",
                screen == LcdScreen::Top ? "Top" : "Bottom", address, guest, fb.stride,
                format_name(gpu::color_format_from_code(fb.format)), width, LCD_HEIGHT);
    }
    // The guest chose the stride: a framebuffer larger than VRAM is read only that far.
    const std::uint64_t span =
        std::min<std::uint64_t>(std::uint64_t{width} * stride, memory::VRAM_SIZE);
    const auto len = static_cast<std::uint32_t>(span);
    gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
    // The sync has to come before read_bytes, since the copy is taken once and later changes to
    // guest memory do not reach it.
    gpu->gpu().sync_memory(*memory, kernel->linear_base, guest, len);
    std::vector<std::uint8_t> source(len);
    memory->read_bytes(guest, source);
    decode_columns(source, width, stride, fb.format, out);
  }
  // Scale 0 counts as 1 here. Scale 2 turns the top screen's 400x240 into 800x480.
  if (scale <= 1) {
    return {std::make_shared<const std::vector<std::uint8_t>>(std::move(out)), width, LCD_HEIGHT};
  }
  return {std::make_shared<const std::vector<std::uint8_t>>(
              repeat_pixels(out, width, LCD_HEIGHT, scale)),
          width * scale, LCD_HEIGHT * scale};
}

}  // namespace velmor::core
