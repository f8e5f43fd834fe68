#include "velmor/src/app/folder_opener.hpp"

#include "velmor-base/src/log.hpp"

namespace velmor::app {

void open_in_explorer(platform::ProcessSpawner& spawner, const std::filesystem::path& path) {
  // The path goes to the opener as one argument, through no shell.
  if (auto started = spawner.spawn(FOLDER_OPENER, {path.string()}); !started) {
    log::logger("velmor").warn("showing {}: {}", path.string(), started.error());
  }
}

}  // namespace velmor::app
