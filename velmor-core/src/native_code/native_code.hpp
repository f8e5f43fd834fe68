// Where the loader finds native code for a title: the install folder of recompiled libraries,
// and the operations that open each kind of native code as a CodeSource.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "castforge/abi/src/checked_open.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-core/src/native_code/code_source.hpp"

namespace velmor::core {
struct LinkedCode;
}

namespace velmor::core::native_code {

// $XDG_DATA_HOME/castforge, else ~/.local/share/castforge; none when neither is known.
[[nodiscard]] std::optional<std::filesystem::path> library_install_dir();
// The library file named after a title in a folder: "{:016X}.so".
[[nodiscard]] std::filesystem::path library_file_in(const std::filesystem::path& folder,
                                                    std::uint64_t title_id);
// The title's library in the install folder, when that file exists and both are ours and
// writable by no one else.
[[nodiscard]] std::optional<std::filesystem::path> installed_library_path(std::uint64_t title_id);

using OpenedCode = base::Result<std::unique_ptr<CodeSource>, std::string>;

// An x86-64 image file (one that starts with its magic) or else a recompiled library, by path;
// `check` says whether the library needs its SHA-256 file.
[[nodiscard]] OpenedCode load_library(const std::filesystem::path& path,
                                      castforge::abi::LibraryCheck check);
// The tables linked into the program.
[[nodiscard]] OpenedCode library_from_linked(const LinkedCode& linked);

}  // namespace velmor::core::native_code
