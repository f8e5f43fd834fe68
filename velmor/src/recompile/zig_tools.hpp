// Where the Zig toolchain lives, and the compiler it gives once it is there.
#pragma once

#include <filesystem>
#include <optional>

#include "castforge/src/compile/c_compiler.hpp"

namespace velmor::recompile {

inline constexpr const char* ZIG_VERSION = "0.17.0";

// <data>/tools in the portable and custom modes (none without a data folder); in the standard
// mode the local cache's velmor/tools (none when there is no local cache).
[[nodiscard]] std::optional<std::filesystem::path> zig_tools_dir(
    const std::optional<std::filesystem::path>& data_dir);

// "zig cc" from <tools>/zig-0.17.0/zig when that is a file.
[[nodiscard]] std::optional<castforge::compile::CCompiler> zig_compiler(
    const std::filesystem::path& tools_dir);

}  // namespace velmor::recompile
