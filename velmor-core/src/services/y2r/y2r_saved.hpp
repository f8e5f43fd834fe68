// The saved form of the YUV-to-RGB converter in a save state: its conversion parameters, the
// five transfers and the end event. The scratch buffers are not saved.
#pragma once

#include "velmor-base/src/result.hpp"
#include "velmor-base/src/wire.hpp"
#include "velmor-core/src/services/y2r/y2r.hpp"

namespace velmor::core::services {

// Never fails.
base::Status<base::WireError> write_y2r_state(base::WireWriter& w, const Y2r& y2r);
// One transfer: its address, transfer unit and gap.
void write_y2r_transfer(base::WireWriter& w, const YuvPlane& plane);
// A whole converter state with empty scratch buffers, or the first error.
[[nodiscard]] base::Result<Y2r, base::WireError> read_y2r_state(base::WireReader& r);

}  // namespace velmor::core::services
