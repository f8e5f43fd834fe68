// What the loader and the recompile job ask of the mods: the mods laid over the game and its
// update, the title's code as it is loaded, and the texture-pack folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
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
  bool mod_changed = false;  // the bytes differ from the game's own code in length or content
};

// Counts of a RomFS layering.
struct LayerStats {
  std::uint64_t replaced = 0;
  std::uint64_t added = 0;
  std::uint64_t patched = 0;
  std::uint64_t removed = 0;
  friend bool operator==(const LayerStats&, const LayerStats&) = default;
};

// The ".code" of the newest layer (the update when one is laid), BLZ-decompressed when that
// layer's extended header says so, then replaced or patched by the active mods, from the
// lowest priority folder to the highest. FsError::NoCodeSection when there is no ".code".
[[nodiscard]] base::Result<PatchedCode, fs::FsError> patched_code_binary(
    const fs::GameImage& image, const std::optional<std::filesystem::path>& data_dir);

// Lays the title's active mods over the game's RomFS and its update's, and puts a mod's
// extended header in place of the game's. The counts summed over both.
LayerStats apply_mods_to_game(fs::GameImage& image,
                              const std::optional<std::filesystem::path>& data_dir);

// The mods root of a title: <data>/mods/<TITLE ID>, or the lower-case <title id> when only
// that one is there. Looked up afresh on every call.
[[nodiscard]] std::filesystem::path mods_root(const std::filesystem::path& data_dir,
                                              std::uint64_t title_id);

// The mods root's "library", its "textures", and an installed mod's folder in the library.
[[nodiscard]] std::filesystem::path mods_library_dir(const std::filesystem::path& data_dir,
                                                     std::uint64_t title_id);
[[nodiscard]] std::filesystem::path mods_texture_dir(const std::filesystem::path& data_dir,
                                                     std::uint64_t title_id);
[[nodiscard]] std::filesystem::path mod_library_entry_dir(const std::filesystem::path& data_dir,
                                                          std::uint64_t title_id,
                                                          std::string_view id);

// The "textures" folders of the title's enabled mods in manifest order, then the mods root's,
// each when it is a folder.
[[nodiscard]] std::vector<std::filesystem::path> active_texture_pack_dirs(
    const std::filesystem::path& data_dir, std::uint64_t title_id);

}  // namespace velmor::core::mods
