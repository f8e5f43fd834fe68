// The storage-speed model of file reads.
#include "velmor-core/src/services/fs/storage_timing.hpp"

#include <algorithm>
#include <limits>

#include "velmor-base/src/switches.hpp"
#include "velmor-core/src/kernel/ticks.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services::fs {

// Turns the size of a read into nanoseconds, then into ticks queued on a device, whose busy_until
// entry is the state that successive reads share.
std::int64_t transfer_ns(std::uint64_t bytes, bool fast) {
  // A read is at most 4 GiB, so neither product leaves 64 bits.
  constexpr std::uint64_t LIMIT = std::uint64_t{1} << 40;
  const std::uint64_t n = std::min(bytes, LIMIT);
  // The slow formula's minimum holds up to 854 bytes, giving 663124 ns; 4096 bytes take 967802 ns.
  const std::uint64_t ns =
      fast ? 50'000 + 8 * n : 582'778 + std::max<std::uint64_t>(94 * n, 80'346);
  return static_cast<std::int64_t>(ns);
}

bool fast_storage() {
  static base::OnceCell<bool> cell;
  return cell.get([] { return base::env_zero_off("VELMOR_FAST_FS"); });
}

void time_transfer(System& system, unsigned device, std::uint64_t bytes) {
  const std::uint64_t ticks = kernel::ns_to_ticks(transfer_ns(bytes, fast_storage()));
  std::uint64_t& busy = system.service_states.fs.busy_until.at(device);
  // The transfer starts at the later of now and the queue's end: 50 ticks at time 100 end at 300
  // if the device is busy until 250, else at 150.
  busy = kernel::saturating_add(std::max(system.cpu.ticks, busy), ticks);
  system.kernel->sleep_current_until(busy);
}

}  // namespace velmor::core::services::fs
