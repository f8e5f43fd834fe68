// The saved form of the "ir:rst" service in a save state: the block and its page, the update
// event, the sample period, the next sample's tick, the ring position, the last state word and
// the two cycle ticks.
#pragma once

#include "velmor-base/src/result.hpp"
#include "velmor-base/src/wire.hpp"
#include "velmor-core/src/services/ir_rst/ir_rst.hpp"

namespace velmor::core::services {

// Entries of the sampled ring in the block.
inline constexpr std::uint32_t IR_RST_ENTRIES = 8;

// Never fails.
base::Status<base::WireError> write_ir_rst_state(base::WireWriter& w, const IrRst& rst);
// A complete new record, or the first error; a ring position past the ring is refused (14).
[[nodiscard]] base::Result<IrRst, base::WireError> read_ir_rst_state(base::WireReader& r);

}  // namespace velmor::core::services
