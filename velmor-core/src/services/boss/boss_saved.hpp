// The saved form of the boss service's state in a save state: the stored byte, the task
// finish event's kernel object index, then the registered task ids.
#pragma once

#include "velmor-base/src/result.hpp"
#include "velmor-base/src/wire.hpp"
#include "velmor-core/src/services/boss/boss.hpp"

namespace velmor::core::services {

// Never fails.
base::Status<base::WireError> write_boss_state(base::WireWriter& w, const Boss& boss);
// A complete new record, or the first error.
[[nodiscard]] base::Result<Boss, base::WireError> read_boss_state(base::WireReader& r);

}  // namespace velmor::core::services
