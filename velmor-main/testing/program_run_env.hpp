// What a run of the program under test keeps in its own folder: the validation layer's settings,
// with its log there too, and the variables that point the run at that folder and its caches.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velmor::main::testing {

// Writes `dir`/vk_layer_settings.txt (errors logged to `dir`/validation.log) and answers the
// variables of a run kept in `dir`: colour off, shaders compiled at the first draw (none waits
// past the fence bound), the cache and the layer's settings there.
inline std::vector<std::string> program_run_env(const std::filesystem::path& dir) {
  std::ofstream(dir / "vk_layer_settings.txt")
      << "khronos_validation.log_filename = " << (dir / "validation.log").string() << "\n"
      << "khronos_validation.report_flags = error\n"
      << "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n";
  return {"VELMOR_LOG_STYLE=never", "VELMOR_WAIT_FOR_SHADERS=1",
          "XDG_CACHE_HOME=" + (dir / "cache").string(),
          "VK_LAYER_SETTINGS_PATH=" + (dir / "vk_layer_settings.txt").string()};
}

}  // namespace velmor::main::testing
