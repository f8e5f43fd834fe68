// The periodic work of the DSP, the cameras, local wireless and Download Play, as the run loop
// called it: one sequence across them all, so the order of the calls can be seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace velmor::core::services {

enum class PeriodicCall : std::uint8_t { DspTick, DspInterrupts, CameraTick, UdsTick, DlpTick };

// The periodic work calls them about 200 times a guest second: only the latest are kept.
inline constexpr std::size_t PERIODIC_CALLS_KEPT = 64;

struct PeriodicCalls {
  std::vector<PeriodicCall> latest;  // oldest first
  // When set, told of each call as it is recorded, while the System is as the call found it.
  std::function<void(PeriodicCall)> observer;

  void record(PeriodicCall call) {
    if (latest.size() == PERIODIC_CALLS_KEPT) latest.erase(latest.begin());
    latest.push_back(call);
    if (observer) observer(call);
  }
};

}  // namespace velmor::core::services
