// The first boot outside the setup flow: the test-pattern session, or the dump of the command
// line, whose failed boot ends the process.
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "velmor-core/src/system/system.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/boot_options.hpp"
#include "velmor/src/app/run.hpp"
#include "velmor/src/app/test_pattern.hpp"

namespace velmor::app {

void App::boot_initial() {
  if (args.test_pattern) {
    // The old session goes before the new System is made: two never exist at once.
    session.reset();
    std::unique_ptr<core::System> system = core::System::create(system_config(*this));
    fill_test_pattern_screen(*system, false, TEST_PATTERN_TOP);
    fill_test_pattern_screen(*system, true, TEST_PATTERN_BOTTOM);
    session.emplace(std::move(system), std::filesystem::path{}, std::string("test pattern"),
                    SessionStart{.now = platform.clock->now(),
                                 .wall_now = platform.clock->system_now(),
                                 .list_stage_archives = session_services.list_stage_archives});
    // Shown, never run.
    suspended = true;
  } else if (args.rom) {
    if (auto booted = boot_path(*args.rom); !booted) {
      // Without a window there is nowhere else to say it.
      fmt::print(stderr, "velmor: {}\n", booted.error());
      std::fflush(stderr);
      std::exit(EXIT_FAILURE_OTHER);
    }
  }
  if (args.profile && session) session->system->samples.emplace();
}

}  // namespace velmor::app
