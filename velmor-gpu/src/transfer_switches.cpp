// Cells of the memory engines' switches.
#include "velmor-gpu/src/transfer_switches.hpp"

#include "velmor-base/src/switches.hpp"

namespace velmor::gpu {

bool fast_copy() {
  static base::OnceCell<bool> cell;
  return cell.get([] { return base::env_present("VELMOR_FAST_COPY"); });
}

bool trace_pixels() {
  return base::env_text("VELMOR_TRACE_PIXELS").has_value();
}

}  // namespace velmor::gpu
