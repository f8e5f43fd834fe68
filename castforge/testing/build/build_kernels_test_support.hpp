// Tests of builds over the guest kernels: the kernel image as one executable module seeded with
// every kernel's symbol, and a recorder of the build's progress events.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "castforge/src/build/build_driver.hpp"
#include "castforge/src/discover/discovery.hpp"
#include "castforge/src/image/code_image.hpp"
#include "castforge/src/image/module_image.hpp"
#include "testing/guest/guest_programs.hpp"

namespace castforge::build::testing {

inline std::vector<image::ModuleImage> kernel_images(velmor::testing::guest::Isa isa) {
  namespace guest = velmor::testing::guest;
  const auto bytes = guest::image(isa);
  image::CodeImage code{{bytes.begin(), bytes.end()},
                        guest::LOAD_ADDRESS,
                        std::nullopt,
                        {{guest::LOAD_ADDRESS, discover::TAG_CALL}}};
  for (const guest::FunctionSymbol& s : guest::function_symbols(isa)) {
    code.seeds.push_back({s.value, discover::TAG_CALL});
  }
  return {{"executable", std::move(code)}};
}

// The events a build reports, from whichever thread reports them.
struct BuildEvents {
  std::mutex mutex;
  std::vector<BuildProgress> list;
  BuildProgressFn recorder() {
    return [this](const BuildProgress& e) {
      const std::lock_guard lock(mutex);
      list.push_back(e);
    };
  }
};

}  // namespace castforge::build::testing
