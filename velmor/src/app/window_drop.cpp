// A file dropped on the window: the dump to set up while the setup screen shows, else a mod of
// the running title.
#include "velmor/src/app/window_drop.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <system_error>

#include "qel-common/src/release.hpp"
#include "velmor-base/src/text.hpp"
#include "velmor/src/app/app.hpp"

namespace velmor::app {
namespace {

constexpr std::array<std::string_view, 8> MOD_ENDINGS = {".zip",    ".7z",  ".tar.gz", ".tgz",
                                                         ".tar.xz", ".rar", ".ips",    ".bps"};

}  // namespace

bool is_mod_path(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) return true;
  std::string name = path.filename().string();
  std::ranges::transform(name, name.begin(), base::ascii_lower);
  return std::ranges::any_of(MOD_ENDINGS,
                             [&](std::string_view ending) { return name.ends_with(ending); });
}

void App::handle_dropped_file(const std::filesystem::path& path) {
  if (port_mode && (setup.is<SetupState::Idle>() || setup.is<SetupState::Problem>())) {
    prepare_title(path, false, true);
    return;
  }
  if (!session || !data_dir || !is_mod_path(path)) return;
  refresh_mods();
  ui.options_open = true;
  ui.menu_page = 4;  // the mods page
  ui.mods_status.reset();
  if (ui.mods)
    ui.mods->start_import(*data_dir, session->title_id().value_or(qel::PORT_TITLE_ID), path);
}

}  // namespace velmor::app
