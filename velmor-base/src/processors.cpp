// The affinity mask's processors, read with a mask large enough for any machine.
#include "velmor-base/src/processors.hpp"

#include <sched.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <thread>

namespace velmor::base {

unsigned usable_processors() {
  // Masks grow until the kernel's fits (EINVAL while it is larger).
  for (int cpus = 1024; cpus <= (1 << 20); cpus *= 4) {
    const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
    const auto release = [](cpu_set_t* set) { CPU_FREE(set); };
    const std::unique_ptr<cpu_set_t, decltype(release)> mask(CPU_ALLOC(cpus), release);
    if (!mask) break;
    CPU_ZERO_S(bytes, mask.get());
    if (::sched_getaffinity(0, bytes, mask.get()) == 0) {
      const int count = CPU_COUNT_S(bytes, mask.get());
      if (count > 0) return static_cast<unsigned>(count);
      break;
    }
    if (errno != EINVAL) break;
  }
  return std::thread::hardware_concurrency();
}

}  // namespace velmor::base
