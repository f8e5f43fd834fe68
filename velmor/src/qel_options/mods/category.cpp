// The Mods category, top to bottom: imports and the link, the job card, the mod-site browser,
// the status line, then texture packs, the notices and one card per installed mod.
#include "velmor/src/qel_options/mods/category.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/src/app/app.hpp"
#include "velmor/src/menus/kit/card.hpp"
#include "velmor/src/menus/kit/kit_context.hpp"
#include "velmor/src/menus/kit/layout.hpp"
#include "velmor/src/menus/kit/text_style.hpp"
#include "velmor/src/menus/look/flat_button.hpp"
#include "velmor/src/menus/look/format_size.hpp"
#include "velmor/src/menus/look/hover_text.hpp"
#include "velmor/src/menus/look/palette.hpp"
#include "velmor/src/mod_manager/mod_sites.hpp"
#include "velmor/src/qel_options/mods/mod_text.hpp"
#include "velmor/src/qel_options/mods/rows.hpp"
#include "velmor/src/qel_options/page_geometry.hpp"
#include "velmor/src/settings/settings.hpp"

namespace velmor::qel_options::mods {

namespace action = app::action;
using app::seams::ModJob;
using menus::kit::BODY;
using menus::kit::SMALL;
using menus::kit::STRONG;
using menus::look::flat_button;
using menus::look::INK;
using menus::look::MUTED;
using menus::look::painted;

namespace {

// These colours are kept unpainted. Card fills and strokes go through painted() where the card is
// built, while the text helpers are handed the plain value.
constexpr ImU32 MODS_ERROR = IM_COL32(0xDE, 0x20, 0x24, 0xFF);
constexpr ImU32 MODS_SUCCESS = IM_COL32(0x1E, 0x6B, 0x3A, 0xFF);
constexpr ImU32 MODS_WARNING = IM_COL32(0x9A, 0x4E, 0x00, 0xFF);
constexpr ImU32 MODS_RESET_TEXT = IM_COL32(0x7A, 0x43, 0x00, 0xFF);
constexpr ImU32 MODS_RESET_FILL = IM_COL32(0xFB, 0xEE, 0xD7, 0xFF);
constexpr ImU32 MODS_RESET_STROKE = IM_COL32(0xC9, 0x8A, 0x2C, 0xFF);
constexpr ImU32 MODS_CHIP_TEXTURES_TEXT = IM_COL32(0x1E, 0x5B, 0x32, 0xFF);
constexpr ImU32 MODS_CHIP_TEXTURES_FILL = IM_COL32(0xDF, 0xEE, 0xE2, 0xFF);
constexpr ImU32 MODS_CHIP_ROMFS_TEXT = IM_COL32(0x1D, 0x45, 0x7A, 0xFF);
constexpr ImU32 MODS_CHIP_ROMFS_FILL = IM_COL32(0xDE, 0xE7, 0xF5, 0xFF);

// The dummy is an item of its own, so ImGui's item spacing is added on both sides of it. With a
// vertical spacing of 4, a height of 8 parts two items by 4 + 8 + 4 = 16.
void mods_space(float height) {
  ImGui::Dummy(ImVec2(0, height));
}

// Paints both colours itself, so callers pass plain palette values; one that was already painted
// would go through painted() twice.
menus::kit::Card mods_card_style(ImU32 fill, ImU32 stroke, float stroke_width, float radius,
                                 menus::kit::Margins margins) {
  menus::kit::Card style;
  style.fill = painted(fill);
  style.stroke = painted(stroke);
  style.stroke_width = stroke_width;
  style.radius = radius;
  style.margins = margins;
  return style;
}

// Inside, the content region ends at `right`, so that right-aligned cells, widths taken from
// what is left of a row, and wrapped text stay left of it.
class ModsRightEdge {
 public:
  // Taking the smaller value means that a nested edge can only narrow the region: with 620 in
  // force, 600 moves it to 600 and 700 leaves it at 620.
  explicit ModsRightEdge(float right)
      : window_(*ImGui::GetCurrentWindow()), saved_(window_.ContentRegionRect.Max.x) {
    window_.ContentRegionRect.Max.x = std::min(saved_, right);
  }
  // Puts back the value found at construction, so nested edges must end in reverse order, as block
  // scope ensures. The edge must also not outlive the ImGui window it refers to.
  ~ModsRightEdge() { window_.ContentRegionRect.Max.x = saved_; }
  // A copy would restore the saved value a second time, perhaps over an edge set since.
  ModsRightEdge(const ModsRightEdge&) = delete;
  ModsRightEdge& operator=(const ModsRightEdge&) = delete;

