// A file dropped on the window: the dump to set up while the setup screen shows, else a mod of
// the running title.
#include "qel-common/src/release.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/mod_manager/mod_link.hpp"

namespace velmor::app {

void App::handle_dropped_file(const std::filesystem::path& path) {
  if (port_mode && (setup.is<SetupState::Idle>() || setup.is<SetupState::Problem>())) {
    prepare_title(path, false, true);
    return;
  }
  if (!session || !data_dir || !mod_manager::is_mod_package_path(path)) return;
  refresh_mods();
  ui.options_open = true;
  ui.menu_page = 4;  // the mods page
  ui.mods_status.reset();
  if (ui.mods)
    ui.mods->start_import(*data_dir, session->title_id().value_or(qel::PORT_TITLE_ID), path);
}

}  // namespace velmor::app
