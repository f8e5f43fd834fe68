// Direct writes of the GPU's I/O registers and the mirror of the LCD framebuffer registers.
#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/gpu.hpp"

namespace velmor::gpu {
namespace {

constexpr std::uint32_t BLOCK_ADDRESS = 0x400000;
constexpr std::uint32_t TOP_LCD = 0x400;
constexpr std::uint32_t BOTTOM_LCD = 0x500;
// Words 0x100-0x17F: the LCD registers, traced.
constexpr std::uint32_t LCD_FIRST_WORD = 0x100;
constexpr std::uint32_t LCD_LAST_WORD = 0x17F;

// LCD register offsets within a screen's block.
constexpr std::uint32_t BUFFER0_LEFT = 0x68;
constexpr std::uint32_t BUFFER0_RIGHT = 0x6C;
constexpr std::uint32_t FORMAT = 0x70;
constexpr std::uint32_t SHOWN_BUFFER = 0x78;
constexpr std::uint32_t STRIDE = 0x90;
constexpr std::uint32_t BUFFER1_LEFT = 0x94;
constexpr std::uint32_t BUFFER1_RIGHT = 0x98;

}  // namespace

void Gpu::write_external_register(std::uint32_t address, std::uint32_t value) {
  if (address < BLOCK_ADDRESS) return;
  const std::uint32_t index = (address - BLOCK_ADDRESS) / 4;
  if (index >= EXTERNAL_REGS) return;
  (*external_regs)[index] = value;
  if (index >= LCD_FIRST_WORD && index <= LCD_LAST_WORD) {
    static auto& log = log::logger("velmor_gpu");
    log.trace("GPU reg 0x1EF00{:03X} = 0x{:08X}", index * 4, value);
  }
  mirror_screen_register(index * 4, value);
}

void Gpu::set_framebuffer(std::uint32_t screen, std::uint32_t index, std::uint32_t left,
                          std::uint32_t right, std::uint32_t stride, std::uint32_t format) {
  if (skip_frame || screen > 1) return;
  const std::uint32_t base = screen == 0 ? TOP_LCD : BOTTOM_LCD;
  const auto write = [this](std::uint32_t offset, std::uint32_t value) {
    (*external_regs)[offset / 4] = value;
    mirror_screen_register(offset, value);
  };
  write(base + (index == 0 ? BUFFER0_LEFT : BUFFER1_LEFT), left);
  write(base + (index == 0 ? BUFFER0_RIGHT : BUFFER1_RIGHT), right);
  write(base + STRIDE, stride);
  write(base + FORMAT, format);
  write(base + SHOWN_BUFFER, index);
}

void Gpu::mirror_screen_register(std::uint32_t offset, std::uint32_t value) {
  if (offset % 4 != 0 || offset < TOP_LCD || offset >= BOTTOM_LCD + 0x100) return;
  ScreenRegs& s = screens[offset < BOTTOM_LCD ? 0 : 1];
  switch (offset & 0xFF) {
    case BUFFER0_LEFT:
      s.buffer0_left = value;
      break;
    case BUFFER0_RIGHT:
      s.buffer0_right = value;
      break;
    case BUFFER1_LEFT:
      s.buffer1_left = value;
      break;
    case BUFFER1_RIGHT:
      s.buffer1_right = value;
      break;
    case STRIDE:
      s.stride = value;
      break;
    case FORMAT:
      s.format = value;
      break;
    case SHOWN_BUFFER:
      s.shown_buffer = value & 1;
      break;
    default:
      break;
  }
}

}  // namespace velmor::gpu
