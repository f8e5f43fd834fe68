// The application's mod library: the title's manifest and loose content as core reads them, and
// the mods page's edits.
#pragma once

#include "velmor/src/app/seams/mod_library.hpp"

namespace velmor::mod_manager {

[[nodiscard]] app::seams::ModLibrary mod_library();

}  // namespace velmor::mod_manager
