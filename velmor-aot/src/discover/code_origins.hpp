// The code origins of compiled functions: the guest code they cover cut into pieces, each hashed
// once, and every function's runs of whole pieces, so changed guest code can flag its functions.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "castforge/abi/src/kestle.hpp"
#include "velmor-aot/src/discover/code_segments.hpp"

namespace velmor::aot::discover {

// A guest address range, end exclusive.
struct CodeRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

// A compiled function's start and the ranges its code was translated from.
struct OriginFunction {
  std::uint32_t start = 0;
  std::vector<CodeRange> ranges;
};

struct CodeOrigins {
  std::vector<castforge::abi::Piece> pieces;
  std::vector<castforge::abi::Origin> origins;  // one per function, in their order
  std::vector<castforge::abi::Run> runs;
  std::vector<std::uint32_t> owners;
};

// Sorted by (start, end); empty ranges dropped, overlapping and touching ones merged. Ranges
// already merged come back unchanged.
[[nodiscard]] std::vector<CodeRange> merge_code_ranges(std::vector<CodeRange> ranges);

// Pieces are cut wherever a function's merged range starts or ends; a piece not wholly in the
// text hashes to the FNV offset basis. `owners` is passed through.
[[nodiscard]] CodeOrigins build_code_origins(const CodeSegment& text,
                                             std::span<const OriginFunction> functions,
                                             std::vector<std::uint32_t> owners);

}  // namespace velmor::aot::discover
