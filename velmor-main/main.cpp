// The velmor program: hands its arguments to the application's run function.
#include <string>
#include <vector>

#include "velmor-base/src/child_process.hpp"
#include "velmor/src/app/neighbours.hpp"
#include "velmor/src/app/run.hpp"
#include "velmor/src/platform/platform.hpp"

int main(int argc, char** argv) {
  // A child that goes away mid-write (the video encoder, say) is an error, not our end.
  velmor::base::ignore_broken_pipe_signal();
  velmor::app::RunInputs inputs;
  inputs.port_mode = true;
  inputs.arguments.assign(argv, argv + argc);
  return velmor::app::run(std::move(inputs), velmor::platform::host_platform(),
                          velmor::app::program_neighbours());
}