 private:
  ImGuiWindow& window_;
  float saved_;
};

// A card the full width of the category, its content held within its margins.
void mods_full_card(const menus::kit::Card& style, float width,
                    const std::function<void()>& content) {
  // For a width of 600 with side margins of 10 this is 580. The right edge is worked out before
  // the card opens, while the cursor is still at the card's own left side: at x 100 it is 100 +
  // 600 - 10 = 690.
  const float inner = width - style.margins.left - style.margins.right;
  const float right = ImGui::GetCursorScreenPos().x + width - style.margins.right;
  (void)menus::kit::card(style, [&] {
    const ModsRightEdge edge(right);
    // An empty item of the full inner width keeps the card from shrinking to narrow content.
    ImGui::Dummy(ImVec2(inner, 0));
    ImGui::PushItemWidth(inner);
    content();
    ImGui::PopItemWidth();
  });
}

// A title on the left and "Cancel" at the row's right end.
void mods_title_and_cancel(std::string_view title, UiActions& actions) {
  // Taken before the title is drawn, so the button can be set back to the top of the row whatever
  // SameLine does to the cursor's height.
  const float top = ImGui::GetCursorScreenPos().y;
  text_line(STRONG, INK, title);
  ImGui::SameLine();
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, top));
  // The cell is never narrower than the button's 74. If a long title leaves only 30, the button
  // runs past the edge instead of being squeezed.
  auto cell = menus::kit::rtl_cell(std::max(ImGui::GetContentRegionAvail().x, 74.0F));
  cell.place(74);
  mod_download_cancel_button(actions);
}

void mods_working_card(const app::seams::ModProgress& progress, float width, UiActions& actions) {
  const menus::kit::Card style =
      mods_card_style(menus::look::PAPER_HOVER, menus::look::PARCHMENT, 1, 6, {10, 10, 10, 10});
  mods_full_card(style, width, [&] {
    // The 20 is the card's two side margins of 10, so it must change with the style above.
    const float inner = width - 20;
    mods_title_and_cancel(progress.title, actions);
    if (!progress.detail.empty()) wrapped_text(BODY, INK, progress.detail);
    mods_space(4);
    // A job that can't tell how far it is has no fraction and gets the spinner instead of a bar.
    if (progress.fraction) {
      const std::string text = job_progress_text(progress);
      // The bar is clamped just as job_progress_text clamps its percentage, so a fraction of 1.02
      // shows as full in both.
      ImGui::ProgressBar(std::clamp(*progress.fraction, 0.0F, 1.0F), ImVec2(inner, 0),
                         text.c_str());
      menus::kit::note_item("job progress");
      menus::kit::note_item(text);
    } else {
      menus::kit::spinner(7, 2, painted(INK));
      menus::kit::note_item("job spinner");
      ImGui::SameLine();
      // Before the first byte there is no amount worth showing, so the line says "Working..."
      // instead of naming a size of zero.
      text_line(BODY, MUTED,
                progress.bytes_done > 0
                    ? fmt::format("{} processed...", menus::format_size(progress.bytes_done))
                    : std::string("Working..."));
    }
  });
}

void mods_choose_file_card(const app::seams::ResolvedMod& mod, float width, UiActions& actions) {
  const menus::kit::Card style =
      mods_card_style(menus::look::PAPER_HOVER, menus::look::RED, 1.2F, 6, {10, 10, 10, 10});
  mods_full_card(style, width, [&] {
    mods_title_and_cancel(fmt::format("Choose a file to install: {}", mod.name), actions);
    // Only the parts that are filled in get joined, so a missing one leaves no stray separator:
    // author "A" and version "1.2" without a category give "by A · v1.2".
    std::vector<std::string> meta;
    if (!mod.author.empty()) meta.push_back("by " + mod.author);
    if (!mod.version.empty()) meta.push_back("v" + mod.version);
    if (!mod.category.empty()) meta.push_back(mod.category);
    if (!meta.empty()) text_line(SMALL, MUTED, fmt::format("{}", fmt::join(meta, " \u00B7 ")));
    // The note quotes the other game's name, so a mod without one gets no note even if it isn't
    // listed for this game.
    if (!mod.for_this_game && !mod.game_name.empty()) {
      wrapped_text(BODY, MODS_WARNING,
                   fmt::format("Note: Listed under '{}' (not Cinderwing: Vigilant). Install only "
                               "if you are sure.",
                               mod.game_name));
    }
    mods_space(6);
    for (std::size_t i = 0; i < mod.files.size(); ++i) {
      // The rows hold the same widgets, so the index is what keeps their ImGui ids apart.
      ImGui::PushID(static_cast<int>(i));
      const float top = ImGui::GetCursorScreenPos().y;
      catalog_file_line(mod.files[i]);
      const float height = ImGui::GetItemRectSize().y;
      ImGui::SameLine();
      const ImVec2 at = ImGui::GetCursorScreenPos();
      ImGui::SetCursorScreenPos(ImVec2(at.x, top + std::max(0.0F, (height - 24) / 2)));
      {
        auto cell = menus::kit::rtl_cell(std::max(ImGui::GetContentRegionAvail().x, 74.0F));
        cell.place(74);
        catalog_file_install_button(i, actions);
      }
      mods_space(3);
      ImGui::PopID();
    }
  });
}

