// The System category's sections in order, the spacing between them and its notes.
#include "velmor/src/qel_options/system/system_category.hpp"

#include <imgui.h>

#include "velmor/src/app/app.hpp"
#include "velmor/src/menus/kit/kit_context.hpp"
#include "velmor/src/menus/look/flat_button.hpp"
#include "velmor/src/menus/look/palette.hpp"
#include "velmor/src/qel_options/page_geometry.hpp"
#include "velmor/src/qel_options/row_controls.hpp"
#include "velmor/src/qel_options/system/emulation_rows.hpp"
#include "velmor/src/qel_options/system/game_data_rows.hpp"
#include "velmor/src/qel_options/system/page_text.hpp"
#include "velmor/src/qel_options/system/saves_rows.hpp"
#include "velmor/src/qel_options/system/storage.hpp"
#include "velmor/src/qel_options/system/system_view.hpp"
#include "velmor/src/qel_options/system/updates.hpp"
#include "velmor/src/settings/settings.hpp"

namespace velmor::qel_options {
namespace {

// Draws one category of the settings page from top to bottom: system_category calls a function per
// section and puts fixed gaps between them. A section draws its heading, then opens a grid whose
// lambda issues the rows, and a row's own lambda draws its control. Settings are edited in place
// through the reference handed down, while file pickers and similar work are asked for through the
// actions list. Nothing is kept here between frames, so what shows depends on port_mode, the
// pending dialog and the settings as they stand at that moment.
void system_space(float height) {
  ImGui::Dummy(ImVec2(0, height));
}

// The games folder row is there in both modes; port_mode changes the heading and adds the ROM row
// above it. The lambdas capture locals by reference, so they must not be kept past this call.
void game_data_section(settings::Settings& s, bool port_mode, const PageGeometry& geometry,
                       app::seams::UiActions& actions) {
  system_header(port_mode ? "GAME DATA" : "GAMES");
  settings_grid("qel_sys_rom", geometry, [&] {
    if (port_mode) {
      setting_row("Imported ROM",
                  "Your decrypted USA Cinderwing: Vigilant ROM copied into app data.",
                  [&] { imported_rom_cell(s.rom_path, actions); });
    }
    setting_row("Games folder", "Folder scanned for titles.",
                [&] { games_folder_cell(s.games, actions); });
  });
}

void saves_section(const app::UiState& ui, const PageGeometry& geometry,
                   app::seams::UiActions& actions) {
  system_header("3DS SAVE DATA");
  settings_grid("qel_sys_saves", geometry, [&] {
    setting_row("Import 3DS save",
                "Import decrypted 00.SAV\u201303.SAV files or a Checkpoint / JKSM / Viviz / Switch "
                "save folder. Replaces active save after backing it up to save_backups/.",
                [&] { save_import_row(ui.dialog_open, actions); });
    setting_row("Backup & folder",
                "Export a 3DS/Switch-compatible backup or open the live save folder.",
                [&] { save_backup_buttons(ui.dialog_open, actions); });
  });
  // One line at most follows the grid. A pending dialog hides the last result, which shows again
  // once dialog_open clears if saves_status still holds it; with neither, the gap is left out as
  // well.
  if (ui.dialog_open) {
    system_space(4);
    page_text("Waiting for system file picker...", menus::look::MUTED, menus::kit::BODY, true);
  } else if (ui.saves_status) {
    system_space(4);
    page_text(ui.saves_status->text, ui.saves_status->is_error ? ERROR_COLOUR : SUCCESS_COLOUR,
              menus::kit::BODY, true);
  }
}

void emulation_section(settings::Settings& s, const PageGeometry& geometry,
                       app::seams::UiActions& actions) {
  const float c = geometry.control;
  system_header("EMULATION");
  settings_grid("qel_sys_emu", geometry, [&] {
    // The controls' return values are dropped throughout this grid: the edits land in s itself,
    // and the camera row's condition reads it from there.
    setting_row("Player nickname",
                "Console & default Mii nickname (up to 10 characters). Applies on next launch or "
                "Reset.",
                [&] { (void)nickname_field(s.nickname, c); });
    setting_row("System language",
                "Console language used for in-game text and voices. Applies on next launch or "
                "Reset.",
                [&] {
                  (void)combo_box("qel_lang", c, entry_text(s.language),
                                  [&] { return language_options(s.language); });
                });
    setting_row("Camera source", "What the virtual camera sees (useful for AR Idol Cards).", [&] {
      (void)combo_box("qel_cam", c, entry_text(s.camera), [&] { return camera_options(s.camera); });
    });
    // After the combo box: a choice shows or hides the row in the frame it is made.
    if (s.camera == settings::CameraSource::Picture) {
      // Leaving Picture hides this row but doesn't touch s.camera_picture, so the path is still
      // there when Picture is chosen again.
      setting_row("Camera picture", "Static image fed to the virtual camera.",
                  [&] { camera_picture_cell(s.camera_picture, actions); });
    }
    setting_row("CPU execution",
                "Native AOT recompiled code runs at full speed; interpreter is for debugging only.",
                [&] { (void)cpu_mode_radios(s.rurodiriro); });
  });
  system_space(6);
  page_text("Language and CPU mode changes apply on next launch or Reset.", menus::look::MUTED,
            menus::kit::BODY, true);
}

}  // namespace

void system_category(app::UiState& ui, settings::Settings& settings, const SystemView& view,
                     const PageGeometry& geometry, app::seams::UiActions& actions) {
  game_data_section(settings, view.port_mode, geometry, actions);
  system_space(12);
  storage_section(ui, geometry, view, actions);
  // Each of the two port sections brings its gap along inside the branch. Without them storage and
  // emulation stay 12 apart; with the gaps outside they would be 36 apart.
  if (view.port_mode) {
    system_space(12);
    saves_section(ui, geometry, actions);
    system_space(12);
    updates_section(ui, settings, view, geometry, actions);
  }
  system_space(12);
  emulation_section(settings, geometry, actions);
}

}  // namespace velmor::qel_options
