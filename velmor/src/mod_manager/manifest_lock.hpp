// The one lock around every load-change-save of a title's mods.json.
#pragma once

#include <mutex>

namespace velmor::mod_manager {

// Process-wide: the installer's workers and the library edits of the UI thread take it.
[[nodiscard]] std::mutex& manifest_lock();

}  // namespace velmor::mod_manager
