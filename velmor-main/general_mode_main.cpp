// A test-only embedding of the application in general mode, where any title boots through the
// loader: the program's tests run titles other than the port's with it.
#include <string>
#include <vector>

#include "velmor-base/src/child_process.hpp"
#include "velmor/src/app/neighbours.hpp"
#include "velmor/src/app/run.hpp"
#include "velmor/src/platform/platform.hpp"

int main(int argc, char** argv) {
  velmor::base::ignore_broken_pipe_signal();
  velmor::app::RunInputs inputs;
  inputs.port_mode = false;
  inputs.arguments.assign(argv, argv + argc);
  return velmor::app::run(std::move(inputs), velmor::platform::host_platform(),
                          velmor::app::neighbours_without_updater());
}
