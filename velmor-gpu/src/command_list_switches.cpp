// Cells of the command-list runner's switches.
#include "velmor-gpu/src/command_list_switches.hpp"

#include "velmor-base/src/switches.hpp"

namespace velmor::gpu {

bool list_flush() {
  static base::OnceCell<bool> cell;
  return cell.get([] { return base::env_zero_off("VELMOR_LIST_FLUSH"); });
}

}  // namespace velmor::gpu
