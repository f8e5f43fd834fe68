// Comparing an LCD framebuffer in guest memory with the hardware renderer's surface there.
#include <vector>

#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/src/system/framebuffer_format.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-gpu/src/command_words.hpp"

namespace velmor::core {
namespace {

constexpr std::uint32_t GUEST_VRAM = 0x1F000000;
constexpr std::uint32_t FCRAM_PHYSICAL = 0x20000000;
constexpr std::uint32_t LINEAR_WINDOW = 0x10000000;
// The stride is the guest's: no LCD framebuffer is larger than VRAM, so a larger one is
// refused before anything is copied.
constexpr std::uint64_t MAX_FRAMEBUFFER_BYTES = memory::VRAM_SIZE;

}  // namespace

std::optional<gpu::SurfaceMatch> System::screen_matches_surface(unsigned screen, bool right_eye) {
  const std::uint32_t width = screen == 0 ? 400 : 320;
  gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
  const gpu::LcdFramebuffer fb = gpu->gpu().framebuffer(screen);
  const std::uint32_t buffer = fb.selected & 1;
  const std::uint32_t address = right_eye ? fb.right[buffer] : fb.left[buffer];
  std::uint32_t format = fb.format & 7;
  std::uint32_t bytes_per_pixel = 2;
  switch (format) {
    case 0:
      bytes_per_pixel = 4;
      break;
    case 1:
      bytes_per_pixel = 3;
      break;
    case 2:
    case 3:
      break;
    default:
      format = 4;
      break;
  }
  const std::uint32_t stride = fb.stride == 0 ? LCD_HEIGHT * bytes_per_pixel : fb.stride;
  if (address == 0 || lcd_force_black || stride % bytes_per_pixel != 0 ||
      stride < LCD_HEIGHT * bytes_per_pixel) {
    return std::nullopt;
  }
  const std::uint64_t wide_size = std::uint64_t{stride} * width;
  if (wide_size > MAX_FRAMEBUFFER_BYTES) return std::nullopt;
  const auto size = static_cast<std::uint32_t>(wide_size);

  const std::uint32_t guest = gpu::to_guest_address(address, kernel->linear_base);

  // Straight from VRAM or FCRAM when the whole span is there, else a copy through the tables.
  const std::uint8_t* direct = nullptr;
  if (guest >= GUEST_VRAM && guest < GUEST_VRAM + memory::VRAM_SIZE) {
    direct = memory->physical().resolve(memory::VRAM_BASE + (guest - GUEST_VRAM), size);
  } else if (guest >= kernel->linear_base && guest - kernel->linear_base < LINEAR_WINDOW) {
    direct = memory->physical().resolve(FCRAM_PHYSICAL + (guest - kernel->linear_base), size);
  }
  std::vector<std::uint8_t> copy;
  if (direct == nullptr) {
    copy.assign(size, 0);
    memory->read_bytes(guest, copy);
  }
  const base::Bytes bytes = direct != nullptr ? base::Bytes(direct, size) : base::Bytes(copy);

  gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
  gpu::RendererSurfaces* renderer = gpu->gpu().hardware_renderer();
  if (renderer == nullptr) return std::nullopt;
  return renderer->write_matches_surface(guest, LCD_HEIGHT, width, stride / bytes_per_pixel, format,
                                         bytes);
}

}  // namespace velmor::core
