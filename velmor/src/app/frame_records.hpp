// The pieces of one emulated frame's step that work on plain records: the keyboard and mouse
// record, the virtual stylus, the per-frame countdowns, the replay's record of the frame, the
// game-mode tracking and the hitch check.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "velmor-base/src/perf_stats.hpp"
#include "velmor-core/src/input/console_input.hpp"
#include "velmor/src/app/input/held_input.hpp"
#include "velmor/src/app/seams/session_services.hpp"

namespace velmor::core::replay {
struct InputReplay;
}

namespace velmor::app {

struct AimGameState;

// Frames without a report after which the game counts as no longer reporting its mode.
inline constexpr std::uint32_t MODE_REPORT_FRAMES = 11;

// The keyboard and mouse record of a frame. `on_foot`: the sprint key's bits are left out while
// keyboard sprint is not classic.
[[nodiscard]] core::input::ConsoleInput keyboard_record(const input::HeldInput& held, bool on_foot);

// The virtual stylus after a frame: touching at the edge, lifted, back at the centre.
void step_stylus(input::HeldInput& held);

// The pulse, the sprint pulse and the wheel directions count down by one frame.
void count_down(input::HeldInput& held);

// Moves the replay on to the last entry due at `frame_count` and gives the record in force.
[[nodiscard]] core::input::ConsoleInput replay_record(core::replay::InputReplay& replay,
                                                      std::uint64_t frame_count);

// The mailbox's game-mode word of a frame into the session's mode tracking; `reset`: the aim
// tick reset the game state this frame.
void note_game_mode(AimGameState& aim, std::uint32_t reported, bool reset);

// The title's RomFS reads of a frame against its stage archives: the last read that lies in one
// names the stage; with none, a menu screen or recent screen activity means no stage.
void note_stage_reads(AimGameState& aim, std::span<const seams::StageArchive> archives,
                      std::span<const std::uint64_t> offsets);

// Whole milliseconds, truncated; a clock that went backwards gives 0.
[[nodiscard]] std::uint64_t whole_ms(std::chrono::nanoseconds elapsed);

// A frame of 50 ms or more, or 100 ms or more since the frame before.
[[nodiscard]] bool is_hitch(std::chrono::nanoseconds frame, std::chrono::nanoseconds interval);

struct HitchFacts {
  std::uint64_t frame = 0;
  std::chrono::nanoseconds frame_time{};
  std::chrono::nanoseconds interval{};
  std::uint64_t interpreted = 0;
  base::PerfStats stats{};
  std::uint64_t pages_in = 0;
};

[[nodiscard]] std::string hitch_text(const HitchFacts& facts);

// The process's page faults so far; 0 when they cannot be read.
[[nodiscard]] std::uint64_t process_page_faults();

}  // namespace velmor::app
