// Each function: push, a little arithmetic, a conditional branch over one instruction, a literal
// load, the call of the next function, pop and its literal word.
#include "testing/guest/large_image.hpp"

#include <utility>

#include "testing/guest/guest_programs.hpp"

namespace velmor::testing::guest {

namespace {

class Writer {
 public:
  std::vector<std::uint8_t> bytes;

  [[nodiscard]] std::uint32_t here() const {
    return LOAD_ADDRESS + static_cast<std::uint32_t>(bytes.size());
  }
  void word(std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  void half(std::uint32_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  }
  void patch_word(std::uint32_t address, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
      bytes[address - LOAD_ADDRESS + static_cast<std::uint32_t>(i)] =
          static_cast<std::uint8_t>(value >> (8 * i));
    }
  }
};

constexpr bool is_thumb(std::uint32_t index) {
  return index % 4 == 3;
}

// ARM BL (same set) or BLX (to Thumb) from `at` to `target`.
std::uint32_t arm_call(std::uint32_t at, std::uint32_t target, bool to_thumb) {
  const std::uint32_t delta = target - (at + 8);
  if (!to_thumb) return 0xEB000000 | ((delta >> 2) & 0xFFFFFF);
  return 0xFA000000 | ((delta >> 1) & 1) << 24 | ((delta >> 2) & 0xFFFFFF);
}

// Thumb BL (same set) or BLX (to ARM) from `at`: prefix in the low half, suffix in the high.
std::uint32_t thumb_call(std::uint32_t at, std::uint32_t target, bool to_arm) {
  const std::uint32_t offset = target - (at + 4);
  const std::uint32_t prefix = 0xF000 | ((offset >> 12) & 0x7FF);
  const std::uint32_t suffix = (to_arm ? 0xE800 : 0xF800) | ((offset >> 1) & 0x7FF);
  return prefix | suffix << 16;
}

}  // namespace

LargeImage large_image(std::uint32_t functions) {
  LargeImage image;
  Writer w;
  std::vector<std::uint32_t> calls;  // where each function's call of the next one sits
  const std::uint32_t entry_call = w.here();
  w.word(0);           // bl function 0, patched below
  w.word(0xEF000000);  // svc 0
  w.word(0xEAFFFFFE);  // b .
  for (std::uint32_t i = 0; i < functions; ++i) {
    if (is_thumb(i)) {
      image.starts.push_back(w.here() | 1);
      w.half(0xB510);                               // push {r4, lr}
      w.half(0x2003);                               // movs r0, #3
      w.half(0x2803);                               // cmp r0, #3
      w.half(0xD100);                               // bne over the next
      w.half(0x3001);                               // adds r0, #1
      w.half(w.here() % 4 == 0 ? 0x4901 : 0x4902);  // ldr r1, [pc, #4 or #8]: the literal
      calls.push_back(w.here());
      w.word(0);                              // bl / blx the next, patched below
      w.half(0xBD10);                         // pop {r4, pc}
      if (w.here() % 4 != 0) w.half(0x46C0);  // nop to align the literal
      w.word(0x12345678 + i);
    } else {
      image.starts.push_back(w.here());
      w.word(0xE92D4010);  // push {r4, lr}
      w.word(0xE3A00003);  // mov r0, #3
      w.word(0xE3500003);  // cmp r0, #3
      w.word(0x1A000000);  // bne over the next
      w.word(0xE2800001);  // add r0, r0, #1
      w.word(0xE59F1004);  // ldr r1, [pc, #4]: the literal
      calls.push_back(w.here());
      w.word(0);           // bl / blx the next, patched below
      w.word(0xE8BD8010);  // pop {r4, pc}
      w.word(0x12345678 + i);
    }
  }
  if (functions > 0) {
    const std::uint32_t first = image.starts[0] & ~1u;
    w.patch_word(entry_call, arm_call(entry_call, first, is_thumb(0)));
  }
  for (std::uint32_t i = 0; i + 1 < functions; ++i) {
    const std::uint32_t next = image.starts[i + 1] & ~1u;
    const bool switches = is_thumb(i) != is_thumb(i + 1);
    w.patch_word(calls[i], is_thumb(i) ? thumb_call(calls[i], next, switches)
                                       : arm_call(calls[i], next, switches));
  }
  if (functions > 0)
    w.patch_word(calls[functions - 1], is_thumb(functions - 1) ? 0x46C046C0 : 0xE1A00000);
  image.code = std::move(w.bytes);
  return image;
}

namespace {

// Thumb B from `at` to `target`, within 2 KiB.
std::uint32_t thumb_branch(std::uint32_t at, std::uint32_t target) {
  return 0xE000 | (((target - (at + 4)) >> 1) & 0x7FF);
}

}  // namespace

LargeImage switch_image(std::uint32_t cases) {
  // A case every 16 bytes; the branches back to the loop hop over at most HOP cases each.
  constexpr std::uint32_t HOP = 64;
  LargeImage image;
  Writer w;
  w.word(0xE3A02000);  // mov r2, #0
  w.word(0xE3A0D814);  // mov sp, #0x140000: the end of the program's memory
  const std::uint32_t call = w.here();
  w.word(0);           // blx the function, patched below
  w.word(0xEF000000);  // svc 0
  w.word(0xEAFFFFFE);  // b .
  const std::uint32_t function = w.here();
  image.starts.push_back(function | 1);
  w.patch_word(call, arm_call(call, function, true));
  w.half(0xB510);  // push {r4, lr}
  const std::uint32_t loop = w.here();
  std::uint32_t hub = loop;          // where a case's way back to the loop starts
  std::vector<std::uint32_t> nexts;  // each case's bne to the next case
  for (std::uint32_t k = 1; k <= cases; ++k) {
    if (!nexts.empty() && k % HOP == 0) {
      // A hop back towards the loop, between two cases, reached only by branches.
      const std::uint32_t at = w.here();
      w.half(thumb_branch(at, hub));
      hub = at;
    }
    for (const std::uint32_t at : nexts) {
      w.bytes[at - LOAD_ADDRESS] = static_cast<std::uint8_t>(((w.here() - (at + 4)) >> 1) & 0xFF);
    }
    nexts.clear();
    w.half(0x2100 | (k >> 8));    // movs r1, #k >> 8
    w.half(0x0209);               // lsls r1, r1, #8
    w.half(0x3100 | (k & 0xFF));  // adds r1, #k & 0xFF
    w.half(0x4288);               // cmp r0, r1
    nexts.push_back(w.here());
    w.half(0xD100);                       // bne the next case, patched above
    w.half(0x3200 | ((k & 0x7F) + 1));    // adds r2, #(k & 0x7F) + 1
    w.half(0x3801);                       // subs r0, #1
    w.half(thumb_branch(w.here(), hub));  // back to the loop
  }
  for (const std::uint32_t at : nexts) {
    w.bytes[at - LOAD_ADDRESS] = static_cast<std::uint8_t>(((w.here() - (at + 4)) >> 1) & 0xFF);
  }
  // No case held: the end at 0, else count down all the same.
  w.half(0x2800);  // cmp r0, #0
  w.half(0xD001);  // beq the end
  w.half(0x3801);  // subs r0, #1
  w.half(thumb_branch(w.here(), hub));
  w.half(0x1C10);  // the end: movs r0, r2
  w.half(0xBD10);  // pop {r4, pc}
  image.code = std::move(w.bytes);
  return image;
}

std::uint32_t switch_sum(std::uint32_t counter) {
  std::uint32_t sum = 0;
  for (std::uint32_t k = 1; k <= counter; ++k) sum += (k & 0x7F) + 1;
  return sum;
}

}  // namespace velmor::testing::guest
