// The saved form of the "ir:USER" service in a save state: the title's block, the three
// events, the receive ring, the connection, the report period and the next report's tick.
#pragma once

#include "velmor-base/src/result.hpp"
#include "velmor-base/src/wire.hpp"
#include "velmor-core/src/services/ir/ir_user.hpp"

namespace velmor::core::services {

// Never fails.
base::Status<base::WireError> write_ir_user_state(base::WireWriter& w, const IrUser& ir);
// A complete new record, or the first error; it reports while the period is present.
[[nodiscard]] base::Result<IrUser, base::WireError> read_ir_user_state(base::WireReader& r);

}  // namespace velmor::core::services
