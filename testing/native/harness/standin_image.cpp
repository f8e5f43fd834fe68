// The stand-in block: its extent decoded from guest memory, its charge, its instructions.
#include "testing/native/harness/standin_image.hpp"

#include <algorithm>
#include <array>

namespace velmor::testing::native {

namespace {

using aot::runtime::AotFrame;
using aot::runtime::Callback;
using castforge::abi::Context;

// push rbx; mov rbx, rdi; call rsi; pop rbx; ret: the frame stays in rdi for the block.
constexpr std::uint8_t STANDIN_ENTER[8] = {0x53, 0x48, 0x89, 0xFB, 0xFF, 0xD6, 0x5B, 0xC3};

template <class F>
F callback(const AotFrame* frame, Callback which) {
  return reinterpret_cast<F>(frame->callbacks[static_cast<std::size_t>(which)]);
}

// Instructions that may write the pc or stop: a block ends after them.
bool arm_ends_block(std::uint32_t w) {
  const std::uint32_t rd = (w >> 12) & 15;
  return (w >> 28) == 0xF ||                                       // unconditional space
         (w & 0x0E000000) == 0x0A000000 ||                         // B, BL
         (w & 0x0F000000) == 0x0F000000 ||                         // SVC
         (w & 0x0FFFFF00) == 0x012FFF00 ||                         // BX, BLX, BXJ
         (w & 0x0FF000F0) == 0x01200070 ||                         // BKPT
         ((w & 0x0E100000) == 0x08100000 && (w & 0x8000) != 0) ||  // LDM with the pc
         ((w & 0x0C100000) == 0x04100000 && rd == 15) ||           // LDR pc
         ((w & 0x0C000000) == 0 && rd == 15);                      // data processing into pc
}

bool thumb_ends_block(std::uint32_t h) {
  return (h & 0xF000) == 0xD000 ||  // conditional branch, SVC, undefined
         (h & 0xE000) == 0xE000 ||  // B and the BL halves
         (h & 0xFF00) == 0x4700 ||  // BX, BLX
         (h & 0xFC87) == 0x4487 ||  // high-register operation into pc
         (h & 0xFF00) == 0xBD00 ||  // POP with the pc
         (h & 0xFF00) == 0xBE00;    // BKPT
}

struct Insn {
  std::uint32_t address;
  std::uint32_t opcode;
};

void standin_block(AotFrame* frame) {
  Context& ctx = frame->ctx;
  const bool thumb = ctx.thumb != 0;
  const auto read16 =
      callback<std::uint32_t (*)(AotFrame*, std::uint32_t)>(frame, Callback::Read16);
  const auto read32 =
      callback<std::uint32_t (*)(AotFrame*, std::uint32_t)>(frame, Callback::Read32);
  const auto interpret =
      callback<void (*)(AotFrame*, std::uint32_t, std::uint32_t)>(frame, Callback::Interpret);

  std::array<Insn, 2 * STANDIN_MAX_STEPS> insns{};
  std::size_t count = 0;
  std::int32_t steps = 0;
  std::uint32_t a = ctx.r[15];
  while (steps < static_cast<std::int32_t>(STANDIN_MAX_STEPS)) {
    ++steps;
    if (thumb) {
      const std::uint32_t h = read16(frame, a);
      insns[count++] = {a, h};
      const std::uint32_t next = read16(frame, a + 2);
      if ((h >> 11) == 0b11110 && ((next >> 11) == 0b11111 || (next >> 11) == 0b11101)) {
        insns[count++] = {a + 2, next};
        break;
      }
      a += 2;
      if (thumb_ends_block(h)) break;
    } else {
      const std::uint32_t w = read32(frame, a);
      insns[count++] = {a, w};
      a += 4;
      if (arm_ends_block(w)) break;
    }
  }
  // Charged before anything runs: with too little budget nothing changes but the size named.
  if (ctx.budget < steps) {
    ctx.svc = static_cast<std::uint32_t>(steps);
    ctx.exit = castforge::abi::EXIT_BUDGET;
    return;
  }
  ctx.budget -= steps;
  for (std::size_t i = 0; i < count; ++i) {
    const Insn& insn = insns[i];
    const bool svc = thumb ? (insn.opcode & 0xFF00) == 0xDF00 : (insn.opcode >> 24) == 0xEF;
    if (svc) {
      ctx.svc = insn.opcode & (thumb ? 0xFFu : 0x00FFFFFFu);
      ctx.r[15] = insn.address + (thumb ? 2 : 4);
      ctx.exit = castforge::abi::EXIT_SVC;
      break;
    }
    interpret(frame, insn.address, insn.opcode);
    if (ctx.exit == castforge::abi::EXIT_UNWIND) break;
  }
  if (frame->hook_state[STANDIN_CORRUPT_R5] != 0) {
    frame->hook_state[STANDIN_CORRUPT_R5] = 0;
    ctx.r[5] ^= 1;
  }
}

}  // namespace

aot::runtime::AotImage standin_image(std::uint32_t start, std::uint32_t end) {
  aot::runtime::AotImage image;
  // The enter routine, then movabs rax, standin_block; jmp rax.
  std::array<std::uint8_t, sizeof STANDIN_ENTER + 12> code{};
  std::copy(std::begin(STANDIN_ENTER), std::end(STANDIN_ENTER), code.begin());
  const std::uint32_t block = sizeof STANDIN_ENTER;
  code[block] = 0x48;
  code[block + 1] = 0xB8;
  const auto target = reinterpret_cast<std::uint64_t>(&standin_block);
  for (std::uint32_t i = 0; i < 8; ++i)
    code[block + 2 + i] = static_cast<std::uint8_t>(target >> (8 * i));
  code[block + 10] = 0xFF;
  code[block + 11] = 0xE0;
  image.code.assign(code.begin(), code.end());
  for (std::uint32_t a = start & ~1u; a < end; a += 2) {
    if ((a & 3) == 0) image.entries.push_back({a, block});
    image.entries.push_back({a | 1, block});
  }
  image.owners.assign(image.entries.size(), aot::runtime::NO_ORIGIN);
  return image;
}

base::Result<aot::runtime::AotRuntime, std::string> standin_runtime(std::uint32_t start,
                                                                    std::uint32_t end) {
  return aot::runtime::AotRuntime::load(standin_image(start, end));
}

}  // namespace velmor::testing::native
