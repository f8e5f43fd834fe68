// The host's SSE control word for the guest's floating-point mode.
#pragma once

#include <xmmintrin.h>

#include <cstdint>

namespace velmor::core::native_code {

// The MXCSR that rounds as FPSCR's RMode says and flushes (FTZ and DAZ) as its FZ says; the
// exception masks and sticky flags of `mxcsr` stay.
[[nodiscard]] constexpr std::uint32_t mxcsr_for_fpscr(std::uint32_t fpscr, std::uint32_t mxcsr) {
  // RMode 0 nearest, 1 toward plus infinity, 2 toward minus infinity, 3 toward zero.
  constexpr std::uint32_t ROUNDING[4] = {0, 2, 1, 3};
  const std::uint32_t rc = ROUNDING[(fpscr >> 22) & 3];
  const std::uint32_t fz = (fpscr >> 24) & 1;
  return (mxcsr & ~std::uint32_t{0xE040}) | rc << 13 | fz << 15 | fz << 6;
}

// Keeps the host's MXCSR in line with the guest's FPSCR for one native call and puts the value
// found on entry back on every way out, unwinding included.
class MxcsrGuard {
 public:
  MxcsrGuard() : entry_(_mm_getcsr()), current_(entry_) {}
  ~MxcsrGuard() { _mm_setcsr(entry_); }
  MxcsrGuard(const MxcsrGuard&) = delete;
  MxcsrGuard& operator=(const MxcsrGuard&) = delete;

  // Writes the control word for fpscr when it differs from the value in force.
  void follow(std::uint32_t fpscr) {
    const std::uint32_t wanted = mxcsr_for_fpscr(fpscr, current_);
    if (wanted != current_) {
      _mm_setcsr(wanted);
      current_ = wanted;
    }
  }
  // The value found on entry.
  [[nodiscard]] std::uint32_t entry() const { return entry_; }

 private:
  std::uint32_t entry_;
  std::uint32_t current_;
};

// The host's MXCSR for one scope (an interpreted step inside native code), the previous one
// again afterwards.
class ScopedMxcsr {
 public:
  explicit ScopedMxcsr(std::uint32_t value) : saved_(_mm_getcsr()) {
    if (value != saved_) _mm_setcsr(value);
  }
  ~ScopedMxcsr() { _mm_setcsr(saved_); }
  ScopedMxcsr(const ScopedMxcsr&) = delete;
  ScopedMxcsr& operator=(const ScopedMxcsr&) = delete;

 private:
  std::uint32_t saved_;
};

}  // namespace velmor::core::native_code
