// Stored programs turned into modules and translation entries.
#include "velmor-vulkan/src/renderer/program_read_back.hpp"

#include <string>

#include "velmor-vulkan/src/renderer/hardware_log.hpp"
#include "velmor-vulkan/src/renderer/program_folder.hpp"
#include "velmor-vulkan/src/renderer/program_modules.hpp"
#include "velmor-vulkan/src/renderer/translated_programs.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Feeds stored programs into the module and translation maps, passing each GLSL text through a
// filter first. The filter searches for two marker strings: a text without run_geometry passes,
// and one with it passes only if gpu_geometry is set and the slot_position array is absent. The
// start time is taken before the scan and travels in the result to log_read_back, so the logged
// time also covers what the caller does in between.
bool read_back_skips(const std::string& glsl, bool gpu_geometry) {
  if (glsl.find("void run_geometry()") == std::string::npos) return false;
  return !gpu_geometry || glsl.find("vec4 slot_position[3];") != std::string::npos;
}

}  // namespace

ProgramReadBack read_back_programs(const std::filesystem::path& folder, bool gpu_geometry,
                                   ProgramModules& modules, TranslatedPrograms& programs) {
  ProgramReadBack read_back{.began = std::chrono::steady_clock::now()};
  const std::vector<StoredProgram> stored = scan_programs(folder);
  // Counted before skipping, so it can exceed the number of programs that end up translated.
  read_back.listed = stored.size();
  for (const StoredProgram& program : stored) {
    if (read_back_skips(program.glsl, gpu_geometry)) continue;
    const auto module = modules.module_for(program.glsl, program.words);
    if (!module) continue;
    // Keys with equal texts arrive with the same module; the module keeps the first key, while
    // each key enters as translated.
    modules.note_program(*module, program.key);
    programs.set_translated(program.key, *module);
  }
  return read_back;
}

void log_read_back(const ProgramReadBack& read_back, std::size_t pipelines) {
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - read_back.began)
          .count();
  pipelines_log().info(
      "read back {} translated programs and {} pipelines made with them in {:.0f} ms",
      read_back.listed, pipelines, ms);
}

}  // namespace velmor::vulkan::renderer
