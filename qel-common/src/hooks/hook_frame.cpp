// Running the replaced function and the hooks' guest memory.
#include "qel-common/src/hooks/hook_frame.hpp"

#include <bit>
#include <cmath>
#include <cstring>

namespace qel::hooks {
namespace {

// Lets native hooks enter the compiled body of the function they replaced and reach guest memory.
// A memory access looks up its 4 KiB page in the context's read or write table and goes straight
// through the host pointer found there; a null entry sends it to the host callbacks instead. The
// float helpers sit on the 32-bit ones and drop non-finite values. The pointer checks are range
// tests that read no memory, so a hook can run them before it follows a guest pointer.
constexpr std::uint32_t PAGE_SHIFT = 12;

using Enter = void (*)(AotFrame* frame, std::uint64_t body);

bool aligned_in(std::uint32_t address, std::uint32_t low, std::uint32_t high) {
  return (address & 3U) == 0 && address >= low && address <= high;
}

}  // namespace

void run_replaced_function(const HookFrame& hook, std::uint32_t address) {
  castforge::abi::Context& ctx = hook.ctx();
  // Set before the depth test, so r15 names the function even when the call is refused.
  ctx.r[15] = address;
  ctx.thumb = 0;
  ++ctx.depth;
  // Entered at 2047, the depth becomes 2048 and the body runs; entered at 2048 it becomes 2049, is
  // put back and the body is skipped.
  if (ctx.depth > MAX_CALL_DEPTH) {
    --ctx.depth;
    ctx.exit = EXIT_UNWIND;
    return;
  }
  reinterpret_cast<Enter>(hook.frame->enter)(hook.frame, hook.body);
  --ctx.depth;
}

std::uint32_t hook_read32(castforge::abi::Context& ctx, std::uint32_t address) {
  if (std::uint8_t* page = ctx.read_pages[address >> PAGE_SHIFT]; page != nullptr) {
    std::uint32_t value = 0;
    // The mask clears the low two bits: 0x08000FFE reads the word at offset 0xFFC, so a copy
    // cannot run past its page.
    std::memcpy(&value, page + (address & 0xFFCU), sizeof value);
    return value;
  }
  return ctx.host->read32(&ctx, address);
}

void hook_write32(castforge::abi::Context& ctx, std::uint32_t address, std::uint32_t value) {
  if (std::uint8_t* page = ctx.write_pages[address >> PAGE_SHIFT]; page != nullptr) {
    std::memcpy(page + (address & 0xFFCU), &value, sizeof value);
    return;
  }
  ctx.host->write32(&ctx, address, value);
}

std::uint8_t hook_read8(castforge::abi::Context& ctx, std::uint32_t address) {
  if (std::uint8_t* page = ctx.read_pages[address >> PAGE_SHIFT]; page != nullptr) {
    return page[address & 0xFFFU];
  }
  return ctx.host->read8(&ctx, address);
}

void hook_write8(castforge::abi::Context& ctx, std::uint32_t address, std::uint8_t value) {
  if (std::uint8_t* page = ctx.write_pages[address >> PAGE_SHIFT]; page != nullptr) {
    page[address & 0xFFFU] = value;
    return;
  }
  ctx.host->write8(&ctx, address, value);
}

std::optional<float> hook_read_finite(castforge::abi::Context& ctx, std::uint32_t address) {
  const float value = std::bit_cast<float>(hook_read32(ctx, address));
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

void hook_write_float(castforge::abi::Context& ctx, std::uint32_t address, float value) {
  if (std::isfinite(value)) hook_write32(ctx, address, std::bit_cast<std::uint32_t>(value));
}

bool valid_heap_ptr(std::uint32_t address) {
  return aligned_in(address, 0x08000000, 0x17FFFFFF);
}

bool valid_data_or_heap_ptr(std::uint32_t address) {
  return aligned_in(address, 0x00D30000, 0x01FFFFFF) || valid_heap_ptr(address);
}

bool valid_code_or_data_ptr(std::uint32_t address) {
  return aligned_in(address, 0x00100000, 0x17FFFFFF);
}

}  // namespace qel::hooks
