// The 3DS SAVE DATA rows: the two imports, the backup export and the live save folder.
#pragma once

#include "velmor/src/app/seams/menu_windows.hpp"

namespace velmor::qel_options {

// Greyed while a system picker is pending, then `save_import_buttons`.
void save_import_row(bool picker_pending, app::seams::UiActions& actions);
// "Import .SAV Files..." and "Import Folder...".
void save_import_buttons(app::seams::UiActions& actions);
// "Export Backup..." in a group of its own greyed while a picker is pending, then "Open Save
// Folder", never greyed.
void save_backup_buttons(bool picker_pending, app::seams::UiActions& actions);

}  // namespace velmor::qel_options
