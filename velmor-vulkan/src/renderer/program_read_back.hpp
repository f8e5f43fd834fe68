// The translated programs a title kept, made into modules at the renderer's start before the
// title draws, so that the pipelines recorded with them can be made at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>

namespace velmor::vulkan::renderer {

class ProgramModules;
class TranslatedPrograms;

struct ProgramReadBack {
  std::chrono::steady_clock::time_point began;
  std::size_t listed = 0;  // program files read
};

// Each stored program in listing order gets the module of its text (made when new) and its
// key enters as translated; one whose module cannot be made is skipped. A geometry pair is
// skipped without `gpu_geometry`, and so is one drawn from a fixed triangle of slots.
[[nodiscard]] ProgramReadBack read_back_programs(const std::filesystem::path& folder,
                                                 bool gpu_geometry, ProgramModules& modules,
                                                 TranslatedPrograms& programs);

// "read back {} translated programs and {} pipelines made with them in {:.0f} ms".
void log_read_back(const ProgramReadBack& read_back, std::size_t pipelines);

}  // namespace velmor::vulkan::renderer
