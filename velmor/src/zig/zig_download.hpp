// Downloads the pinned Zig archive with curl or wget, from the mirrors in a random order and the
// release folder last, checks its size and SHA-256 before anything unpacks it, and installs it
// in the tools folder.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

#include "castforge/src/compile/c_compiler.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor/src/zig/zig_pins.hpp"

namespace velmor::zig {

inline constexpr const char* NO_PINS_ERROR =
    "Velmor knows no size and SHA-256 of the Zig archive: set VELMOR_ZIG_ARCHIVE_SIZE and "
    "VELMOR_ZIG_ARCHIVE_SHA256";

// Called every 250 ms while an archive arrives, with its share of the expected size (at most 1).
using ZigProgress = std::function<void(float fraction)>;

// The installed toolchain's compiler, or the error text ("cancelled" once the flag is set).
// The tools folder is made 0700 and must be this user's; the partial file is gone at the end
// whatever happened.
[[nodiscard]] base::Result<castforge::compile::CCompiler, std::string> download_zig(
    const std::filesystem::path& tools, const ZigPins& pins, const ZigProgress& progress,
    const std::atomic<bool>& cancel);

// With the pins of the environment's switches.
[[nodiscard]] base::Result<castforge::compile::CCompiler, std::string> download_zig(
    const std::filesystem::path& tools, const ZigProgress& progress,
    const std::atomic<bool>& cancel);

}  // namespace velmor::zig
