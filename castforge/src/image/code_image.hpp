// One body of guest code to recompile: the executable's text or one module's code segment.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace castforge::image {

struct CodeSeed {
  std::uint32_t address = 0;  // bit 0: Thumb
  std::uint8_t tag = 0;
};

struct CodeImage {
  std::vector<std::uint8_t> code;
  std::uint32_t base = 0;  // a guest address, or for a module an offset in its file
  // The code words relocation or import patches write: absent for the executable, present
  // (also when empty) for every module.
  std::optional<std::set<std::uint32_t>> relocated;
  std::vector<CodeSeed> seeds;
  // The executable's read-only segment, where its Thumb jump tables lie; empty for a module.
  std::vector<std::uint8_t> rodata = {};
  std::uint32_t rodata_base = 0;
};

}  // namespace castforge::image