void mods_browser(app::UiState& ui, app::seams::ModManager& manager, bool busy, float width,
                  UiActions& actions) {
  bool open = false;
  {
    ImGui::PushStyleColor(ImGuiCol_Text, INK);
    // ImGui takes the id from the part after "###", so the visible title can be reworded without
    // losing the header's open state.
    open =
        ImGui::CollapsingHeader("Browse GameBanana (Cinderwing: Vigilant)###qel_mods_gb_browser");
    ImGui::PopStyleColor();
    menus::kit::note_item("qel_mods_gb_browser");
  }
  // Asks for the catalogue only in the frame in which the header goes from closed to open, and not
  // if a list is there or on its way. If none arrived, closing and reopening the header asks
  // again.
  if (open && !ui.mod_browser_open && !manager.catalog() && !manager.catalog_loading()) {
    actions.emplace_back(action::LoadCatalogPage{});
  }
  // Stored after the test above, which needs last frame's value, and before the return, so that
  // closing is recorded too.
  ui.mod_browser_open = open;
  if (!open) return;
  mods_space(4);
  catalog_refresh_button(manager.catalog_loading(), actions);
  ImGui::SameLine();
  if (manager.catalog_loading()) {
    menus::kit::spinner(7, 2, painted(INK));
    menus::kit::note_item("catalog spinner");
    ImGui::SameLine();
    text_line(BODY, MUTED, "Loading GameBanana mods...");
  } else if (manager.catalog_error()) {
    wrapped_text(BODY, MODS_ERROR, *manager.catalog_error());
  } else if (manager.catalog()) {
    text_line(BODY, MUTED, fmt::format("{} downloadable mod(s) found", manager.catalog()->size()));
  } else {
    // Ends the line that SameLine kept open after the refresh button; without it the next item
    // would land beside the button.
    ImGui::NewLine();
  }
  // Depends on the list alone, so a catalogue the manager still holds stays on view during a
  // reload or next to an error.
  const auto& catalog = manager.catalog();
  if (!catalog) return;
  mods_space(4);
  if (catalog->empty()) {
    text_line(BODY, MUTED, "No downloadable mods returned.");
    return;
  }
  const menus::kit::Card style =
      mods_card_style(menus::look::PAPER_HOVER, menus::look::PARCHMENT, 0.8F, 5, {8, 8, 6, 6});
  for (std::size_t i = 0; i < catalog->size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    mods_full_card(style, width, [&] { catalog_mod_row((*catalog)[i], busy, actions); });
    mods_space(4);
    ImGui::PopID();
  }
}

void mods_chip(std::string_view text, ImU32 colour, ImU32 fill) {
  menus::kit::Card style;
  style.fill = painted(fill);
  style.radius = 4;
  // The side margins of 6 + 6 are the 12 that mods_texture_row adds to the text width when it
  // reserves room for a chip.
  style.margins = {6, 6, 1, 1};
  (void)menus::kit::card(style, [&] { text_line(STRONG, colour, text); });
}

