// Writing and reading the saved "ir:rst" service.
#include "velmor-core/src/services/ir_rst/ir_rst_saved.hpp"

#include <array>
#include <optional>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/services/saved_pair.hpp"
#include "velmor-cpu/src/cpu_saved.hpp"

namespace velmor::core::services {

// The has_ and initialized flags are not written on their own: an absent optional stands for
// false. The order of fields here must match read_ir_rst_state, which takes them one by one. For
// the objects, just their indices are stored.
base::Status<base::WireError> write_ir_rst_state(base::WireWriter& w, const IrRst& rst) {
  using Block = std::array<std::uint32_t, 2>;
  write_opt_u32_pair(w, rst.has_shared_memory ? std::optional(Block{rst.shared_memory_object,
                                                                    rst.shared_memory_physical})
                                              : std::nullopt);
  cpu::write_opt_u32(w, rst.has_event ? std::optional(rst.update_event) : std::nullopt);
  // After a shutdown the period is dropped and reads back as 0; INITIALIZE sets a new one before
  // sampling resumes.
  cpu::write_opt_u64(w, rst.initialized ? std::optional(rst.sample_period) : std::nullopt);
  w.put_varint(rst.next_sample_tick);
  w.put_varint(rst.index);
  w.put_varint(rst.state);
  w.put_varint(rst.tick);
  w.put_varint(rst.previous_tick);
  return {};
}

// Fills a local record and returns at the first error, so a caller never receives one that is half
// read.
base::Result<IrRst, base::WireError> read_ir_rst_state(base::WireReader& r) {
  using Block = std::array<std::uint32_t, 2>;
  IrRst rst;
  VELMOR_TRY(const std::optional<Block> block, read_opt_u32_pair<Block>(r));
  rst.has_shared_memory = block.has_value();
  if (block) {
    rst.shared_memory_object = (*block)[0];
    rst.shared_memory_physical = (*block)[1];
  }
  VELMOR_TRY(const std::optional<std::uint32_t> event, cpu::read_opt_u32(r));
  rst.has_event = event.has_value();
  rst.update_event = event.value_or(0);
  VELMOR_TRY(const std::optional<std::uint64_t> period, cpu::read_opt_u64(r));
  rst.initialized = period.has_value();
  rst.sample_period = period.value_or(0);
  VELMOR_TRY(rst.next_sample_tick, r.take_varint());
  // The position becomes a write address in the sampler: 7 is the last entry, at 0x88, while 8
  // would put the next sample at 0x98, behind the ring.
  VELMOR_TRY(rst.index, r.take_u32());
  // The sampler writes the entry at the position before it wraps it.
  if (rst.index >= IR_RST_ENTRIES) {
    // The static guard limits the warning, not the refusal: the error is returned whether or not a
    // line is logged.
    static log::Once once;
    if (once.first()) {
      log::logger("velmor_core::services::ir_rst")
          .warn("a saved ir:rst state was refused: ring position {} lies past the ring", rst.index);
    }
    return std::unexpected(base::WireError::bad_value);
  }
  VELMOR_TRY(rst.state, r.take_u32());
  VELMOR_TRY(rst.tick, r.take_varint());
  VELMOR_TRY(rst.previous_tick, r.take_varint());
  return rst;
}

}  // namespace velmor::core::services
