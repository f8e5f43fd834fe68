// What the front end learns of the presenter's GPU to choose its first-launch defaults.
#pragma once

#include <cstdint>
#include <string>

namespace velmor::present {

struct GpuSummary {
  enum Kind : std::uint8_t { discrete = 0, integrated = 1, other = 2 };

  std::string name;
  std::uint64_t device_local_mib = 0;
  std::uint32_t anisotropy = 1;  // 1-16
  std::uint8_t kind = other;

  bool operator==(const GpuSummary&) const = default;
};

}  // namespace velmor::present
