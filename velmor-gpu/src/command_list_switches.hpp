// Environment switches of the command-list runner.
#pragma once

namespace velmor::gpu {

// VELMOR_LIST_FLUSH, read once: every pending draw is finished at the end of each command
// list; on when set to valid text other than exactly "0".
[[nodiscard]] bool list_flush();

}  // namespace velmor::gpu
