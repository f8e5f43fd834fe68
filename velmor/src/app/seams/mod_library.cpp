// The mod library's stand-in: the entry folder under the mods root, nothing else.
#include "velmor/src/app/seams/mod_library.hpp"

#include "velmor-core/src/mods/game_mods.hpp"

namespace velmor::app::seams {
namespace {

std::string not_built_in() {
  return "the mod library is not built in";
}

}  // namespace

ModLibrary stand_in_mod_library() {
  return {
      .load_manifest = [](const std::filesystem::path&, std::uint64_t) { return ModManifest{}; },
      .content_flags = [](const std::filesystem::path&,
                          std::uint64_t) { return ModContentFlags{}; },
      .entry_dir =
          [](const std::filesystem::path& data_dir, std::uint64_t title_id, std::string_view id) {
            return core::mods::mods_root(data_dir, title_id) / "library" /
                   std::filesystem::path(id);
          },
      .set_enabled = [](const std::filesystem::path&, std::uint64_t, std::string_view, bool)
          -> base::Result<ModEntry, std::string> { return std::unexpected(not_built_in()); },
      .move_to = [](const std::filesystem::path&, std::uint64_t, std::string_view, std::uint64_t)
          -> base::Result<bool, std::string> { return std::unexpected(not_built_in()); },
      .remove = [](const std::filesystem::path&, std::uint64_t, std::string_view)
          -> base::Result<ModEntry, std::string> { return std::unexpected(not_built_in()); },
      .move_loose_to_library = [](const std::filesystem::path&, std::uint64_t)
          -> base::Result<std::vector<ModEntry>, std::string> {
        return std::unexpected(not_built_in());
      },
  };
}

}  // namespace velmor::app::seams
