// A stand-in for the first boot without a setup flow: only the command line's dump is booted,
// and a failed boot ends the process.
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "velmor/src/app/app.hpp"

namespace velmor::app {

void App::boot_initial() {
  if (args.test_pattern || !args.rom) return;
  if (auto booted = boot_path(*args.rom); !booted) {
    fmt::print(stderr, "velmor: {}\n", booted.error());
    std::fflush(stderr);
    std::exit(1);
  }
}

}  // namespace velmor::app
