// What a run of the program under test keeps in its own folder: the validation layer's settings,
// with its log there too, and the variables that point the run at that folder and its caches.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velmor::main::testing {

// Writes `dir`/vk_layer_settings.txt (errors logged to `dir`/validation.log) and answers the
// variables of a run kept in `dir`: colour off, shaders compiled at the first draw (none waits
// past the fence bound), the cache and the layer's settings there.
// Lavapipe takes thousands of page-aligned blocks of 192 bytes a frame, each of which holds a
// whole page and more in AddressSanitizer's quarantine while counting as 192 bytes there: a
// quarantine of 16 MiB (of 256) keeps a sanitized run near 1 GB instead of 8 GB after 300
// frames, and still catches a use soon after a free; the test's own options come first.
inline std::vector<std::string> program_run_env(const std::filesystem::path& dir) {
  std::ofstream(dir / "vk_layer_settings.txt")
      << "khronos_validation.log_filename = " << (dir / "validation.log").string() << "\n"
      << "khronos_validation.report_flags = error\n"
      << "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n";
  const char* options = std::getenv("ASAN_OPTIONS");
  std::string asan = options != nullptr ? options : "";
  asan += std::string(asan.empty() ? "" : ":") + "quarantine_size_mb=16";
  return {"VELMOR_LOG_STYLE=never", "VELMOR_WAIT_FOR_SHADERS=1",
          "XDG_CACHE_HOME=" + (dir / "cache").string(),
          "VK_LAYER_SETTINGS_PATH=" + (dir / "vk_layer_settings.txt").string(),
          "ASAN_OPTIONS=" + asan};
}

}  // namespace velmor::main::testing
