// The mod library the application holds by default.
#include "velmor/src/mod_manager/mod_library.hpp"

#include "velmor-core/src/mods/game_mods.hpp"
#include "velmor/src/mod_manager/library_edits.hpp"

namespace velmor::mod_manager {

// Builds a table of functions in which reads go straight to core and edits to this module's own
// functions, with removal wrapped in a lambda that hands on just the data folder, title id and mod
// id.
app::seams::ModLibrary mod_library() {
  return {
      .load_manifest = &core::mods::ModManifest::load,
      .content_flags = &core::mods::mod_content_flags,
      .entry_dir = &core::mods::mod_library_entry_dir,
      .set_enabled = &set_mod_enabled,
      .move_to = &move_mod_to,
      .remove = [](const std::filesystem::path& data_dir, std::uint64_t title_id,
                   std::string_view id) { return remove_installed_mod(data_dir, title_id, id); },
      .move_loose_to_library = &move_loose_mods_to_library,
  };
}

}  // namespace velmor::mod_manager
