// The mod library: the manifest and the folders read from the mods root; edits not built in.
#include "velmor/src/app/seams/mod_library.hpp"

#include "velmor-core/src/mods/game_mods.hpp"

namespace velmor::app::seams {
namespace {

// The one error text that all four edits return.
std::string not_built_in() {
  return "the mod library is not built in";
}

}  // namespace

// Reading works here, since the three readers are the core's own functions; the four edits ignore
// their arguments and fail without changing anything. Every member is filled, because calling an
// empty std::function would throw.
ModLibrary stand_in_mod_library() {
  // Designated initializers must follow the order in which ModLibrary declares its members, so
  // reordering them there means reordering them here.
  return {
      .load_manifest = &core::mods::ModManifest::load,
      .content_flags = &core::mods::mod_content_flags,
      .entry_dir = &core::mods::mod_library_entry_dir,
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
