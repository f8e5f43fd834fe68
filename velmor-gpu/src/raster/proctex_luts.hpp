// The procedural-texture lookup tables and their change counter.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace velmor::gpu::raster {

// One entry of a lookup table: its value and the difference to the next entry.
struct LutPair {
  float value = 0;
  float difference = 0;
  friend bool operator==(const LutPair&, const LutPair&) = default;
};

using Rgba = std::array<float, 4>;

struct ProcTexTables {
  // The noise, RGB-map and alpha-map tables, 128 pairs each, in one block.
  std::array<LutPair, 384> pairs{};
  std::array<Rgba, 256> colours{};
  std::array<Rgba, 256> colour_differences{};
};

struct ProcTexLuts {
  std::unique_ptr<ProcTexTables> tables = std::make_unique<ProcTexTables>();
  // Raised by every change of the tables; renderers upload them again when it moved.
  std::uint64_t changes = 0;
};

}  // namespace velmor::gpu::raster
