// The mods rows of the settings page: catalogue entries and the files of a fetched mod, the link
// field, the import buttons, the texture-pack row and the installed-mod cards' text and buttons.
// Each draws in the current window and appends its buttons' actions; names, authors and other
// outside texts are drawn as they are and never become ids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmor/src/app/seams/menu_windows.hpp"
#include "velmor/src/app/seams/mod_library.hpp"
#include "velmor/src/app/seams/workers.hpp"
#include "velmor/src/menus/look/flat_button.hpp"

namespace velmor::qel_options::mods {

using app::seams::UiActions;

// "by {}", then " · {}" for a category and " · {} likes" above 0.
[[nodiscard]] std::string catalog_mod_line(const app::seams::CatalogEntry& entry);
// The file name, then " ({})" with its size when the size is known.
[[nodiscard]] std::string catalog_file_title(const app::seams::RemoteFile& file);
// "v{}", "by {}", "{} files" and the size, those that apply, joined by " · ".
[[nodiscard]] std::string installed_mod_details(const app::seams::ModEntry& mod);

// A catalogue entry: its name and line, and "Install" (greyed while busy) → FetchModLink.
void catalog_mod_row(const app::seams::CatalogEntry& entry, bool busy, UiActions& actions);
// A fetched mod's file: its title and, when not blank, its description.
void catalog_file_line(const app::seams::RemoteFile& file);
// "Install" of the file at `index` → InstallCatalogMod; never greyed.
void catalog_file_install_button(std::uint64_t index, UiActions& actions);
// "Cancel" → CloseModDetails.
void mod_download_cancel_button(UiActions& actions);
// "Fetch & Install", `width` x 26; acts on nothing itself.
menus::look::ButtonResponse fetch_install_button(bool enabled, float width);

// The link field over `link` and "Fetch & Install"; a click, or Enter leaving the field, with a
// text not blank → FetchModLink with the trimmed text. The field keeps what was typed.
void mod_link_field(std::string& link, bool busy, std::string_view site_host, UiActions& actions);
// "Import Archive..." and "Import Folder...", greyed while `disabled`.
void mod_import_buttons(bool disabled, UiActions& actions);
// The Graphics category's "Texture packs" controls: the box (only with the rasterizer),
// "Manage Mods ->" and the count of loaded textures while packs are on.
void texture_packs_row(bool& texture_packs, bool hardware_rasterizer, std::uint64_t texture_count,
                       UiActions& actions);
// "Refresh" of the mod-site browser, greyed while the catalogue loads.
void catalog_refresh_button(bool loading, UiActions& actions);
// "Move to Mod Library" of the loose-files notice, greyed while busy.
void move_to_library_button(bool busy, UiActions& actions);

// An installed mod's name with its badges, and its details line when it has one.
void installed_mod_text(const app::seams::ModEntry& mod);
// The card's buttons from the right edge of `width`: "X", "Dir", "v", "^", or "Confirm" and
// "Keep" while this mod's removal waits.
void installed_mod_actions(const app::seams::ModEntry& mod, std::size_t index, std::size_t count,
                           float width, std::optional<std::string>& pending_removal,
                           UiActions& actions);

}  // namespace velmor::qel_options::mods
