// The mods rows: catalogue entries and files, the link field, the import and library buttons,
// the texture-pack row and the installed-mod cards.
#include "velmor/src/qel_options/mods/rows.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <array>
#include <vector>

#include "velmor-base/src/text.hpp"
#include "velmor/src/menus/kit/card.hpp"
#include "velmor/src/menus/kit/kit_context.hpp"
#include "velmor/src/menus/kit/layout.hpp"
#include "velmor/src/menus/kit/text_style.hpp"
#include "velmor/src/menus/look/format_size.hpp"
#include "velmor/src/menus/look/hover_text.hpp"
#include "velmor/src/menus/look/palette.hpp"
#include "velmor/src/qel_options/mods/mod_text.hpp"

namespace velmor::qel_options::mods {

namespace action = app::action;
using menus::look::flat_button;

namespace {

// Shared by the Install buttons and the download's Cancel, so they line up; it is also the least
// width of the cell below.
constexpr float MOD_INSTALL_WIDTH = 74;

void mod_button_tooltip(bool hovered, const char* text) {
  if (hovered) menus::look::hover_text(text);
}

// An "Install" beside a text block `height` high, in a right-to-left cell to the row's end.
bool mod_install_cell(float height, bool primary) {
  // Continues the line of the item before it, so the text block must already be closed as a group.
  ImGui::SameLine();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // In a narrow row the cell keeps the button's full width and runs past the edge instead of
  // shrinking it: 50 left still gives 74.
  const float width = std::max(ImGui::GetContentRegionAvail().x, MOD_INSTALL_WIDTH);
  // Centres the 24-high button on the text: a block 40 high moves it down by 8. A block lower than
  // the button gives 0, not a negative shift that would lift it out of the row.
  ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + std::max(0.0F, (height - 24) / 2)));
  auto cell = menus::kit::rtl_cell(width);
  cell.place(MOD_INSTALL_WIDTH);
  return flat_button("Install", MOD_INSTALL_WIDTH, 24, primary).clicked;
}

struct ModBadge {
  const char* text;
  ImU32 colour;
  ImU32 fill;
};

// Each badge sets a dark text on a pale fill of the same hue.
constexpr ImU32 BADGE_TEXTURES_TEXT = IM_COL32(0x1E, 0x5B, 0x32, 0xFF);
constexpr ImU32 BADGE_TEXTURES_FILL = IM_COL32(0xDF, 0xEE, 0xE2, 0xFF);
constexpr ImU32 BADGE_ROMFS_TEXT = IM_COL32(0x1D, 0x45, 0x7A, 0xFF);
constexpr ImU32 BADGE_ROMFS_FILL = IM_COL32(0xDE, 0xE7, 0xF5, 0xFF);
constexpr ImU32 BADGE_CODE_TEXT = IM_COL32(0x88, 0x20, 0x2C, 0xFF);
constexpr ImU32 BADGE_CODE_FILL = IM_COL32(0xF5, 0xDF, 0xE2, 0xFF);

}  // namespace

// An empty category or zero likes drops out together with its separator, while the author part is
// always written. With both present: "by B · Skins · 3 likes".
std::string catalog_mod_line(const app::seams::CatalogEntry& entry) {
  std::string line = fmt::format("by {}", entry.author);
  if (!entry.category.empty()) line += fmt::format(" \u00B7 {}", entry.category);
  if (entry.likes > 0) line += fmt::format(" \u00B7 {} likes", entry.likes);
  return line;
}

// Tests whether a size is known, not its value, so a known size of zero still gets its brackets.
std::string catalog_file_title(const app::seams::RemoteFile& file) {
  return fmt::format("{}{}", file.file_name,
                     file.size ? fmt::format(" ({})", menus::format_size(*file.size)) : "");
}

// The parts are collected first and joined last, so separators fall only between parts that exist:
// version 2 and 5 files give "v2 · 5 files". With nothing known the result is empty, and
// installed_mod_text then draws no details line.
std::string installed_mod_details(const app::seams::ModEntry& mod) {
  std::vector<std::string> parts;
  if (!mod.version.empty()) parts.push_back("v" + mod.version);
  if (!mod.author.empty()) parts.push_back("by " + mod.author);
  if (mod.file_count != 0) parts.push_back(fmt::format("{} files", mod.file_count));
  if (mod.size_bytes != 0) parts.push_back(menus::format_size(mod.size_bytes));
  return fmt::format("{}", fmt::join(parts, " \u00B7 "));
}

void catalog_mod_row(const app::seams::CatalogEntry& entry, bool busy, UiActions& actions) {
  // The group turns the two text lines into one item. Its size must be read right after EndGroup,
  // before another item replaces it as the last one.
  ImGui::BeginGroup();
  text_line(menus::kit::STRONG, menus::look::INK, entry.name);
  text_line(menus::kit::SMALL, menus::look::MUTED, catalog_mod_line(entry));
  ImGui::EndGroup();
  const float height = ImGui::GetItemRectSize().y;
  // Opened after the text, so a running job greys the button and leaves the entry readable.
  const auto scope = menus::kit::disabled_scope(busy);
  if (mod_install_cell(height, false)) actions.emplace_back(action::FetchModLink{entry.page_url});
}