void mods_texture_row(settings::Settings& s, const app::UiState& ui, float width) {
  auto row = menus::kit::wrap_row(width);
  const char* label = "Enable texture packs (live hot-reload)";
  // The row has to know the width before the item is drawn in order to wrap in time. A check box
  // is a square of the frame height, the inner spacing and its label: 20 + 4 + 250 = 274.
  row.place(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x +
            menus::kit::text_size(BODY, label).x);
  {
    // The block ends the disabled scope before the chips are drawn, so they aren't greyed with the
    // check box.
    const auto scope = menus::kit::disabled_scope(!s.hardware_rasterizer);
    ImGui::PushStyleColor(ImGuiCol_Text, INK);
    ImGui::Checkbox(label, &s.texture_packs);
    ImGui::PopStyleColor();
    menus::kit::note_item(label);
  }
  if (s.texture_packs && ui.texture_count > 0) {
    const std::string text = fmt::format("{} textures active", ui.texture_count);
    row.place(menus::kit::text_size(STRONG, text).x + 12);
    mods_chip(text, MODS_CHIP_TEXTURES_TEXT, MODS_CHIP_TEXTURES_FILL);
  }
  const core::mods::LayerStats& layers = ui.mod_layers;
  // Removed files count as active changes too: 3 replaced, 1 added and 2 removed show as 6.
  const std::uint64_t romfs = layers.replaced + layers.added + layers.patched + layers.removed;
  if (romfs > 0) {
    const std::string text = fmt::format("RomFS: {} active", romfs);
    row.place(menus::kit::text_size(STRONG, text).x + 12);
    mods_chip(text, MODS_CHIP_ROMFS_TEXT, MODS_CHIP_ROMFS_FILL);
  }
}

void mods_installed_list(const PageInputs& in, app::seams::ModManager& manager, float width) {
  // A copy: the actions of this frame may change the list only after it.
  const std::vector<app::seams::ModEntry> mods = in.ui.installed_mods;
  if (mods.empty()) {
    wrapped_text(BODY, MUTED,
                 "No managed mods installed yet. Import a .zip or folder above, paste a "
                 "GameBanana link, or browse GameBanana mods.");
    return;
  }
  wrapped_text(BODY, MUTED,
               "Top entry has highest priority when two mods replace the same file or texture.");
  mods_space(4);
  for (std::size_t i = 0; i < mods.size(); ++i) {
    const app::seams::ModEntry& mod = mods[i];
    ImGui::PushID(static_cast<int>(i));
    const menus::kit::Card style =
        mods_card_style(mod.enabled ? menus::look::CREAM : menus::look::PAPER_HOVER,
                        menus::look::PARCHMENT, 1, 6, {10, 10, 7, 7});
    mods_full_card(style, width, [&] {
      // The check box flips this local copy. The entry itself stays as it is, and the request
      // carries the mod's id and not its position in the list.
      bool enabled = mod.enabled;
      const float top = ImGui::GetCursorScreenPos().y;
      if (ImGui::Checkbox("##enabled", &enabled)) {
        in.actions.emplace_back(action::SetModEnabled{mod.id, enabled});
      }
      menus::kit::note_item("mod enabled");
      ImGui::SameLine();
      // The buttons take 4 of 22 or 66 + 46, with the spacing: at most 140 of the row.
      const float buttons = 140;
      // With 560 left the text gets 420. With 200 left it would get 60, so the minimum of 80
      // applies and the buttons have less than their 140.
      const float text_width = std::max(ImGui::GetContentRegionAvail().x - buttons, 80.0F);
      // The group turns the text lines into one item, so that the rectangle read after it spans
      // them all.
      ImGui::BeginGroup();
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + text_width);
      installed_mod_text(mod);
      ImGui::PopTextWrapPos();
      ImGui::EndGroup();
      // Measured from the row's top to the bottom of the text, to centre buttons 22 high: a text
      // 50 high moves them down by 14.
      const float height = ImGui::GetItemRectMax().y - top;
      ImGui::SameLine();
      const ImVec2 at = ImGui::GetCursorScreenPos();
      ImGui::SetCursorScreenPos(ImVec2(at.x, top + std::max(0.0F, (height - 22) / 2)));
      installed_mod_actions(mod, i, mods.size(), std::max(ImGui::GetContentRegionAvail().x, 0.0F),
                            manager.pending_removal(), in.actions);
    });
    mods_space(5);
    ImGui::PopID();
  }
}

}  // namespace

// A missing fraction counts as 0. The percentage comes from the fraction and not from the two
// sizes, so they need not agree, and rounding makes 0.996 read "100%". Without an expected size
// only the percentage is returned.
std::string job_progress_text(const app::seams::ModProgress& progress) {
  const float f = std::clamp(progress.fraction.value_or(0.0F), 0.0F, 1.0F);
  const double percent = 100.0 * static_cast<double>(f);
  if (progress.expected_bytes) {
    return fmt::format("{} / {} ({:.0f}%)", menus::format_size(progress.bytes_done),
                       menus::format_size(*progress.expected_bytes), percent);
  }
  return fmt::format("{:.0f}%", percent);
}

