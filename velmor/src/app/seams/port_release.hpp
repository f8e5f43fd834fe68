// The port's supported release and what only it gets: the built-in function hints and the native
// overrides. Both stay empty until the port's hooks and hint list arrive; without the build's
// release code hash no code is the supported release.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "velmor-aot/src/runtime/aot_frame.hpp"

namespace velmor::app::seams {

inline constexpr std::uint64_t PORT_TITLE_ID = 0x00040000000F7E00;

// The port's title with the code of the release the build was made for.
[[nodiscard]] bool is_supported_release(std::uint64_t title_id, std::uint64_t code_hash);

// Extra function starts for discovery; empty for any other title or code.
[[nodiscard]] std::vector<std::uint32_t> builtin_function_hints(std::uint64_t title_id,
                                                                std::uint64_t code_hash);

// The port's native overrides in slot order, for the supported release only.
[[nodiscard]] std::span<const aot::runtime::NativeOverride> port_native_overrides();

}  // namespace velmor::app::seams
