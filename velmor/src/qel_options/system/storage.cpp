// The STORAGE section: its grid, at most one card under it (the migration's progress, the switch
// panel or the leftover clean-up) and the status line.
#include "velmor/src/qel_options/system/storage.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <string>

#include "velmor/src/app/app.hpp"
#include "velmor/src/menus/kit/card.hpp"
#include "velmor/src/menus/kit/kit_context.hpp"
#include "velmor/src/menus/kit/layout.hpp"
#include "velmor/src/menus/look/flat_button.hpp"
#include "velmor/src/menus/look/palette.hpp"
#include "velmor/src/qel_options/page_geometry.hpp"
#include "velmor/src/qel_options/row_controls.hpp"
#include "velmor/src/qel_options/system/page_text.hpp"
#include "velmor/src/qel_options/system/system_view.hpp"
#include "velmor/src/storage/format_size.hpp"

namespace velmor::qel_options {
namespace {

using storage::StorageMode;
namespace look = menus::look;
namespace kit = menus::kit;

constexpr ImU32 PORTABLE_TEXT = IM_COL32(0x18, 0x56, 0x2E, 0xFF);
constexpr ImU32 PORTABLE_FILL = IM_COL32(0xE4, 0xF3, 0xE8, 0xFF);
constexpr ImU32 PORTABLE_STROKE = SUCCESS_COLOUR;
constexpr kit::TextStyle STORAGE_BADGE_STYLE{menus::TextFace::bold, 12.0F};
constexpr kit::TextStyle STORAGE_FOLDER_STYLE{menus::TextFace::regular, 12.0F};
constexpr kit::TextStyle STORAGE_NOTE_STYLE{menus::TextFace::oblique, 11.0F};
constexpr kit::TextStyle STORAGE_TITLE_STYLE{menus::TextFace::bold, 13.5F};
constexpr kit::TextStyle STORAGE_DETAIL_STYLE{menus::TextFace::regular, 11.5F};

void storage_space(float height) {
  ImGui::Dummy(ImVec2(0, height));
}

kit::Card storage_card(float stroke, kit::Margins margins) {
  return {.fill = look::PAPER_HOVER,
          .stroke = look::PARCHMENT,
          .stroke_width = stroke,
          .radius = 6,
          .margins = margins,
          .shadow = std::nullopt};
}

struct StorageFrame {
  app::StorageOptions& options;
  bool busy;
  bool can_switch;
};

std::string data_hover(const app::StorageOptions& o) {
  if (!o.data_dir) return "Active storage location for game data, saves, cache, and settings.";
  if (!o.settings_path) return fmt::format("Data folder: {}", path_text(*o.data_dir));
  return fmt::format("Data folder: {}\nSettings file: {}", path_text(*o.data_dir),
                     path_text(*o.settings_path));
}

void storage_mode_badge(StorageMode mode) {
  const bool portable = mode == StorageMode::Portable;
  const kit::Card badge{.fill = portable ? PORTABLE_FILL : look::PAPER_HOVER,
                        .stroke = portable ? PORTABLE_STROKE : look::PARCHMENT,
                        .stroke_width = portable ? 1.1F : 1.0F,
                        .radius = 5,
                        .margins = {9, 9, 4, 4},
                        .shadow = std::nullopt};
  (void)kit::card(badge, [&] {
    page_text(storage::label(mode), portable ? PORTABLE_TEXT : look::INK, STORAGE_BADGE_STYLE);
  });
}

void switch_mode_button(const StorageFrame& f, app::UiState& ui, app::seams::UiActions& actions) {
  const bool standard = f.options.mode == StorageMode::Standard;
  const bool clicked =
      standard ? look::flat_button("Switch to Portable / Local Mode...", 228, 26, false).clicked
               : look::flat_button("Switch to Standard Mode...", 192, 26, false).clicked;
  if (!clicked) return;
  f.options.switch_open = !f.options.switch_open;
  if (!f.options.switch_open) return;
  f.options.copy_data = true;
  f.options.clean_up_old = false;
  f.options.confirm_leftover = false;
  ui.storage_status.reset();
  actions.emplace_back(app::action::MeasureStorage{});
}

void data_folder_cell(const StorageFrame& f, app::UiState& ui, app::seams::UiActions& actions) {
  const app::StorageOptions& o = f.options;
  page_text(o.data_dir ? path_text(*o.data_dir) : std::string("Not configured"), look::INK,
            STORAGE_FOLDER_STYLE, true);
  item_hover(data_hover(o));
  storage_space(6);
  auto row = kit::wrap_row(ImGui::GetContentRegionAvail().x);
  row.place(106);
  if (look::flat_button("Open Folder", 106, 26, false).clicked) {
    actions.emplace_back(app::action::OpenDataFolder{});
  }
  if (f.can_switch) {
    row.place(o.mode == StorageMode::Standard ? 228 : 192);
    const auto scope = kit::disabled_scope(f.busy);
    switch_mode_button(f, ui, actions);
  } else if (o.forced) {
    const char* note = o.mode == StorageMode::Custom ? "Set via --data for this launch."
                                                     : "Forced via --portable for this launch.";
    row.place(kit::text_size(STORAGE_NOTE_STYLE, note).x);
    ImGui::AlignTextToFramePadding();
    page_text(note, look::MUTED, STORAGE_NOTE_STYLE);
  }
}

void migration_card(const storage::MigrationStatus& m, const SystemView& view) {
  (void)kit::card(storage_card(1.0F, {12, 12, 9, 9}), [&] {
    page_text(m.text, look::INK, kit::STRONG, true);
    storage_space(4);
    const float fraction = m.total > 0 ? std::min(static_cast<float>(static_cast<double>(m.done) /
                                                                     static_cast<double>(m.total)),
                                                  1.0F)
                                       : 0.0F;
    const std::string overlay =
        m.total > 0 ? fmt::format("{:.0f}%", static_cast<double>(fraction) * 100) : std::string();
    ImGui::ProgressBar(fraction, ImVec2(ImGui::GetContentRegionAvail().x, 0), overlay.c_str());
    kit::note_item("migration bar");
    kit::note_item(overlay.empty() ? "migration bar empty" : overlay);
  });
  if (view.request_redraw) view.request_redraw();
}

void switch_panel(const StorageFrame& f, const app::UiState& ui, app::seams::UiActions& actions) {
  app::StorageOptions& o = f.options;
  const bool standard = o.mode == StorageMode::Standard;
  (void)kit::card(storage_card(1.2F, {12, 12, 10, 10}), [&] {
    page_text(standard ? "Switch to Portable / Local Mode" : "Switch to Standard Mode", look::INK,
              STORAGE_TITLE_STYLE);
    storage_space(3);
    if (const storage::OptionalPath destination = o.switch_destination()) {
      page_text(fmt::format("Destination: {}", path_text(*destination)), look::MUTED,
                STORAGE_DETAIL_STYLE, true);
    }
    storage_space(6);
    ImGui::Checkbox("Copy existing saves, ROM, settings & cache to new folder", &o.copy_data);
    kit::note_item("Copy existing saves, ROM, settings & cache to new folder");
    const char* clean_text = standard ? "Clean up old AppData / System folder after moving"
                                      : "Clean up old Portable / Local folder after moving";
    {
      // Without a copy there is nothing in the new folder: the old one is never removed.
      const auto scope = kit::disabled_scope(!o.copy_data);
      bool shown = o.copy_data && o.clean_up_old;
      if (ImGui::Checkbox(clean_text, &shown)) o.clean_up_old = shown;
      kit::note_item(clean_text);
    }
    const bool clean = o.copy_data && o.clean_up_old;
    const std::string path = o.data_dir ? path_text(*o.data_dir) : std::string("Unknown");
    std::string size = "empty";
    if (ui.size_scan_running) {
      size = "calculating size...";
    } else if (ui.size_scan_result && ui.size_scan_result->found) {
      size = "~" + storage::format_size(ui.size_scan_result->bytes);
    }
    ImGui::PushID("storage_old_folder_detail");
    const float indent = ImGui::GetStyle().IndentSpacing;
    ImGui::Indent(indent);
    const ImVec2 top = ImGui::GetCursorScreenPos();
    ImGui::BeginGroup();
    page_text(fmt::format("Old folder: {} ({})", path, size), look::MUTED, STORAGE_DETAIL_STYLE,
              true);
    if (clean) {
      page_text(
          "Files are copied and verified first. Old folder is only removed after the move "
          "succeeds.",
          look::MUTED, STORAGE_DETAIL_STYLE, true);
    } else if (!standard) {
      page_text(
          "Old portable/ folder will be preserved as portable_backup/ so Standard mode stays "
          "active.",
          look::MUTED, STORAGE_DETAIL_STYLE, true);
    }
    ImGui::EndGroup();
    const float guide = top.x - indent / 2;
    ImGui::GetWindowDrawList()->AddLine(ImVec2(guide, top.y),
                                        ImVec2(guide, ImGui::GetItemRectMax().y),
                                        look::painted(look::PARCHMENT), 1.0F);
    ImGui::Unindent(indent);
    ImGui::PopID();
    storage_space(8);
    const char* go = o.copy_data ? "Switch & Move" : "Switch Mode";
    if (look::flat_button(go, 132, 28, true).clicked) {
      actions.emplace_back(
          app::action::SwitchStorage{.copy_files = o.copy_data, .remove_old = clean});
    }
    ImGui::SameLine(0, 6);
    if (look::flat_button("Cancel", 84, 28, false).clicked) o.switch_open = false;
  });
}

void leftover_card(app::StorageOptions& o, app::UiState& ui, std::uint64_t bytes,
                   const SystemView& view, app::seams::UiActions& actions) {
  const std::string size = storage::format_size(bytes);
  const std::string path = o.appdata_dir ? path_text(*o.appdata_dir) : std::string();
  (void)kit::card(storage_card(1.0F, {10, 10, 8, 8}), [&] {
    if (ui.cleanup_running) {
      page_text("Cleaning up leftover AppData / System folder...", look::MUTED);
      if (view.request_redraw) view.request_redraw();
      return;
    }
    if (o.confirm_leftover) {
      page_text(fmt::format("Delete leftover AppData / System folder (~{})?", size), ERROR_COLOUR,
                kit::BODY, true);
      page_text(path, look::MUTED, kit::BODY, true);
      storage_space(6);
      if (look::flat_button("Confirm Delete", 128, 26, true).clicked) {
        o.confirm_leftover = false;
        actions.emplace_back(app::action::CleanLeftovers{});
      }
      ImGui::SameLine();
      if (look::flat_button("Cancel", 80, 26, false).clicked) o.confirm_leftover = false;
      return;
    }
    if (look::flat_button(fmt::format("Clean up leftover AppData folder (~{})", size), 276, 26,
                          false)
            .clicked) {
      o.confirm_leftover = true;
      ui.storage_status.reset();
    }
    item_hover(path);
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    page_text(path, look::MUTED);
  });
}

}  // namespace

void storage_section(app::UiState& ui, const PageGeometry& geometry, const SystemView& view,
                     app::seams::UiActions& actions) {
  app::StorageOptions& o = ui.storage;
  const StorageFrame f{.options = o,
                       .busy = ui.migration_running || ui.cleanup_running,
                       .can_switch = !o.forced && o.mode != StorageMode::Custom};
  system_header("STORAGE");
  settings_grid("qel_sys_storage", geometry, [&] {
    setting_row("Storage mode",
                "Portable / Local mode keeps all game data, saves, cache, and settings.toml in a "
                "portable/ folder next to the app.",
                [&] { storage_mode_badge(o.mode); });
    const std::string hover = data_hover(o);
    setting_row("Data folder", hover.c_str(), [&] { data_folder_cell(f, ui, actions); });
  });
  const bool leftover = o.mode == StorageMode::Portable && ui.leftover_offer &&
                        ui.leftover_result && ui.leftover_result->found;
  if (ui.migration_running && ui.migration_progress) {
    storage_space(8);
    migration_card(*ui.migration_progress, view);
  } else if (o.switch_open && f.can_switch) {
    storage_space(8);
    switch_panel(f, ui, actions);
  } else if (leftover) {
    storage_space(8);
    leftover_card(o, ui, ui.leftover_result->bytes, view, actions);
  }
  if (ui.storage_status) {
    storage_space(6);
    page_text(ui.storage_status->text, ui.storage_status->is_error ? ERROR_COLOUR : SUCCESS_COLOUR,
              kit::BODY, true);
  }
}

}  // namespace velmor::qel_options
