// A text backtrace of the calling thread, for reports of a fatal error.
#pragma once

#include <string>

namespace velmor::base {

// One line a frame, innermost first ("   0: velmor::base::fatal(...) [0x4a3f21]"), without a
// final line feed. Symbol names need the program linked with its symbols exported.
[[nodiscard]] std::string capture_backtrace();

}  // namespace velmor::base
