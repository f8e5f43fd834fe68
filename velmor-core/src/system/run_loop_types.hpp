// The records of the run loop and of the System's GPU and front-end operations.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmor-cpu/src/cpu.hpp"
#include "velmor-gpu/src/gpu_device.hpp"

namespace velmor::core {

inline constexpr std::uint64_t FRAME_TICKS = 4'481'136;

// What run_frame and run_slice answer.
inline constexpr std::uint8_t RUN_CONTINUE = 0;
inline constexpr std::uint8_t RUN_PROCESS_EXITED = 1;
inline constexpr std::uint8_t RUN_BREAK_CALLED = 2;

// The CPU state the busy-loop check compares: everything but the instruction-cache requests,
// the tick counter and the branch mark.
struct BusyCpuState {
  std::uint8_t exclusive = 0;
  std::uint32_t exclusive_address = 0;
  cpu::Psr cpsr{};
  cpu::Psr spsr{};
  std::array<cpu::Psr, 6> banked_spsr{};
  std::array<std::uint32_t, 16> r{};
  std::array<cpu::BankedSpLr, 6> banked_sp_lr{};
  std::array<std::uint32_t, 5> fiq_r8_r12{};
  std::array<std::uint32_t, 5> user_r8_r12{};
  std::array<std::uint32_t, 32> s{};
  std::uint32_t fpscr = 0;
  std::uint32_t fpexc = 0;
  std::uint32_t tpidrurw = 0;
  std::uint32_t tpidruro = 0;
  std::uint32_t tpidrprw = 0;
  std::uint32_t control = 0;
  std::uint8_t halted = 0;

  [[nodiscard]] static BusyCpuState of(const cpu::Cpu& cpu);
  // Field by field, except that two unarmed monitors are equal whatever their addresses.
  friend bool operator==(const BusyCpuState& a, const BusyCpuState& b);
};

struct BusySnapshot {
  BusyCpuState cpu_state;
  std::uint32_t thread = 0;  // the current thread when first taken
  std::uint32_t pc = 0;
  std::uint32_t passes = 0;
  bool resnapshotted = false;
};

// The answer of a native run.
struct NativeStep {
  enum class Kind : std::uint8_t { NotFound, Continue, Exit };
  Kind kind = Kind::NotFound;
  cpu::CpuExit exit;
};

struct InterpretedSample {
  std::string thread;
  std::uint32_t pc = 0;
  std::uint64_t count = 0;
  friend bool operator==(const InterpretedSample&, const InterpretedSample&) = default;
};

// Whether the title draws a new top-screen picture every frame, every second frame or in
// another rhythm.
struct ScreenCadence {
  std::optional<gpu::SurfaceMatch> last;
  std::uint64_t frame_count = 0;
  std::uint64_t last_change = 0;
  std::uint64_t last_gap = 0;
  bool in_between = false;
  bool replay_ready = false;
  bool show_replay = false;
  std::uint64_t in_between_frames = 0;
};

enum class LcdScreen : std::uint8_t { Top = 0, Bottom = 1 };

// RGBA, 4 bytes per pixel, rows from the top.
struct ScreenCapture {
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Guest addresses of the selected buffers of both screens.
struct LcdFramebuffers {
  std::uint32_t top_left = 0;
  std::uint32_t top_right = 0;
  std::uint32_t top_format = 0;
  std::uint32_t top_stride = 0;
  std::uint32_t bottom_left = 0;
  std::uint32_t bottom_right = 0;
  std::uint32_t bottom_format = 0;
  std::uint32_t bottom_stride = 0;
  std::uint32_t reserved = 0;  // always 0
  friend bool operator==(const LcdFramebuffers&, const LcdFramebuffers&) = default;
};

}  // namespace velmor::core
