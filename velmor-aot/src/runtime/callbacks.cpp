// The callbacks of compiled code, but for the VFP arithmetic (vfp_arith_callback.cpp): memory and
// the interpreter through the Context's Host table, lookup, parallel add and subtract, and VFP
// conversion to integer, which shares the interpreter's conversions.
#include "velmor-aot/src/runtime/callbacks.hpp"

#include "velmor-aot/src/runtime/aot_runtime.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-cpu/src/media_ops.hpp"
#include "velmor-cpu/src/vfp/arith.hpp"

namespace velmor::aot::runtime {

namespace {

using castforge::abi::Host;

// Gives compiled code its way back into C++: callback_table lists the function addresses,
// AotRuntime::run copies them into the frame, and each callback receives that frame as its first
// argument. Memory accesses and interpreted instructions go on to the Host table with the frame's
// own Context, so they act on the registers of the current run and not on the caller's copy.
// Lookup asks the runtime, while parallel arithmetic and integer conversion are decoded here from
// a packed descriptor. A missing Host table or runtime is fatal.
const Host& host_of(const AotFrame* frame) {
  const Host* host = frame->ctx.host;
  if (host == nullptr) [[unlikely]] {
    base::fatal("compiled code called back with no Host table in its Context");
  }
  return *host;
}

}  // namespace

std::uint32_t aot_read8(AotFrame* frame, std::uint32_t address) noexcept {
  return host_of(frame).read8(&frame->ctx, address);
}

std::uint32_t aot_read16(AotFrame* frame, std::uint32_t address) noexcept {
  return host_of(frame).read16(&frame->ctx, address);
}

std::uint32_t aot_read32(AotFrame* frame, std::uint32_t address) noexcept {
  return host_of(frame).read32(&frame->ctx, address);
}

void aot_write8(AotFrame* frame, std::uint32_t address, std::uint32_t value) noexcept {
  // Only the low byte is passed on: 0x1FF writes 0xFF.
  host_of(frame).write8(&frame->ctx, address, static_cast<std::uint8_t>(value));
}

void aot_write16(AotFrame* frame, std::uint32_t address, std::uint32_t value) noexcept {
  host_of(frame).write16(&frame->ctx, address, static_cast<std::uint16_t>(value));
}

void aot_write32(AotFrame* frame, std::uint32_t address, std::uint32_t value) noexcept {
  host_of(frame).write32(&frame->ctx, address, value);
}

std::uint64_t aot_lookup(AotFrame* frame, std::uint32_t address) noexcept {
  if (frame->runtime == nullptr) [[unlikely]] {
    base::fatal("compiled code asked for a lookup with no runtime in its frame");
  }
  const std::uint64_t code = frame->runtime->resolve(address);
  // A 0 is cached as well, replacing whatever address shared the slot. A frame without a table
  // still gets its answer.
  if (frame->dispatch != nullptr) frame->dispatch[dispatch_index(address)] = {address, code};
  return code;
}

void aot_interpret(AotFrame* frame, std::uint32_t address, std::uint32_t opcode) noexcept {
  host_of(frame).interpret(&frame->ctx, address, opcode);
}

std::uint32_t aot_parallel_add_sub(AotFrame* frame, std::uint32_t descriptor, std::uint32_t rn,
                                   std::uint32_t rm) noexcept {
  using cpu::media::LaneKind;
  using cpu::media::LaneOp;
  // Bits 0-2 pick the lane operation, bits 3-4 the form and bit 5 unsigned lanes. For example,
  // 0x34 gives operation 4, form 2 and unsigned: a saturating unsigned add of bytes.
  std::uint32_t op = descriptor & 7;
  if (op == 5 || op == 6) op = 4;  // not operations: bytes are added
  const std::uint32_t form = (descriptor >> 3) & 3;
  const LaneKind kind = form == 2   ? LaneKind::Saturating
                        : form == 3 ? LaneKind::Halving
                                    : LaneKind::Plain;
  const bool is_unsigned = ((descriptor >> 5) & 1) != 0;
  const cpu::media::ParallelResult result =
      cpu::media::parallel_add_sub(rn, rm, is_unsigned, kind, static_cast<LaneOp>(op));
  // Saturating and halving forms leave the guest's GE flags as they were.
  if (kind == LaneKind::Plain) frame->ctx.ge = result.ge;
  return result.value;
}

// Bits 0-4 name the source, 5-9 the destination word, 10 rounding toward zero, 11 a signed result
// and 12 a double source. So 0x1C62 converts double 2, held in words 4 and 5, to a signed integer
// in word 3, rounding toward zero. The words are reached through the Context's vfp pointer, so the
// result is visible at once, before run copies the Context back.
void aot_vfp_to_int(AotFrame* frame, std::uint32_t descriptor) noexcept {
  const castforge::abi::Context& ctx = frame->ctx;
  std::uint32_t* vfp = ctx.vfp;
  const cpu::FpMode mode = cpu::FpMode::of(*ctx.fpscr);
  const bool toward_zero = ((descriptor >> 10) & 1) != 0;
  const bool is_signed = ((descriptor >> 11) & 1) != 0;
  const std::uint32_t destination = (descriptor >> 5) & 31;
  std::uint32_t result = 0;
  if (((descriptor >> 12) & 1) != 0) {
    const std::uint32_t d = descriptor & 15;
    // The even word is the low half. Four bits of d keep the highest index at 31.
    const std::uint64_t x = std::uint64_t{vfp[2 * d + 1]} << 32 | vfp[2 * d];
    result = cpu::double_to_integer(x, is_signed, toward_zero, mode);
  } else {
    result = cpu::single_to_integer(vfp[descriptor & 31], is_signed, toward_zero, mode);
  }
  // The source has been read in full by now, so the destination may be one of its own words.
  vfp[destination] = result;
}

const std::array<std::uint64_t, CALLBACK_COUNT>& callback_table() {
  // The position is the contract: compiled code calls by index, so the order must match Callback,
  // with aot_lookup at 6 and aot_vfp_to_int at 10. A swap would still compile, since the entries
  // are plain integers.
  static const std::array<std::uint64_t, CALLBACK_COUNT> table = {
      reinterpret_cast<std::uint64_t>(&aot_read8),
      reinterpret_cast<std::uint64_t>(&aot_read16),
      reinterpret_cast<std::uint64_t>(&aot_read32),
      reinterpret_cast<std::uint64_t>(&aot_write8),
      reinterpret_cast<std::uint64_t>(&aot_write16),
      reinterpret_cast<std::uint64_t>(&aot_write32),
      reinterpret_cast<std::uint64_t>(&aot_lookup),
      reinterpret_cast<std::uint64_t>(&aot_interpret),
      reinterpret_cast<std::uint64_t>(&aot_parallel_add_sub),
      reinterpret_cast<std::uint64_t>(&aot_vfp_arith),
      reinterpret_cast<std::uint64_t>(&aot_vfp_to_int),
  };
  return table;
}

}  // namespace velmor::aot::runtime
