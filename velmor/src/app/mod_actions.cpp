// The mods page's actions on the current title's mods, and the list the page shows. The ids
// come from `mods.json`, a file on disk: one that is no plain folder name is refused before
// anything is asked of the mod library or opened.
#include "velmor/src/app/mod_actions.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "qel-common/src/release.hpp"
#include "velmor-core/src/mods/game_mods.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/folder_opener.hpp"
#include "velmor/src/app/helpers.hpp"

namespace velmor::app {
namespace {

UiStatus mods_error(std::string text) {
  return UiStatus{.is_error = true, .text = std::move(text)};
}

UiStatus mods_information(std::string text) {
  return UiStatus{.is_error = false, .text = std::move(text)};
}

// RomFS and code count as changes to the game and call for a reset; textures are left out because
// they can be reloaded while it runs.
bool changes_game(const seams::ModEntry& entry) {
  return entry.has_romfs || entry.has_exefs;
}

}  // namespace

// A session without a title id falls back to the port title just as no session does, so callers
// get a usable id either way.
std::uint64_t App::current_title_id() const {
  if (session) {
    if (const std::optional<std::uint64_t> title = session->title_id()) return *title;
  }
  return qel::PORT_TITLE_ID;
}

// Without a data directory the shown list stays as it was. Without a session the texture count is
// kept too, while the layer figures go back to empty.
void App::refresh_mods() {
  if (data_dir) {
    const std::uint64_t title = current_title_id();
    ui.installed_mods = mod_library.load_manifest(*data_dir, title).mods;
    ui.mod_content = mod_library.content_flags(*data_dir, title);
  }
  if (session) ui.texture_count = session->system->texture_pack_count;
  ui.mod_layers = session ? session->system->mod_layers : core::mods::LayerStats{};
}

namespace {

// An entry's change reaches the game: RomFS or code at the next reset, textures at once.
void apply_entry_flags(App& app, const seams::ModEntry& entry) {
  // Only raised here, never lowered, so a later change that touches textures alone does not cancel
  // a reset that is still due.
  if (changes_game(entry)) app.ui.mods_need_reset = true;
  if (entry.has_textures) app.reload_texture_packs();
}

}  // namespace

void App::open_mods_folder() {
  if (!data_dir) return;
  const std::filesystem::path root = core::mods::mods_root(*data_dir, current_title_id());
  std::error_code made;
  // The error code form does not throw, and a folder that already exists is no error.
  std::filesystem::create_directories(root / "library", made);
  // From here each step runs only if the one before it succeeded, so the message names the first
  // failure and a half-prepared folder is not opened.
  base::Status<std::string> ready =
      made ? std::unexpected(made.message()) : base::Status<std::string>{};
  if (ready) ready = ensure_romfs_folder(root);
  if (ready) ready = ensure_textures_folder(root);
  if (!ready) {
    ui.mods_status = mods_error(fmt::format("Could not open mods folder: {}", ready.error()));
    return;
  }
  open_in_explorer(*platform.processes, root);
}

// Works on the title it is given, not the current one, and reports failure as a general notice
// instead of on the mods page.
void App::open_mods_folder_for(std::uint64_t title_id) {
  if (!data_dir) return;
  const std::filesystem::path root = core::mods::mods_root(*data_dir, title_id);
  base::Status<std::string> ready = ensure_romfs_folder(root);
  if (ready) ready = ensure_textures_folder(root);
  if (!ready) {
    ui.notice = fmt::format("The mods folder can't be made: {}", ready.error());
    return;
  }
  open_in_explorer(*platform.processes, root);
}

void App::open_mod_folder(std::string_view id) {
  if (!data_dir) return;
  if (!is_plain_mod_id(id)) {
    ui.mods_status = mods_error(MOD_FOLDER_GONE);
    return;
  }
  const std::filesystem::path folder = mod_library.entry_dir(*data_dir, current_title_id(), id);
  std::error_code looked;
  // A failed lookup reads as a missing folder and does not throw. The list is then loaded again,
  // as it named a folder that could not be found.
  if (std::filesystem::exists(folder, looked)) {
    open_in_explorer(*platform.processes, folder);
    return;
  }
  ui.mods_status = mods_error(MOD_FOLDER_GONE);
  refresh_mods();
}

void App::set_mod_enabled(std::string_view id, bool enabled) {
  if (!data_dir) return;
  if (!is_plain_mod_id(id)) {
    ui.mods_status = mods_error(MOD_FOLDER_GONE);
    return;
  }
  // On success the library hands back the changed entry, whose flags decide what to reload and
  // whose name goes into the message.
  auto changed = mod_library.set_enabled(*data_dir, current_title_id(), id, enabled);
  if (changed) {
    apply_entry_flags(*this, *changed);
    ui.mods_status =
        mods_information(fmt::format("{} '{}'.", enabled ? "Enabled" : "Disabled", changed->name));
  } else {
    ui.mods_status = mods_error(std::move(changed.error()));
  }
  // Runs after a failure too, so the page shows the stored state and not the one asked for.
  refresh_mods();
}

void App::move_mod(std::string_view id, std::uint64_t position) {
  if (!data_dir) return;
  if (!is_plain_mod_id(id)) {
    ui.mods_status = mods_error(MOD_FOLDER_GONE);
    return;
  }
  // The move reports only whether anything moved, so the entry's flags have to come from the shown
  // list. The copy is made before the move and does not depend on that list staying unchanged.
  std::optional<seams::ModEntry> listed;
  for (const seams::ModEntry& entry : ui.installed_mods) {
    if (entry.id == id) {
      listed = entry;
      break;
    }
  }
  const auto moved = mod_library.move_to(*data_dir, current_title_id(), id, position);
  if (!moved) {
    ui.mods_status = mods_error(moved.error());
    return;
  }
  // Nothing moved, so there is no reason for a reset or a texture reload.
  if (!*moved) return;
  if (listed) apply_entry_flags(*this, *listed);
  refresh_mods();
}

void App::remove_mod(std::string_view id) {
  if (!data_dir) return;
  if (!is_plain_mod_id(id)) {
    ui.mods_status = mods_error(MOD_FOLDER_GONE);
    return;
  }
  auto removed = mod_library.remove(*data_dir, current_title_id(), id);
  if (removed) {
    // The entry handed back still carries its flags after the removal, which lets its textures be
    // dropped by the reload.
    apply_entry_flags(*this, *removed);
    ui.mods_status = mods_information(fmt::format("Removed '{}'.", removed->name));
  } else {
    ui.mods_status = mods_error(std::move(removed.error()));
  }
  refresh_mods();
}

void App::move_loose_mods() {
  if (!data_dir) return;
  auto made = mod_library.move_loose_to_library(*data_dir, current_title_id());
  if (!made) {
    ui.mods_status = mods_error(std::move(made.error()));
    return;
  }
  // Collected over all the moved entries, so the packs are reloaded once and not for each mod.
  bool textures = false;
  std::string names;
  for (const seams::ModEntry& entry : *made) {
    textures = textures || entry.has_textures;
    if (changes_game(entry)) ui.mods_need_reset = true;
    // The separator depends on whether a name is already there: "A" first, then "A, B".
    names += fmt::format("{}{}", names.empty() ? "" : ", ", entry.name);
  }
  if (textures) reload_texture_packs();
  ui.mods_status =
      mods_information(made->empty() ? std::string("No loose mod files found to migrate.")
                                     : fmt::format("Moved into Mod Library: {}.", names));
  refresh_mods();
}

void App::fetch_mod_link(std::string link) {
  if (!data_dir) {
    ui.mods_status = mods_error("No data directory configured.");
    return;
  }
  // Clears the last message so that it is not taken for the result of this fetch.
  ui.mods_status.reset();
  if (ui.mods) ui.mods->start_link_fetch(*data_dir, current_title_id(), std::move(link));
}

void App::install_catalog_mod(std::uint64_t index) {
  if (!data_dir || !ui.mods) return;
  const seams::ResolvedMod* item = ui.mods->open_item();
  if (item == nullptr) return;
  // The pointer leads into the object that starts the install, so the item is copied before that
  // object is asked to do anything.
  seams::ResolvedMod copy = *item;
  ui.mods_status.reset();
  ui.mods->start_catalog_install(*data_dir, current_title_id(), std::move(copy), index);
}

void App::close_mod_details() {
  if (!data_dir || !ui.mods) return;
  // With no item open, the details may still be on their way, and closing then means cancelling
  // that fetch.
  if (ui.mods->open_item() != nullptr) {
    ui.mods->close_item();
  } else {
    ui.mods->cancel_item_fetch();
  }
}

void App::load_catalog_page() {
  if (data_dir && ui.mods) ui.mods->request_catalog_page();
}

}  // namespace velmor::app
