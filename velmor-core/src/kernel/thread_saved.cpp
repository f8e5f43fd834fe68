// Writing and reading saved guest threads.
#include "velmor-core/src/kernel/thread_saved.hpp"

#include <optional>
#include <utility>

#include "velmor-cpu/src/cpu_saved.hpp"

namespace velmor::core::kernel {

namespace {

// The saved variant count of ThreadState: 5 is an index the kernel never enters.
constexpr std::uint32_t THREAD_STATES = 7;
constexpr std::uint32_t STATE_NEVER_ENTERED = 5;
// Signalled and TimedOut; None has no variant, since it is saved as an absent option.
constexpr std::uint32_t WAKE_REASONS = 2;
// Saved pending calls are 0 to 3; 3 is a kind no call makes.
constexpr std::uint32_t PENDING_CALLS = 4;
constexpr std::uint32_t PENDING_CALL_NEVER_MADE = 3;

// The position follows only for Signalled: position 5 is saved as 01 00 05, a timeout as 01 01 and
// no wake as a single 00. A wake_index left beside another result is not saved and reads back as
// 0.
void write_wake(base::WireWriter& w, const GuestThread& t) {
  switch (t.wake_result) {
    case WakeResult::Signalled:
      w.put_u8(1);
      w.put_varint(0);
      w.put_varint(t.wake_index);
      return;
    case WakeResult::TimedOut:
      w.put_u8(1);
      w.put_varint(1);
      return;
    case WakeResult::None:
      break;
  }
  w.put_u8(0);
}

void write_pending_call(base::WireWriter& w, WaitKind kind) {
  // NoKind is 0xFF in memory and must become an absent option; written as a kind it would be
  // refused on reading.
  if (kind == WaitKind::NoKind) {
    w.put_u8(0);
    return;
  }
  w.put_u8(1);
  w.put_varint(static_cast<std::uint8_t>(kind));
}

base::Result<ThreadState, base::WireError> read_thread_state(base::WireReader& r) {
  VELMOR_TRY(const std::uint32_t index, r.take_variant(THREAD_STATES));
  // take_variant lets 5 through because Ended is 6, so the gap in the enumeration needs its own
  // refusal.
  if (index == STATE_NEVER_ENTERED) return std::unexpected(base::WireError::bad_value);
  return static_cast<ThreadState>(index);
}

}  // namespace

// The bytes carry no field names, so the order here is the format. read_thread takes the fields in
// the same order with matching encodings; a change on one side alone misreads what follows it.
base::Status<base::WireError> write_thread(base::WireWriter& w, const GuestThread& t) {
  w.put_varint(t.thread_index);
  w.put_str(t.name);
  cpu::write_u32_array(w, t.r);
  cpu::write_psr(w, t.cpsr);
  cpu::write_u32_array(w, t.s);
  w.put_varint(t.fpscr);
  w.put_varint(t.fpexc);
  w.put_varint(t.tls_address);
  w.put_varint(t.priority);
  // The enumerators' numbers are the saved indices, so renumbering ThreadState changes the format.
  w.put_varint(static_cast<std::uint8_t>(t.state));
  w.put_varint(t.entry);
  w.put_varint(t.stack_top);
  w.put_varint(t.tls_slot);
  // The processor can be negative, and zigzag keeps small negatives short: -2 is saved as the
  // single byte 3.
  w.put_zigzag(t.processor);
  w.put_varint(t.wait_list.size());
  for (const std::uint32_t object : t.wait_list) w.put_varint(object);
  w.put_bool(t.wait_all);
  cpu::write_opt_u64(w, t.deadline);
  w.put_varint(t.slice_start);
  w.put_bool(t.slice_restart);
  cpu::write_opt_u32(w, t.arbiter_address);
  write_wake(w, t);
  write_pending_call(w, t.wait_kind);
  w.put_varint(t.thread_id);
  return {};
}

base::Result<WakeReason, base::WireError> read_wake_reason(base::WireReader& r) {
  VELMOR_TRY(const bool present, r.take_option_tag());
  if (!present) return WakeReason{};
  VELMOR_TRY(const std::uint32_t variant, r.take_variant(WAKE_REASONS));
  if (variant == 1) return WakeReason{WakeResult::TimedOut, 0};
  // Taken as a u64 and checked afterwards, so that 0x100000000 is refused as bad_value; take_u32
  // would report bad_varint.
  VELMOR_TRY(const std::uint64_t position, r.take_varint());
  // The landed record holds a u32 position.
  if (position > 0xFFFFFFFF) return std::unexpected(base::WireError::bad_value);
  return WakeReason{WakeResult::Signalled, static_cast<std::uint32_t>(position)};
}

base::Result<WaitKind, base::WireError> read_pending_call(base::WireReader& r) {
  VELMOR_TRY(const bool present, r.take_option_tag());
  if (!present) return WaitKind::NoKind;
  VELMOR_TRY(const std::uint32_t kind, r.take_variant(PENDING_CALLS));
  if (kind == PENDING_CALL_NEVER_MADE) return std::unexpected(base::WireError::bad_value);
  // The remaining kinds, 0 to 2, have the same numbers as their enumerators.
  return static_cast<WaitKind>(kind);
}

// The first field that fails ends the read with its error, and the partly filled record is
// dropped. Fields are checked one at a time, not against each other.
base::Result<GuestThread, base::WireError> read_thread(base::WireReader& r) {
  GuestThread t;
  VELMOR_TRY(t.thread_index, r.take_u32());
  VELMOR_TRY(t.name, r.take_string());
  VELMOR_TRY_STATUS(cpu::read_u32_array(r, t.r));
  VELMOR_TRY(t.cpsr, cpu::read_psr(r));
  VELMOR_TRY_STATUS(cpu::read_u32_array(r, t.s));
  VELMOR_TRY(t.fpscr, r.take_u32());
  VELMOR_TRY(t.fpexc, r.take_u32());
  VELMOR_TRY(t.tls_address, r.take_u32());
  VELMOR_TRY(t.priority, r.take_u32());
  VELMOR_TRY(t.state, read_thread_state(r));
  VELMOR_TRY(t.entry, r.take_u32());
  VELMOR_TRY(t.stack_top, r.take_u32());
  VELMOR_TRY(t.tls_slot, r.take_u32());
  VELMOR_TRY(t.processor, r.take_i32());
  VELMOR_TRY(const std::uint64_t waits, r.take_varint());
  // The count comes from the input and may be far larger than the data behind it, so it is not
  // passed to reserve directly.
  t.wait_list.reserve(r.list_reservation(waits, WAIT_LIST_RESERVATION));
  // A count that is too large ends here with an error at the first index the input lacks.
  for (std::uint64_t i = 0; i < waits; ++i) {
    VELMOR_TRY(const std::uint32_t object, r.take_u32());
    t.wait_list.push_back(object);
  }
  VELMOR_TRY(t.wait_all, r.take_bool());
  VELMOR_TRY(t.deadline, cpu::read_opt_u64(r));
  VELMOR_TRY(t.slice_start, r.take_varint());
  VELMOR_TRY(t.slice_restart, r.take_bool());
  VELMOR_TRY(t.arbiter_address, cpu::read_opt_u32(r));
  VELMOR_TRY(const WakeReason wake, read_wake_reason(r));
  // Reading through WakeReason sets result and position together, so an absent wake or a timeout
  // leaves the position 0.
  t.wake_result = wake.result;
  t.wake_index = wake.index;
  VELMOR_TRY(t.wait_kind, read_pending_call(r));
  VELMOR_TRY(t.thread_id, r.take_u32());
  return t;
}

// Either the whole list is returned or an error: one bad record discards those read before it.
base::Result<std::vector<GuestThread>, base::WireError> read_threads(base::WireReader& r) {
  VELMOR_TRY(const std::uint64_t count, r.take_varint());
  std::vector<GuestThread> threads;
  threads.reserve(r.list_reservation(count, THREAD_LIST_RESERVATION));
  for (std::uint64_t i = 0; i < count; ++i) {
    VELMOR_TRY(GuestThread t, read_thread(r));
    threads.push_back(std::move(t));
  }
  return threads;
}

}  // namespace velmor::core::kernel
