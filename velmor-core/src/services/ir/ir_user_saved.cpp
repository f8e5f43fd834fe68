// Writing and reading the saved "ir:USER" service.
#include "velmor-core/src/services/ir/ir_user_saved.hpp"

#include <optional>

#include "velmor-cpu/src/cpu_saved.hpp"

namespace velmor::core::services {

// The order of the writes is the format, so read_ir_user_state must take the same fields in the
// same order. Event indices and ring numbers are stored only when their flag is set.
base::Status<base::WireError> write_ir_user_state(base::WireWriter& w, const IrUser& ir) {
  // Flag and index travel as one optional value; an absent one means no block is held.
  cpu::write_opt_u32(w,
                     ir.has_shared_memory ? std::optional(ir.shared_memory_object) : std::nullopt);
  w.put_bool(ir.events_made);
  if (ir.events_made) {
    w.put_varint(ir.receive_event);
    w.put_varint(ir.send_event);
    w.put_varint(ir.connection_event);
  }
  w.put_bool(ir.buffers_configured);
  if (ir.buffers_configured) {
    w.put_varint(ir.receive_size);
    w.put_varint(ir.packet_capacity);
    w.put_varint(ir.begin_index);
    w.put_varint(ir.end_index);
    w.put_varint(ir.packet_count);
  }
  w.put_bool(ir.connected);
  // The period is stored only while reporting. A stopped device loses its old period, but a new
  // request sets one before reports resume.
  cpu::write_opt_u64(w, ir.reporting ? std::optional(ir.report_period) : std::nullopt);
  w.put_varint(ir.next_report_tick);
  return {};
}

// Fills a local record, so an error part-way hands out nothing half read. Groups that were not
// stored keep their defaults of 0. Only the block's index is restored here; no reference is taken
// on the object.
base::Result<IrUser, base::WireError> read_ir_user_state(base::WireReader& r) {
  IrUser ir;
  VELMOR_TRY(const std::optional<std::uint32_t> block, cpu::read_opt_u32(r));
  ir.has_shared_memory = block.has_value();
  ir.shared_memory_object = block.value_or(0);
  VELMOR_TRY(ir.events_made, r.take_option_tag());
  if (ir.events_made) {
    VELMOR_TRY(ir.receive_event, r.take_u32());
    VELMOR_TRY(ir.send_event, r.take_u32());
    VELMOR_TRY(ir.connection_event, r.take_u32());
  }
  VELMOR_TRY(ir.buffers_configured, r.take_option_tag());
  if (ir.buffers_configured) {
    VELMOR_TRY(ir.receive_size, r.take_u32());
    VELMOR_TRY(ir.packet_capacity, r.take_u32());
    VELMOR_TRY(ir.begin_index, r.take_u32());
    VELMOR_TRY(ir.end_index, r.take_u32());
    VELMOR_TRY(ir.packet_count, r.take_u32());
  }
  VELMOR_TRY(ir.connected, r.take_bool());
  VELMOR_TRY(const std::optional<std::uint64_t> period, cpu::read_opt_u64(r));
  // The period's presence stands for the reporting flag, which has no field of its own.
  ir.reporting = period.has_value();
  ir.report_period = period.value_or(0);
  VELMOR_TRY(ir.next_report_tick, r.take_varint());
  return ir;
}

}  // namespace velmor::core::services
