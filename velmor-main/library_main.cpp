// The velmor-library program: the application in general mode, where any title boots through
// the loader and the games library opens when none is named. It keeps velmor's data folder and
// settings, so a library it recompiles for the port's game is the one velmor binds.
#include <string>
#include <vector>

#include "velmor-base/src/child_process.hpp"
#include "velmor/src/app/neighbours.hpp"
#include "velmor/src/app/run.hpp"
#include "velmor/src/app/usage.hpp"
#include "velmor/src/platform/platform.hpp"

int main(int argc, char** argv) {
  // A child that goes away mid-write (the C compiler, say) is an error, not our end.
  velmor::base::ignore_broken_pipe_signal();
  velmor::app::RunInputs inputs;
  inputs.port_mode = false;
  inputs.arguments.assign(argv, argv + argc);
  inputs.usage = velmor::app::LIBRARY_USAGE_TEXT;
  return velmor::app::run(std::move(inputs), velmor::platform::host_platform(),
                          velmor::app::program_neighbours());
}
