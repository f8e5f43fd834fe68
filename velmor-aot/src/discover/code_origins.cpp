// Merged ranges, the cut points, the spans cut into pieces, and each function's runs.
#include "velmor-aot/src/discover/code_origins.hpp"

#include <algorithm>
#include <set>

#include "velmor-base/src/fnv.hpp"

namespace velmor::aot::discover {

namespace {

// Sorted by (start, end); empty ranges dropped, overlapping and touching ones merged.
std::vector<CodeRange> merged(std::vector<CodeRange> ranges) {
  std::erase_if(ranges, [](const CodeRange& r) { return r.start >= r.end; });
  std::sort(ranges.begin(), ranges.end(), [](const CodeRange& a, const CodeRange& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  std::vector<CodeRange> out;
  for (const CodeRange& r : ranges) {
    if (!out.empty() && r.start <= out.back().end) {
      out.back().end = std::max(out.back().end, r.end);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

std::uint64_t piece_hash(const CodeSegment& text, std::uint32_t start, std::uint32_t end) {
  if (start >= end || !text.contains(start, end - start)) return base::FNV_OFFSET_BASIS;
  const std::span<const std::uint8_t> bytes(text.bytes);
  return base::fnv1a64(bytes.subspan(start - text.base, end - start));
}

}  // namespace

CodeOrigins build_code_origins(const CodeSegment& text, std::span<const OriginFunction> functions,
                               std::vector<std::uint32_t> owners) {
  CodeOrigins result;
  result.owners = std::move(owners);
  std::vector<std::vector<CodeRange>> per_function;
  per_function.reserve(functions.size());
  std::set<std::uint32_t> cuts;
  std::vector<CodeRange> all;
  for (const OriginFunction& function : functions) {
    per_function.push_back(merged(function.ranges));
    for (const CodeRange& r : per_function.back()) {
      cuts.insert(r.start);
      cuts.insert(r.end);
      all.push_back(r);
    }
  }
  for (const CodeRange& span : merged(std::move(all))) {
    std::uint32_t at = span.start;
    for (auto cut = cuts.upper_bound(span.start); cut != cuts.end() && *cut < span.end; ++cut) {
      result.pieces.push_back({at, *cut, piece_hash(text, at, *cut)});
      at = *cut;
    }
    result.pieces.push_back({at, span.end, piece_hash(text, at, span.end)});
  }
  // The number of pieces that start below an address.
  const auto pieces_below = [&](std::uint32_t address) {
    const auto it = std::lower_bound(
        result.pieces.begin(), result.pieces.end(), address,
        [](const castforge::abi::Piece& piece, std::uint32_t a) { return piece.start < a; });
    return static_cast<std::uint32_t>(it - result.pieces.begin());
  };
  for (std::size_t i = 0; i < functions.size(); ++i) {
    const auto& ranges = per_function[i];
    result.origins.push_back({static_cast<std::uint32_t>(result.runs.size()),
                              static_cast<std::uint32_t>(ranges.size()), functions[i].start});
    for (const CodeRange& r : ranges) {
      result.runs.push_back({pieces_below(r.start), pieces_below(r.end)});
    }
  }
  return result;
}

}  // namespace velmor::aot::discover
