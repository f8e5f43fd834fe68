// Loading the dump with its mods and its code's hash, the compiled-code image cache of a title,
// where the imported copy of the dump lives in the data folder, and the comparison of two dump
// paths.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qel-common/src/rom_validation.hpp"
#include "velmor-aot/src/runtime/aot_cache.hpp"
#include "velmor-aot/src/runtime/aot_runtime.hpp"
#include "velmor-aot/src/x64/setup_progress.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-core/src/mods/game_mods.hpp"
#include "velmor-fs/src/game_image.hpp"
#include "velmor/src/app/seams/port_release.hpp"

namespace velmor::app {

inline constexpr std::string_view SELECT_ROM_HINT =
    "Select or drag and drop a decrypted .3ds, .cci, or .cia dump onto this window. It will be "
    "copied into app data once.";

// Shared by a compile and the setup screen that shows it.
using AotProgress = aot::x64::SetupProgress;

struct LoadedGame {
  ::velmor::fs::GameImage game;         // with the active mods laid over it
  std::vector<std::uint8_t> code;       // as mods and patches leave it
  std::uint64_t code_hash = 0;          // the text's hash, half of the cache key
  bool mod_changed = false;             // a mod replaced or patched the code
  core::mods::LayerStats mod_layers{};  // what laying the mods over `game` changed
};

// The checked dump with its mods and code, or the problem to show.
[[nodiscard]] base::Result<LoadedGame, qel::RomProblem> load_game(
    const std::filesystem::path& rom, const std::optional<std::filesystem::path>& data_dir);

// <data or ".">/cache/aot_v4_x86_64_<TITLE>_<HASH>.aot
using aot::runtime::aot_cache_path;

// The cached image of these keys made ready to run, or none (a bad or foreign file is deleted).
[[nodiscard]] std::optional<aot::runtime::AotRuntime> load_aot_cache(
    const std::filesystem::path& cache, std::uint64_t title_id, std::uint64_t code_hash,
    const seams::PortRelease& release);

// Compiles the title's code, saves the image as the cache file (a failed save only warns) and
// makes it ready to run; the error is the executable buffer's.
[[nodiscard]] base::Result<aot::runtime::AotRuntime, std::string> compile_and_cache_aot(
    const ::velmor::fs::GameImage& game, std::span<const std::uint8_t> code,
    std::uint64_t code_hash, const std::filesystem::path& cache, AotProgress* progress,
    const seams::PortRelease& release);

// The release's native overrides for its own code, none for other code; none at all while
// lockstep verification runs.
[[nodiscard]] aot::runtime::AotRuntime with_native_overrides(aot::runtime::AotRuntime runtime,
                                                             std::uint64_t title_id,
                                                             std::uint64_t code_hash,
                                                             const seams::PortRelease& release);

// The warning that lockstep verification keeps the port's overrides out, once per run for the
// cache and the boot together.
void warn_lockstep_skips_port_overrides();

// <data>/game/cinderwing_vigilant.<ext>: the source's extension lower-cased when it is cci,
// 3ds, cia or cxi, else cci.
[[nodiscard]] std::filesystem::path imported_game_path(const std::filesystem::path& data_dir,
                                                       const std::filesystem::path& source);

// The canonical forms when both paths have one, else the paths component by component.
[[nodiscard]] bool same_file_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace velmor::app
