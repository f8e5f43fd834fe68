// The 3DS SAVE DATA rows' buttons.
#include "velmor/src/qel_options/system/saves_rows.hpp"

#include <imgui.h>

#include "velmor/src/menus/kit/layout.hpp"
#include "velmor/src/menus/look/flat_button.hpp"

namespace velmor::qel_options {

// Draws the save import, export and folder buttons, where a click only appends an action to the
// caller's list. Before each button the wrapping row is told its width, so the number given to
// `place` must match the button's own. Greying comes from a scope object that lasts until its
// enclosing block ends.
void save_import_row(bool picker_pending, app::seams::UiActions& actions) {
  const auto scope = menus::kit::disabled_scope(picker_pending);
  ImGui::BeginGroup();
  save_import_buttons(actions);
  ImGui::EndGroup();
}

// Does no greying itself; a caller that needs it holds a disabled scope around the call, as
// `save_import_row` does.
void save_import_buttons(app::seams::UiActions& actions) {
  auto row = menus::kit::wrap_row(ImGui::GetContentRegionAvail().x);
  row.place(148);
  if (menus::look::flat_button("Import .SAV Files...", 148, 28, true).clicked) {
    actions.emplace_back(app::action::ChooseSaveFiles{});
  }
  row.place(126);
  if (menus::look::flat_button("Import Folder...", 126, 28, false).clicked) {
    actions.emplace_back(app::action::ChooseSaveFolder{});
  }
}

void save_backup_buttons(bool picker_pending, app::seams::UiActions& actions) {
  auto row = menus::kit::wrap_row(ImGui::GetContentRegionAvail().x);
  row.place(134);
  ImGui::BeginGroup();
  {
    // The inner braces end this scope before "Open Save Folder" is drawn, so that button stays
    // usable while a picker is pending.
    const auto scope = menus::kit::disabled_scope(picker_pending);
    if (menus::look::flat_button("Export Backup...", 134, 28, false).clicked) {
      actions.emplace_back(app::action::ChooseExportFolder{});
    }
  }
  ImGui::EndGroup();
  row.place(134);
  if (menus::look::flat_button("Open Save Folder", 134, 28, false).clicked) {
    actions.emplace_back(app::action::OpenSaveFolder{});
  }
}

}  // namespace velmor::qel_options
