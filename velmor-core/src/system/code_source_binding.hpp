// The configured native overrides on their way to a code source, and the lockstep warning.
#pragma once

#include "velmor-core/src/native_code/code_source.hpp"
#include "velmor-core/src/system/system_config.hpp"

namespace velmor::core {

// Whether the configuration names overrides or a hooks' state.
[[nodiscard]] bool has_configured_overrides(const SystemConfig& config);
// Installs the configuration's overrides and hooks' state into the code source.
void install_configured_overrides(native_code::CodeSource& source, const SystemConfig& config);

// "lockstep verification enabled: skipping AOT native overrides in System::set_aot", once per
// process.
void warn_lockstep_skips_overrides();

}  // namespace velmor::core
