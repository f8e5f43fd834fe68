// Conversions between logical and physical window sizes.
#include "velmor/src/app/window_size.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmor::app {
namespace {

// A NaN fails the comparison and gives 1 too, so the callers never divide by zero.
double at_least_one(double scale) {
  return scale >= 1.0 ? scale : 1.0;
}

}  // namespace

std::uint32_t round_to_u32(double value) {
  const double rounded = std::round(value);
  // Written as a negation so that NaN lands here as well.
  if (!(rounded > 0)) return 0;
  constexpr double MAX = std::numeric_limits<std::uint32_t>::max();
  // Compared before the cast, because casting a double outside the target's range is undefined.
  return rounded >= MAX ? std::numeric_limits<std::uint32_t>::max()
                        : static_cast<std::uint32_t>(rounded);
}

LogicalSize logical_size(const WindowSize& size, double scale_factor) {
  if (const auto* logical = std::get_if<LogicalSize>(&size)) return *logical;
  const auto& physical = std::get<PhysicalSize>(size);
  const double scale = at_least_one(scale_factor);
  // Not rounded: 1000 px at scale 1.5 stay 666.67, so converting back gives 1000.
  return {physical.width / scale, physical.height / scale};
}

PhysicalSize physical_size(const WindowSize& size, double scale_factor) {
  if (const auto* physical = std::get_if<PhysicalSize>(&size)) return *physical;
  const auto& logical = std::get<LogicalSize>(size);
  const double scale = at_least_one(scale_factor);
  // 333.5 at scale 1.5 is 500.25, which becomes 500.
  return {round_to_u32(logical.width * scale), round_to_u32(logical.height * scale)};
}

}  // namespace velmor::app
