// The velmor program: hands its arguments to the application's run function.
#include <string>
#include <vector>

#include "velmor/src/app/neighbours.hpp"
#include "velmor/src/app/run.hpp"
#include "velmor/src/platform/platform.hpp"

int main(int argc, char** argv) {
  velmor::app::RunInputs inputs;
  inputs.port_mode = true;
  inputs.arguments.assign(argv, argv + argc);
  return velmor::app::run(std::move(inputs), velmor::platform::host_platform(),
                          velmor::app::stand_in_neighbours());
}