void catalog_file_line(const app::seams::RemoteFile& file) {
  ImGui::BeginGroup();
  text_line(menus::kit::BODY, menus::look::INK, catalog_file_title(file));
  // A description of nothing but whitespace counts as none and takes no line; any other is drawn
  // untrimmed.
  if (file.description && !base::trim_whitespace(*file.description).empty()) {
    text_line(menus::kit::SMALL, menus::look::MUTED, *file.description);
  }
  ImGui::EndGroup();
}

// The index is passed on unchecked, so the caller must give the file's position in the resolved
// mod's list, counted from 0.
void catalog_file_install_button(std::uint64_t index, UiActions& actions) {
  if (flat_button("Install", MOD_INSTALL_WIDTH, 24, true).clicked) {
    actions.emplace_back(action::InstallCatalogMod{index});
  }
}

void mod_download_cancel_button(UiActions& actions) {
  if (flat_button("Cancel", MOD_INSTALL_WIDTH, 22, false).clicked) {
    actions.emplace_back(action::CloseModDetails{});
  }
}

// Queues nothing itself; the caller reads the response and decides what a click means.
menus::look::ButtonResponse fetch_install_button(bool enabled, float width) {
  const auto scope = menus::kit::disabled_scope(!enabled);
  return flat_button("Fetch & Install", width, 26, false);
}

void mod_link_field(std::string& link, bool busy, std::string_view site_host, UiActions& actions) {
  const auto scope = menus::kit::disabled_scope(busy);
  const std::string hint =
      fmt::format("GameBanana URL (e.g. {}/mods/734332), GitHub, or .zip link...", site_host);
  // Leaves 132 for the 122-wide button and the gap before it, but never goes below 140: with 200
  // available the field is 140, not 68.
  ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - 132, 140.0F));
  ImGui::InputTextWithHint("##mod_link", hint.c_str(), &link);
  menus::kit::note_item("mod link");
  // The index is negative when the key is not mapped, and such a value must not reach
  // IsKeyPressed.
  const int enter = ImGui::GetKeyIndex(ImGuiKey_Enter);
  // Leaving the field by a click elsewhere also deactivates it, so the key is checked too. This
  // asks about the last item and has to stay ahead of the button. The false turns key repeat off.
  const bool entered =
      ImGui::IsItemDeactivated() && enter >= 0 && ImGui::IsKeyPressed(enter, false);
  // Computed after the input, so it judges the text as edited in this frame.
  const bool filled = !base::trim_whitespace(link).empty();
  ImGui::SameLine();
  const bool clicked = fetch_install_button(filled, 122).clicked;
  // Enter does not go through the button, so its greyed state cannot stop a blank link; `filled`
  // does that for both ways in. The action gets a trimmed copy, and the field keeps what was
  // typed.
  if ((clicked || entered) && filled) {
    actions.emplace_back(action::FetchModLink{std::string(base::trim_whitespace(link))});
  }
}

// A single scope greys both buttons. A click only asks for a picker; no import starts here.
void mod_import_buttons(bool disabled, UiActions& actions) {
  const auto scope = menus::kit::disabled_scope(disabled);
  const auto archive = flat_button("Import Archive...", 142, 28, true);
  mod_button_tooltip(archive.hovered,
                     "Import a .zip, .7z, .tar.gz, .rar, .ips, or .bps mod or texture pack.");
  if (archive.clicked) actions.emplace_back(action::ChooseModArchive{});
  ImGui::SameLine();
  const auto folder = flat_button("Import Folder...", 126, 28, false);
  mod_button_tooltip(folder.hovered, "Import an extracted texture pack or RomFS/ExeFS mod folder.");
  if (folder.clicked) actions.emplace_back(action::ChooseModFolder{});
}

void texture_packs_row(bool& texture_packs, bool hardware_rasterizer, std::uint64_t texture_count,
                       UiActions& actions) {
  auto row = menus::kit::wrap_row(ImGui::GetContentRegionAvail().x);
  // A checkbox's square is as wide as a frame is high, so that is the width to reserve.
  row.place(ImGui::GetFrameHeight());
  {
    // The braces end the greyed scope here, so "Manage Mods ->" still works without the hardware
    // rasterizer. The checkbox writes the setting directly and queues no action.
    const auto scope = menus::kit::disabled_scope(!hardware_rasterizer);
    ImGui::Checkbox("##texture_packs", &texture_packs);
    menus::kit::note_item("Texture packs");
  }
  row.place(126);
  if (flat_button("Manage Mods ->", 126, 24, false).clicked) {
    actions.emplace_back(action::OpenModsPage{});
  }
  // Read after the checkbox, so switching the packs off removes the count in the same frame.
  if (texture_packs && texture_count > 0) {
    const std::string count = fmt::format("{} textures", texture_count);
    row.place(menus::kit::text_size(menus::kit::BODY, count).x);
    text_line(menus::kit::BODY, menus::look::MUTED, count);
  }
}