// Returns an empty string if neither flag is set, which mods_category takes as the sign to leave
// out the card.
std::string loose_kinds(const app::seams::ModContentFlags& content) {
  std::vector<std::string_view> kinds;
  if (content.texture_packs) kinds.emplace_back("textures/");
  if (content.exheader) kinds.emplace_back("romfs/ or exefs/");
  return fmt::format("{}", fmt::join(kinds, " & "));
}

// Most requests are queued in in.actions and not carried out while drawing. Two things change at
// once: the texture pack setting and the browser's open flag.
void mods_category(const PageInputs& in) {
  app::UiState& ui = in.ui;
  // Without a manager (tests of the page alone) the page draws as for an idle one.
  app::seams::NoModManager none;
  // May refer to the local `none`, so nothing that outlives this call may keep the reference.
  app::seams::ModManager& manager = ui.mods ? *ui.mods : none;
  // Only a running job counts as busy; one that waits for the user to choose a file does not.
  const bool busy = manager.job().is<ModJob::Working>();
  // The page's width, also while the category slides in.
  const float width = page_geometry(in.row_width, in.offset).width;
  const ModsRightEdge edge(ImGui::GetCursorScreenPos().x + width);
  // The job's and the catalogue's progress keeps moving without input.
  if ((busy || manager.catalog_loading()) && in.request_redraw) in.request_redraw();

  menus::look::section_header("IMPORT MODS & TEXTURE PACKS");
  // An open dialog counts like a running job here, while the link field below is told only about
  // the job.
  mod_import_buttons(busy || ui.dialog_open, in.actions);
  ImGui::SameLine();
  const auto folder = flat_button("Open Mods Folder", 138, 28, false);
  if (folder.hovered)
    menus::look::hover_text("Open the game's mods folder in your system file manager.");
  if (folder.clicked) in.actions.emplace_back(action::OpenModsFolder{});
  mods_space(4);
  wrapped_text(BODY, MUTED,
               "Tip: Drag & drop a .zip archive or mod folder straight onto the window to import "
               "it.");
  mods_space(8);
  mod_link_field(manager.link_input(), busy, mod_manager::ModSites{}.mod_site_host(), in.actions);

  // The job is in one state at a time, so at most one of the two cards shows. The gap belongs to
  // the branches, so an idle manager leaves no hole.
  if (const auto* working = manager.job().get<ModJob::Working>()) {
    mods_space(8);
    mods_working_card(working->progress, width, in.actions);
  } else if (const auto* choice = manager.job().get<ModJob::ChooseFile>()) {
    mods_space(8);
    mods_choose_file_card(choice->mod, width, in.actions);
  }
  mods_space(8);
  mods_browser(ui, manager, busy, width, in.actions);
  if (ui.mods_status && !ui.mods_status->text.empty()) {
    mods_space(6);
    wrapped_text(BODY, ui.mods_status->is_error ? MODS_ERROR : MODS_SUCCESS, ui.mods_status->text);
  }

  mods_space(12);
  menus::look::section_header("INSTALLED MODS & PACKS");
  mods_texture_row(in.settings, ui, width);
  if (ui.mods_need_reset) {
    mods_space(6);
    mods_full_card(
        mods_card_style(MODS_RESET_FILL, MODS_RESET_STROKE, 1, 6, {10, 10, 7, 7}), width, [&] {
          auto row = menus::kit::wrap_row(width - 20);
          const char* text = "RomFS or code mods changed \u2014 reset the game to apply.";
          row.place(menus::kit::text_size(BODY, text).x);
          text_line(BODY, MODS_RESET_TEXT, text);
          // Reserves the button's own 150, so it wraps below the text when the row is too narrow.
          // The two numbers must stay equal.
          row.place(150);
          if (flat_button("Apply & Reset Game", 150, 24, true).clicked) {
            in.actions.emplace_back(action::ResetGame{});
          }
        });
  }
  const std::string loose = loose_kinds(ui.mod_content);
  if (!loose.empty()) {
    mods_space(6);
    mods_full_card(
        mods_card_style(menus::look::PAPER_HOVER, menus::look::PARCHMENT, 1, 6, {10, 10, 7, 7}),
        width, [&] {
          auto row = menus::kit::wrap_row(width - 20);
          const std::string text =
              fmt::format("Loose files detected in {} (still active at lowest priority).", loose);
          row.place(menus::kit::text_size(BODY, text).x);
          text_line(BODY, INK, text);
          row.place(154);
          move_to_library_button(busy, in.actions);
        });
  }
  mods_space(8);
  mods_installed_list(in, manager, width);
}

}  // namespace velmor::qel_options::mods
