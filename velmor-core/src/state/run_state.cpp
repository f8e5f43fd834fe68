// Writing, reading, taking and installing the System's own part of a save state.
#include "velmor-core/src/state/run_state.hpp"

#include <utility>

#include "velmor-base/src/text.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::state {

namespace {

// Writes the entry count, then each address as a varint followed by its two raw bytes. The map's
// order makes the addresses ascend, so equal maps give equal bytes.
void write_code_change_map(base::WireWriter& w, const CodeChanges& changes) {
  w.put_varint(changes.size());
  for (const auto& [address, saved] : changes) {
    w.put_varint(address);
    w.put_u8(saved.earlier);
    w.put_u8(saved.last);
  }
}

// Reads what write_code_change_map wrote. The count is not checked up front: each entry takes at
// least three bytes, so a false count fails at the end of the input.
base::Result<CodeChanges, base::WireError> read_code_change_map(base::WireReader& r) {
  VELMOR_TRY(const std::uint64_t count, r.take_varint());
  // Nothing is reserved: the map grows by node as entries arrive.
  CodeChanges changes;
  for (std::uint64_t i = 0; i < count; ++i) {
    // A varint above 32 bits is refused here, not cut down to another address.
    VELMOR_TRY(const std::uint32_t address, r.take_u32());
    VELMOR_TRY(const std::uint8_t earlier, r.take_u8());
    VELMOR_TRY(const std::uint8_t last, r.take_u8());
    // Input need not be sorted or free of duplicates, so the map can end up with fewer entries
    // than `count`.
    changes.insert_or_assign(address, cheats::SavedByte{earlier, last});
  }
  return changes;
}

}  // namespace

// The values are varints, so the ring's length in bytes depends on the addresses: a zero takes one
// byte, a large address up to five.
void write_u32_array(base::WireWriter& w, const std::array<std::uint32_t, PC_RING_SIZE>& values) {
  w.put_varint(values.size());
  for (const std::uint32_t v : values) w.put_varint(v);
}

// The count is judged only after the loop, and that decides which error is reported: 65 with 65
// values gives bad_value, but 65 with only 64 values left gives end_of_input.
base::Result<std::array<std::uint32_t, PC_RING_SIZE>, base::WireError> read_pc_ring(
    base::WireReader& r) {
  VELMOR_TRY(const std::uint64_t count, r.take_varint());
  std::array<std::uint32_t, PC_RING_SIZE> values{};
  // Every value takes a byte, so a large count runs out of input rather than of time.
  for (std::uint64_t i = 0; i < count; ++i) {
    VELMOR_TRY(const std::uint32_t v, r.take_u32());
    // The bound keeps a count above 64 from writing past the array; the surplus values are still
    // consumed.
    if (i < values.size()) values[i] = v;
  }
  if (count != values.size()) return std::unexpected(base::WireError::bad_value);
  return values;
}

// Copies the name and map of each enhancement that holds changed bytes. Two enhancements of one
// name give two records, which code_change_records_by_name later reduces to one.
std::vector<CodeChangeRecord> collect_code_change_records(const cheats::CheatList& list) {
  std::vector<CodeChangeRecord> records;
  for (const cheats::Cheat& cheat : list.cheats) {
    if (cheat.enhancement && !cheat.saved_bytes.empty()) {
      records.push_back({cheat.name, cheat.saved_bytes});
    }
  }
  return records;
}

// Takes the list by value so that names and maps can be moved out of it.
std::map<std::string, CodeChanges> code_change_records_by_name(
    std::vector<CodeChangeRecord> records) {
  std::map<std::string, CodeChanges> by_name;
  for (CodeChangeRecord& record : records) {
    by_name.insert_or_assign(std::move(record.name), std::move(record.code_changes));
  }
  return by_name;
}

// Keeps the order of the span; each record is its name followed by its map, with the map's own
// count in between.
void write_code_change_records(base::WireWriter& w, std::span<const CodeChangeRecord> records) {
  w.put_varint(records.size());
  for (const CodeChangeRecord& record : records) {
    w.put_str(record.name);
    write_code_change_map(w, record.code_changes);
  }
}

// Keeps records of the same name apart and in input order; choosing between them is left to the
// install step.
base::Result<std::vector<CodeChangeRecord>, base::WireError> read_code_change_records(
    base::WireReader& r) {
  VELMOR_TRY(const std::uint64_t count, r.take_varint());
  std::vector<CodeChangeRecord> records;
  // The declared count does not go straight to reserve, because damaged input can claim 2^40
  // records in a few bytes.
  records.reserve(r.list_reservation(count, CODE_CHANGE_RECORD_RESERVATION));
  for (std::uint64_t i = 0; i < count; ++i) {
    VELMOR_TRY(std::string name, r.take_string());
    VELMOR_TRY(CodeChanges changes, read_code_change_map(r));
    records.push_back({std::move(name), std::move(changes)});
  }
  return records;
}