// Greyed during a load, so that a second request is not queued on top of the first.
void catalog_refresh_button(bool loading, UiActions& actions) {
  const auto scope = menus::kit::disabled_scope(loading);
  if (flat_button("Refresh", 84, 24, false).clicked) {
    actions.emplace_back(action::LoadCatalogPage{});
  }
}

void move_to_library_button(bool busy, UiActions& actions) {
  const auto scope = menus::kit::disabled_scope(busy);
  if (flat_button("Move to Mod Library", 154, 24, false).clicked) {
    actions.emplace_back(action::MoveLooseMods{});
  }
}

void installed_mod_text(const app::seams::ModEntry& mod) {
  // Grouped so that the caller can treat name, badges and details as one item.
  ImGui::BeginGroup();
  auto row = menus::kit::wrap_row(ImGui::GetContentRegionAvail().x);
  row.place(menus::kit::text_size(menus::kit::STRONG, mod.name).x);
  text_line(menus::kit::STRONG, mod.enabled ? menus::look::INK : menus::look::MUTED, mod.name);
  const std::array<ModBadge, 3> badges = {{{"Textures", BADGE_TEXTURES_TEXT, BADGE_TEXTURES_FILL},
                                           {"RomFS", BADGE_ROMFS_TEXT, BADGE_ROMFS_FILL},
                                           {"Code", BADGE_CODE_TEXT, BADGE_CODE_FILL}}};
  // Matched to `badges` by index, so the two arrays must keep the same order; "Code" stands for
  // ExeFS content.
  const std::array<bool, 3> shown = {mod.has_textures, mod.has_romfs, mod.has_exefs};
  for (std::size_t i = 0; i < badges.size(); ++i) {
    if (!shown[i]) continue;
    const ModBadge& badge = badges[i];
    // The 12 is the card's left and right margin of 6 each; change them together, or the row wraps
    // at the wrong width.
    row.place(menus::kit::text_size(menus::kit::STRONG, badge.text).x + 12);
    menus::kit::Card frame;
    frame.fill = menus::look::painted(badge.fill);
    frame.radius = 4;
    frame.margins = {6, 6, 1, 1};
    (void)menus::kit::card(frame, [&] { text_line(menus::kit::STRONG, badge.colour, badge.text); });
  }
  const std::string details = installed_mod_details(mod);
  if (!details.empty()) text_line(menus::kit::SMALL, menus::look::MUTED, details);
  ImGui::EndGroup();
}

void installed_mod_actions(const app::seams::ModEntry& mod, std::size_t index, std::size_t count,
                           float width, std::optional<std::string>& pending_removal,
                           UiActions& actions) {
  // Filled from the right, so the code order is the reverse of the screen: the card reads ^, v,
  // Dir, X, and while asking Keep, Confirm.
  auto cell = menus::kit::rtl_cell(width);
  // One id is held for the whole list, so pressing X on another card moves the question there.
  if (pending_removal && *pending_removal == mod.id) {
    cell.place(66);
    if (flat_button("Confirm", 66, 22, true).clicked) {
      pending_removal.reset();
      actions.emplace_back(action::RemoveMod{mod.id});
    }
    cell.place(46);
    if (flat_button("Keep", 46, 22, false).clicked) pending_removal.reset();
    // While the question is open the card's other buttons are not drawn, so the mod cannot be
    // moved in the meantime.
    return;
  }
  cell.place(26);
  const auto remove = flat_button("X", 26, 22, false);
  mod_button_tooltip(remove.hovered, "Remove this mod");
  // The check above has already run, so Confirm and Keep appear from the next frame on.
  if (remove.clicked) pending_removal = mod.id;
  cell.place(34);
  const auto folder = flat_button("Dir", 34, 22, false);
  mod_button_tooltip(folder.hovered, "Open this mod's folder");
  if (folder.clicked) actions.emplace_back(action::OpenModFolder{mod.id});
  {
    // The last card cannot go lower: with 2 mods, index 1 gives 2 >= 2 and is greyed.
    const auto scope = menus::kit::disabled_scope(index + 1 >= count);
    cell.place(24);
    const auto lower = flat_button("v", 24, 22, false);
    mod_button_tooltip(lower.hovered, "Lower priority");
    if (lower.clicked) actions.emplace_back(action::MoveMod{mod.id, index + 1});
  }
  {
    // The top card cannot be raised; at index 0 the unsigned `index - 1` below would wrap to a
    // huge position.
    const auto scope = menus::kit::disabled_scope(index == 0);
    cell.place(24);
    const auto raise = flat_button("^", 24, 22, false);
    mod_button_tooltip(raise.hovered, "Raise priority");
    if (raise.clicked) actions.emplace_back(action::MoveMod{mod.id, index - 1});
  }
}

}  // namespace velmor::qel_options::mods
