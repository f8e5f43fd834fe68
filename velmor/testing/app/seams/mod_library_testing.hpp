// A mod library for tests: the manifest, the content flags and the entry folders read from the
// title's mods root, and every edit refused.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-core/src/mods/game_mods.hpp"
#include "velmor/src/app/seams/mod_library.hpp"

namespace velmor::app::seams::testing {

// Joins the core's own functions for reading manifests, content flags and entry folders with
// editing functions that ignore their arguments and return one fixed error. Code under test can
// thus list the mods found on disk, while each edit takes its failure path and changes nothing.
inline ModLibrary read_only_mod_library() {
  // Captured by copy in each editing function, because this local is gone once the library is
  // returned.
  const auto refused = [] { return std::string("the mod library is read-only here"); };
  return {
      .load_manifest = &core::mods::ModManifest::load,
      .content_flags = &core::mods::mod_content_flags,
      .entry_dir = &core::mods::mod_library_entry_dir,
      .set_enabled = [refused](const std::filesystem::path&, std::uint64_t, std::string_view, bool)
          -> base::Result<ModEntry, std::string> { return std::unexpected(refused()); },
      .move_to = [refused](const std::filesystem::path&, std::uint64_t, std::string_view,
                           std::uint64_t) -> base::Result<bool, std::string> {
        // The refusal travels as the error, so callers can tell it from a successful result
        // holding false.
        return std::unexpected(refused());
      },
      .remove = [refused](const std::filesystem::path&, std::uint64_t, std::string_view)
          -> base::Result<ModEntry, std::string> { return std::unexpected(refused()); },
      .move_loose_to_library = [refused](const std::filesystem::path&, std::uint64_t)
          -> base::Result<std::vector<ModEntry>, std::string> {
        return std::unexpected(refused());
      },
  };
}

}  // namespace velmor::app::seams::testing