// Leaves the System untouched and copies the ring position as it is, without masking. The count of
// native instructions in the current frame is not taken, as install_run_state sets it to zero.
RunState capture_run_state(const System& system) {
  RunState state;
  state.exited = system.process_exited;
  state.broke = system.break_called;
  // The debug call stores text already made valid; this keeps any other writer's bytes loadable.
  state.debug_text = base::utf8_lossy(system.debug_output);
  state.fatal_reports = system.fatal_errors;
  state.lcd_forced_black = system.lcd_force_black;
  state.frame_number = system.frames;
  state.clock_base = system.clock_base_ms;
  state.frame_deadline = system.frame_deadline;
  state.device_work_tick = system.next_periodic_tick;
  state.reschedule_tick = system.next_forced_tick;
  state.recent_pcs = system.recent_pcs;
  state.recent_pcs_next = system.recent_pc_index;
  state.interpreted_count = system.interpreted_instructions;
  state.compiled_ticks = system.native_instructions;
  state.code_change_records = collect_code_change_records(system.cheats);
  return state;
}

// The order of these calls is the saved form, with no tags or field lengths to resynchronise on. A
// field added, removed or moved here needs the same change at the same place in read_run_state.
base::Status<base::WireError> write_run_state(base::WireWriter& w, const RunState& state) {
  w.put_bool(state.exited);
  w.put_bool(state.broke);
  w.put_str(state.debug_text);
  w.put_varint(state.fatal_reports.size());
  for (const std::string& report : state.fatal_reports) w.put_str(report);
  w.put_bool(state.lcd_forced_black);
  w.put_varint(state.frame_number);
  w.put_varint(state.clock_base);
  w.put_varint(state.frame_deadline);
  w.put_varint(state.device_work_tick);
  w.put_varint(state.reschedule_tick);
  write_u32_array(w, state.recent_pcs);
  w.put_varint(state.recent_pcs_next);
  w.put_varint(state.interpreted_count);
  w.put_varint(state.compiled_ticks);
  write_code_change_records(w, state.code_change_records);
  return {};
}

// Fills a local state in the order of write_run_state; an error returns at once, so the caller
// does not get a half-read state. Input left over after the records is not an error here.
base::Result<RunState, base::WireError> read_run_state(base::WireReader& r) {
  RunState state;
  VELMOR_TRY(state.exited, r.take_bool());
  VELMOR_TRY(state.broke, r.take_bool());
  VELMOR_TRY(state.debug_text, r.take_string());
  VELMOR_TRY(const std::uint64_t reports, r.take_varint());
  // Capped for the same reason as the record list: the count comes from the input and may be far
  // larger than what follows.
  state.fatal_reports.reserve(r.list_reservation(reports, FATAL_REPORT_RESERVATION));
  for (std::uint64_t i = 0; i < reports; ++i) {
    VELMOR_TRY(std::string report, r.take_string());
    state.fatal_reports.push_back(std::move(report));
  }
  VELMOR_TRY(state.lcd_forced_black, r.take_bool());
  VELMOR_TRY(state.frame_number, r.take_varint());
  VELMOR_TRY(state.clock_base, r.take_varint());
  VELMOR_TRY(state.frame_deadline, r.take_varint());
  VELMOR_TRY(state.device_work_tick, r.take_varint());
  VELMOR_TRY(state.reschedule_tick, r.take_varint());
  VELMOR_TRY(state.recent_pcs, read_pc_ring(r));
  // Any 64-bit position is accepted; it is brought into range when the state is installed.
  VELMOR_TRY(state.recent_pcs_next, r.take_varint());
  VELMOR_TRY(state.interpreted_count, r.take_varint());
  VELMOR_TRY(state.compiled_ticks, r.take_varint());
  VELMOR_TRY(state.code_change_records, read_code_change_records(r));
  return state;
}

// Takes the state by value, so the reports and record maps can be moved into the System. Each
// field is overwritten, not merged with what the System held.
void install_run_state(System& system, RunState state) {
  system.process_exited = state.exited;
  system.break_called = state.broke;
  system.debug_output.assign(state.debug_text.begin(), state.debug_text.end());
  system.fatal_errors = std::move(state.fatal_reports);
  system.lcd_force_black = state.lcd_forced_black;
  system.frames = state.frame_number;
  system.clock_base_ms = state.clock_base;
  system.frame_deadline = state.frame_deadline;
  system.next_periodic_tick = state.device_work_tick;
  system.next_forced_tick = state.reschedule_tick;
  system.recent_pcs = state.recent_pcs;
  // A damaged position still names a slot.
  system.recent_pc_index = state.recent_pcs_next & (PC_RING_SIZE - 1);
  system.interpreted_instructions = state.interpreted_count;
  system.native_instructions = state.compiled_ticks;
  // Not part of the saved state; without the reset, a count from before the load would carry over
  // into the restored frame.
  system.native_instructions_frame = 0;

  std::map<std::string, CodeChanges> by_name =
      code_change_records_by_name(std::move(state.code_change_records));
  for (cheats::Cheat& cheat : system.cheats.cheats) {
    // Other cheats have no records in the state, so they keep the bytes they hold.
    if (!cheat.enhancement) continue;
    // Extracting takes the record out of the map, so of two enhancements with one name the first
    // in the list gets it and the second finds nothing.
    auto node = by_name.extract(cheat.name);
    // An empty node has no mapped value to read, hence the test first. The assignment happens
    // either way, so bytes from before the load do not survive. Records left in the map belong to
    // no enhancement and are dropped.
    cheat.saved_bytes = node.empty() ? CodeChanges{} : std::move(node.mapped());
  }
}

}  // namespace velmor::core::state
