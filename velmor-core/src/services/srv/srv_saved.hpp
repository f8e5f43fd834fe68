// The saved form of the service manager's state in a save state: the notification semaphore's
// handle, then the pending notification ids.
#pragma once

#include "velmor-base/src/result.hpp"
#include "velmor-base/src/wire.hpp"
#include "velmor-core/src/services/srv/srv.hpp"

namespace velmor::core::services {

// Never fails.
base::Status<base::WireError> write_srv_state(base::WireWriter& w, const Srv& srv);
// A complete new record, or the first error.
[[nodiscard]] base::Result<Srv, base::WireError> read_srv_state(base::WireReader& r);

}  // namespace velmor::core::services
