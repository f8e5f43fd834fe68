// Test support: lays out ARM words and Thumb halfwords from a base address, with the branch
// encodings the discovery tests need.
#pragma once

#include <cstdint>
#include <vector>

namespace velmor::aot::discover::fixture {

class CodeBuilder {
 public:
  explicit CodeBuilder(std::uint32_t base) : base_(base) {}

  [[nodiscard]] std::uint32_t here() const {
    return base_ + static_cast<std::uint32_t>(bytes_.size());
  }
  [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  [[nodiscard]] std::uint32_t base() const { return base_; }

  std::uint32_t word(std::uint32_t value) {
    const std::uint32_t at = here();
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return at;
  }
  std::uint32_t half(std::uint16_t value) {
    const std::uint32_t at = here();
    bytes_.push_back(static_cast<std::uint8_t>(value));
    bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
    return at;
  }
  void pad_to(std::uint32_t address, std::uint32_t fill = 0) {
    while (here() < address) word(fill);
  }

  // B, BL and B<cond> from here to `target`.
  std::uint32_t b(std::uint32_t target, std::uint32_t cond = 14, bool link = false) {
    const std::uint32_t offset = ((target - (here() + 8)) >> 2) & 0xFFFFFF;
    return word(cond << 28 | 0x0A000000 | (link ? 0x01000000u : 0u) | offset);
  }
  std::uint32_t bl(std::uint32_t target) { return b(target, 14, true); }
  // BLX to Thumb code at `target`.
  std::uint32_t blx(std::uint32_t target) {
    const std::uint32_t delta = target - (here() + 8);
    return word(0xFA000000 | ((delta >> 1) & 1) << 24 | ((delta >> 2) & 0xFFFFFF));
  }
  // LDR r0, [pc, #offset] reading `literal`.
  std::uint32_t ldr_literal(std::uint32_t literal) {
    const std::uint32_t pc = here() + 8;
    return word(literal >= pc ? 0xE59F0000 | (literal - pc) : 0xE51F0000 | (pc - literal));
  }
  // Thumb BL to `target`: prefix and suffix.
  std::uint32_t thumb_bl(std::uint32_t target) {
    const std::uint32_t offset = target - (here() + 4);
    const std::uint32_t at = half(static_cast<std::uint16_t>(0xF000 | ((offset >> 12) & 0x7FF)));
    half(static_cast<std::uint16_t>(0xF800 | ((offset >> 1) & 0x7FF)));
    return at;
  }

 private:
  std::uint32_t base_;
  std::vector<std::uint8_t> bytes_;
};

inline constexpr std::uint32_t NOP = 0xE1A00000;      // mov r0, r0
inline constexpr std::uint32_t BX_LR = 0xE12FFF1E;    // bx lr
inline constexpr std::uint32_t BXNE_LR = 0x112FFF1E;  // bxne lr
inline constexpr std::uint32_t PUSH_R4_LR = 0xE92D4010;
inline constexpr std::uint32_t POP_R4_PC = 0xE8BD8010;
inline constexpr std::uint32_t POPNE_R4_PC = 0x18BD8010;
inline constexpr std::uint32_t SVC_0 = 0xEF000000;
inline constexpr std::uint32_t MOVNE_R0_1 = 0x13A00001;
inline constexpr std::uint16_t T_BX_LR = 0x4770;
inline constexpr std::uint16_t T_PUSH_LR = 0xB500;
inline constexpr std::uint16_t T_POP_PC = 0xBD00;
inline constexpr std::uint16_t T_MOVS_R0_0 = 0x2000;

}  // namespace velmor::aot::discover::fixture
