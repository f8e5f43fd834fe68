// The System's own part of a save state: the run loop's clocks and deadlines, the title's exit
// and break flags, its debug text and fatal reports, the LCD-black flag, the ring of recent
// addresses with the instruction counters, and the enhancements' records of the code bytes they
// changed, given back by name when a state is loaded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor-base/src/wire.hpp"
#include "velmor-core/src/cheats/cheat_list.hpp"

namespace velmor::core {
class System;
}

namespace velmor::core::state {

inline constexpr std::size_t PC_RING_SIZE = 64;
// Room the report list and the record list reserve before their elements arrive (1 MiB each).
inline constexpr std::size_t FATAL_REPORT_RESERVATION = 43690;
inline constexpr std::size_t CODE_CHANGE_RECORD_RESERVATION = 21845;

using CodeChanges = std::map<std::uint32_t, cheats::SavedByte>;

// An enhancement's changed bytes under its name.
struct CodeChangeRecord {
  std::string name;
  CodeChanges code_changes;
  friend bool operator==(const CodeChangeRecord&, const CodeChangeRecord&) = default;
};

// In the order of the saved form; the System's fields of the same meaning are named beside.
struct RunState {
  bool exited = false;                     // process_exited
  bool broke = false;                      // break_called
  std::string debug_text;                  // debug_output
  std::vector<std::string> fatal_reports;  // fatal_errors
  bool lcd_forced_black = false;           // lcd_force_black
  std::uint64_t frame_number = 0;          // frames
  std::uint64_t clock_base = 0;            // clock_base_ms
  std::uint64_t frame_deadline = 0;        // frame_deadline
  std::uint64_t device_work_tick = 0;      // next_periodic_tick
  std::uint64_t reschedule_tick = 0;       // next_forced_tick
  std::array<std::uint32_t, PC_RING_SIZE> recent_pcs{};
  std::uint64_t recent_pcs_next = 0;    // recent_pc_index
  std::uint64_t interpreted_count = 0;  // interpreted_instructions
  std::uint64_t compiled_ticks = 0;     // native_instructions
  std::vector<CodeChangeRecord> code_change_records;
  friend bool operator==(const RunState&, const RunState&) = default;
};

// Copies the System's fields and the enhancements' records.
[[nodiscard]] RunState capture_run_state(const System& system);
// Never fails.
base::Status<base::WireError> write_run_state(base::WireWriter& w, const RunState& state);
// A complete new RunState, or the first error.
[[nodiscard]] base::Result<RunState, base::WireError> read_run_state(base::WireReader& r);
// Puts a read state into the System: the fields, the ring position's low 6 bits, and each
// enhancement's records by its name (none under its name: an empty map). Cannot fail.
void install_run_state(System& system, RunState state);

// The ring: its count (always 64), then the values.
void write_u32_array(base::WireWriter& w, const std::array<std::uint32_t, PC_RING_SIZE>& values);
// A count other than 64 is refused with 14 once that many values have been read; values past
// the 64th are dropped.
[[nodiscard]] base::Result<std::array<std::uint32_t, PC_RING_SIZE>, base::WireError> read_pc_ring(
    base::WireReader& r);

// The records of the enhancements holding changed bytes, in list order.
[[nodiscard]] std::vector<CodeChangeRecord> collect_code_change_records(
    const cheats::CheatList& list);
// The maps by name; of two records with one name the later one's.
[[nodiscard]] std::map<std::string, CodeChanges> code_change_records_by_name(
    std::vector<CodeChangeRecord> records);
void write_code_change_records(base::WireWriter& w, std::span<const CodeChangeRecord> records);
// An address given twice in a map keeps its later bytes.
[[nodiscard]] base::Result<std::vector<CodeChangeRecord>, base::WireError> read_code_change_records(
    base::WireReader& r);

}  // namespace velmor::core::state
