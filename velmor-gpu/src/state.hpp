// The plain records of the Gpu: screen-register mirror, statistics, lookup tables, vertex
// attribute state and the live block shared with the front end.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "velmor-gpu/src/raster/proctex_luts.hpp"
#include "velmor-gpu/src/shader/vec4.hpp"

namespace velmor::gpu {

using shader::Vec4;
// The 16 input registers of one vertex.
using VertexInputs = std::array<Vec4, 16>;
using raster::LutPair;

inline constexpr std::size_t PICA_REGS = 768;
inline constexpr std::size_t EXTERNAL_REGS = 4096;
inline constexpr std::size_t LIGHTING_PAIRS = 24 * 256;
inline constexpr std::size_t FOG_PAIRS = 128;

// One screen's LCD framebuffer registers, as the title wrote them.
struct ScreenRegs {
  std::uint32_t buffer0_left = 0;
  std::uint32_t buffer0_right = 0;
  std::uint32_t buffer1_left = 0;
  std::uint32_t buffer1_right = 0;
  std::uint32_t stride = 0;
  std::uint32_t format = 0;
  std::uint32_t shown_buffer = 0;  // 0 or 1

  friend bool operator==(const ScreenRegs&, const ScreenRegs&) = default;
};

// Counters that only grow.
struct GpuStats {
  std::uint64_t frames = 0;
  std::uint64_t draws = 0;
  std::uint64_t dropped_draws = 0;  // by the right-eye rule
  std::uint64_t fills = 0;
  std::uint64_t transfers = 0;
  std::uint64_t vertices = 0;
  std::uint64_t lists = 0;         // command lists finished
  std::uint64_t drawn = 0;         // the sum of the counts executed draws return
  std::uint64_t list_time_ns = 0;  // spent running command lists

  friend bool operator==(const GpuStats&, const GpuStats&) = default;
};

// A command-list jump asked for through the command-buffer jump registers, in bytes.
struct PendingJump {
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  friend bool operator==(const PendingJump&, const PendingJump&) = default;
};

// The block the Gpu shares with the front end, which reads and writes it while a game runs.
// Each slot is read and written whole, without a lock; flag k is at byte 28 + k.
struct GpuLiveState {
  static constexpr std::size_t FLAGS = 23;
  // Flags the Gpu sets to 1 and never clears.
  static constexpr std::size_t FLAG_STICKY_A = 3;
  static constexpr std::size_t FLAG_STICKY_B = 4;
  static constexpr std::size_t FLAG_PLAIN_FIRST = 5;  // 5-13, then 16
  static constexpr std::size_t FLAG_STICKY_C = 15;
  static constexpr std::size_t FLAG_PLAIN_LAST = 16;
  static constexpr std::size_t FLAG_COMBINED = 18;
  // The front end's live option asking for right-eye draws to be dropped.
  static constexpr std::size_t FLAG_SKIP_RIGHT_EYE = 19;
  // The front end's live option: the HUD's scene passes are skipped.
  static constexpr std::size_t FLAG_SCREEN_PASSES_OFF = 17;
  // The front end's live option: the chunks a hardware draw sampling its own target is cut into.
  static constexpr std::size_t FLAG_SELF_DRAW_CHUNKS = 20;

  std::atomic<float> value_a{0.0F};
  std::atomic<float> value_b{0.0F};
  std::atomic<std::uint32_t> colour{0};  // red bits 0-7, green 8-15, blue 16-23
  // Words of the front end and the command processor.
  std::array<std::atomic<std::uint32_t>, 4> words{};
  std::array<std::atomic<std::uint8_t>, FLAGS> flags{};
  // The front end's anisotropic filtering level, handed to the renderer before each list.
  std::atomic<std::uint32_t> anisotropy{1};

  [[nodiscard]] std::uint8_t flag(std::size_t k) const {
    return flags[k].load(std::memory_order_relaxed);
  }
  void set_flag(std::size_t k, std::uint8_t value) {
    flags[k].store(value, std::memory_order_relaxed);
  }
};
// The renderer's anisotropy from the live option: 0 counts as 1, levels above 16 as 16.
[[nodiscard]] constexpr std::uint8_t anisotropy_level(std::uint32_t option) {
  return static_cast<std::uint8_t>(option == 0 ? 1 : (option > 16 ? 16 : option));
}

// The command processor and the screen passes address the flags by byte.
static_assert(offsetof(GpuLiveState, words) == 12 && offsetof(GpuLiveState, flags) == 28);
static_assert(sizeof(std::atomic<std::uint8_t>) == 1 && sizeof(std::atomic<float>) == 4);

}  // namespace velmor::gpu
