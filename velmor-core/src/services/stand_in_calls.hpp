// What the stand-ins of the services still to come (the DSP, the cameras, local wireless and
// Download Play) were asked, in one sequence across them all, so the order the run loop calls
// them in can be seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace velmor::core::services {

enum class StandInCall : std::uint8_t { DspTick, DspInterrupts, CameraTick, UdsTick, DlpTick };

// The periodic work calls them about 200 times a guest second: only the latest are kept.
inline constexpr std::size_t STAND_IN_CALLS_KEPT = 64;

struct StandInCalls {
  std::vector<StandInCall> latest;  // oldest first
  // When set, told of each call as it is recorded, while the System is as the call found it.
  std::function<void(StandInCall)> observer;

  void record(StandInCall call) {
    if (latest.size() == STAND_IN_CALLS_KEPT) latest.erase(latest.begin());
    latest.push_back(call);
    if (observer) observer(call);
  }
};

}  // namespace velmor::core::services
