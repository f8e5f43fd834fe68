// The saved form of the code-module registry in a save state: the static module's address, the
// loaded modules with their export tables, the imports that found no exporter and the copies
// made of modules mapped away from their buffers. The modules' bytes travel with the memory.
#pragma once

#include <cstddef>

#include "velmor-base/src/result.hpp"
#include "velmor-base/src/wire.hpp"
#include "velmor-core/src/cro/loaded_cro.hpp"
#include "velmor-core/src/services/ldr_ro/ldr_ro.hpp"

namespace velmor::core::services {

// Room reserved before the elements of a count arrive (about 1 MiB each).
inline constexpr std::size_t MODULE_RESERVATION = 7710;
inline constexpr std::size_t MODULE_NAME_RESERVATION = 43690;

// Never fails. The copies are written in ascending key order.
base::Status<base::WireError> write_ldr_ro_state(base::WireWriter& w, const LdrRo& state);
// A whole registry, or the first error.
[[nodiscard]] base::Result<LdrRo, base::WireError> read_ldr_ro_state(base::WireReader& r);

// One module: name, base, size, the named exports in name order, the indexed exports, the
// segment bases and the auto-link flag.
void write_loaded_cro(base::WireWriter& w, const cro::LoadedCro& module);
[[nodiscard]] base::Result<cro::LoadedCro, base::WireError> read_loaded_cro(base::WireReader& r);

}  // namespace velmor::core::services
