// The saved form of the NFC service's state in a save state: the state value, then the
// kernel object indices of the two tag events.
#pragma once

#include "velmor-base/src/result.hpp"
#include "velmor-base/src/wire.hpp"
#include "velmor-core/src/services/nfc/nfc.hpp"

namespace velmor::core::services {

// Never fails.
base::Status<base::WireError> write_nfc_state(base::WireWriter& w, const Nfc& nfc);
// A complete new record, or the first error.
[[nodiscard]] base::Result<Nfc, base::WireError> read_nfc_state(base::WireReader& r);

}  // namespace velmor::core::services
