// Cells of the run loop's environment switches.
#include "velmor-core/src/system/run_loop_switches.hpp"

#include "velmor-base/src/switches.hpp"

namespace velmor::core {

const std::vector<std::uint32_t>& stuck_pc() {
  static base::OnceCell<std::vector<std::uint32_t>> cell;
  return cell.get([] { return base::env_hex_list("VELMOR_STUCK_PC"); });
}

}  // namespace velmor::core
