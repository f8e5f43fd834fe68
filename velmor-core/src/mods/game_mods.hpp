// What the loader asks of the mods: the title's code as it is loaded, the mods laid over the
// game, and the texture-pack folders. Mod folders themselves are read by the mod content code;
// until it arrives no mod is active, so the code is the game's (or its update's) own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor-fs/src/fs_error.hpp"

namespace velmor::fs {
struct GameImage;
}

namespace velmor::core::mods {

// The title's code in the form that is loaded.
struct PatchedCode {
  std::vector<std::uint8_t> bytes;
  bool mod_changed = false;  // a mod replaced or patched the code
};

// The ".code" of the innermost update layer (else the game's), BLZ-decompressed when the
// extended header says it is compressed. FsError::NoCodeSection when there is none.
[[nodiscard]] base::Result<PatchedCode, fs::FsError> patched_code_binary(
    const fs::GameImage& image, const std::optional<std::filesystem::path>& data_dir);

// Lays the title's active mods over the game and its update layer.
void apply_mods_to_game(fs::GameImage& image, const std::optional<std::filesystem::path>& data_dir);

// The mods root of a title: <data>/mods/<TITLE ID>.
[[nodiscard]] std::filesystem::path mods_root(const std::filesystem::path& data_dir,
                                              std::uint64_t title_id);

// The texture-pack folders of the title's enabled mods, then the mods root's "textures".
[[nodiscard]] std::vector<std::filesystem::path> active_texture_pack_dirs(
    const std::filesystem::path& data_dir, std::uint64_t title_id);

}  // namespace velmor::core::mods
