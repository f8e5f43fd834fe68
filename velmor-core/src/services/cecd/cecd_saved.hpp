// The saved form of the cecd service's state in a save state: the state value, then the
// kernel object indices of its two events.
#pragma once

#include "velmor-base/src/result.hpp"
#include "velmor-base/src/wire.hpp"
#include "velmor-core/src/services/cecd/cecd.hpp"

namespace velmor::core::services {

// Never fails.
base::Status<base::WireError> write_cecd_state(base::WireWriter& w, const Cecd& cecd);
// A complete new record, or the first error.
[[nodiscard]] base::Result<Cecd, base::WireError> read_cecd_state(base::WireReader& r);

}  // namespace velmor::core::services
