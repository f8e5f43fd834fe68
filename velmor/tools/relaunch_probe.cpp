// A program for the relaunch's test: it takes its start-up record as the program does, then
// relaunches the program named by VELMOR_RELAUNCH_TARGET through the host's spawner.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "velmor/src/platform/platform.hpp"
#include "velmor/src/updater/install.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  const auto context = velmor::updater::InstallContext::taken_at_start(arguments);
  const char* target = std::getenv("VELMOR_RELAUNCH_TARGET");
  std::optional<std::filesystem::path> program;
  if (target != nullptr) program = target;
  auto processes = velmor::platform::host_platform().processes;
  if (auto started = velmor::updater::relaunch(program, context, *processes); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  return 0;
}
