// Merged ranges, the cut points, the spans cut into pieces, and each function's runs.
#include "velmor-aot/src/discover/code_origins.hpp"

#include <algorithm>
#include <cstddef>

#include "velmor-base/src/fnv.hpp"

namespace velmor::aot::discover {

namespace {

// Cuts the code ranges of all functions into pieces that do not overlap, so that code shared by
// several functions is stored and hashed once. build_code_origins merges each function's ranges,
// cuts their union at every range start and end, and then describes each function as runs of piece
// indices. With ranges [0x100, 0x120) and [0x110, 0x130) the pieces start at 0x100, 0x110 and
// 0x120, and the runs are {0, 2} and {1, 3}, the end being exclusive.
std::uint64_t piece_hash(const CodeSegment& text, std::uint32_t start, std::uint32_t end) {
  // The basis is the FNV-1a hash of no bytes. Testing the order first keeps end - start from
  // wrapping around.
  if (start >= end || !text.contains(start, end - start)) return base::FNV_OFFSET_BASIS;
  const std::span<const std::uint8_t> bytes(text.bytes);
  return base::fnv1a64(bytes.subspan(start - text.base, end - start));
}

// What merge_code_ranges gives back unchanged.
bool is_merged(std::span<const CodeRange> ranges) {
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (ranges[i].start >= ranges[i].end) return false;
    // Ranges that only touch fail as well, since merging would join them.
    if (i != 0 && ranges[i].start <= ranges[i - 1].end) return false;
  }
  return true;
}

}  // namespace

std::vector<CodeRange> merge_code_ranges(std::vector<CodeRange> ranges) {
  std::erase_if(ranges, [](const CodeRange& r) { return r.start >= r.end; });
  const auto by_start = [](const CodeRange& a, const CodeRange& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  };
  if (!std::is_sorted(ranges.begin(), ranges.end(), by_start)) {
    std::sort(ranges.begin(), ranges.end(), by_start);
  }
  // Compacts in place: kept does not pass the element being read, so no unread range is
  // overwritten.
  std::size_t kept = 0;
  for (const CodeRange& r : ranges) {
    if (kept != 0 && r.start <= ranges[kept - 1].end) {
      // The maximum matters when r lies inside the kept range: [0, 8) and [2, 4) must stay [0, 8).
      ranges[kept - 1].end = std::max(ranges[kept - 1].end, r.end);
    } else {
      ranges[kept++] = r;
    }
  }
  ranges.resize(kept);
  return ranges;
}

CodeOrigins build_code_origins(const CodeSegment& text, std::span<const OriginFunction> functions,
                               std::vector<std::uint32_t> owners) {
  CodeOrigins result;
  result.owners = std::move(owners);
  // Ranges that are merged already are read where they lie.
  std::vector<std::vector<CodeRange>> remerged(functions.size());
  // These spans point into the functions or into remerged, which has its full size already and so
  // does not move its elements.
  std::vector<std::span<const CodeRange>> per_function(functions.size());
  std::size_t total = 0;
  for (std::size_t i = 0; i < functions.size(); ++i) {
    const std::vector<CodeRange>& ranges = functions[i].ranges;
    if (is_merged(ranges)) {
      per_function[i] = ranges;
    } else {
      remerged[i] = merge_code_ranges(ranges);
      per_function[i] = remerged[i];
    }
    total += per_function[i].size();
  }
  std::vector<std::uint32_t> cuts;
  cuts.reserve(2 * total);
  result.pieces.reserve(2 * total);
  std::vector<CodeRange> all;
  all.reserve(total);
  for (const std::span<const CodeRange> ranges : per_function) {
    for (const CodeRange& r : ranges) {
      cuts.push_back(r.start);
      cuts.push_back(r.end);
      all.push_back(r);
    }
  }
  if (!std::is_sorted(cuts.begin(), cuts.end())) std::sort(cuts.begin(), cuts.end());
  // A repeated cut inside a span would otherwise produce an empty piece.
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  // The spans ascend, so the cuts inside each are found from where the last one ended.
  auto cut = cuts.begin();
  for (const CodeRange& span : merge_code_ranges(std::move(all))) {
    std::uint32_t at = span.start;
    while (cut != cuts.end() && *cut <= span.start) ++cut;
    for (; cut != cuts.end() && *cut < span.end; ++cut) {
      result.pieces.push_back({at, *cut, piece_hash(text, at, *cut)});
      at = *cut;
    }
    // The span's end is itself a cut, but the loop stops before it, so the last piece is added
    // here and is not empty.
    result.pieces.push_back({at, span.end, piece_hash(text, at, span.end)});
  }
  result.origins.reserve(functions.size());
  result.runs.reserve(total);
  // The number of pieces that start below an address, searched outwards from the last answer:
  // the ranges come mostly in ascending order.
  const std::vector<castforge::abi::Piece>& p = result.pieces;
  std::size_t cursor = 0;
  const auto pieces_below = [&](std::uint32_t address) {
    const std::size_t n = p.size();
    const std::size_t c = std::min(cursor, n);
    std::size_t lo = 0;
    std::size_t hi = 0;  // the answer lies in [lo, hi]
    std::size_t step = 1;
    if (c < n && p[c].start < address) {
      lo = c + 1;
      // Steps double from the last answer: from cursor 0 to an answer of 5 among many pieces, lo
      // goes 1, 2, 4 and hi becomes 7.
      while (lo + step <= n && p[lo + step - 1].start < address) {
        lo += step;
        step *= 2;
      }
      hi = std::min(n, lo + step - 1);
    } else {
      hi = c;
      while (hi >= step && p[hi - step].start >= address) {
        hi -= step;
        step *= 2;
      }
      // If the loop stopped at a piece that starts below the address, the answer lies after it; if
      // it ran out of room, the search goes back to 0.
      lo = hi >= step ? hi - step + 1 : 0;
    }
    const auto it = std::lower_bound(
        p.begin() + static_cast<std::ptrdiff_t>(lo), p.begin() + static_cast<std::ptrdiff_t>(hi),
        address,
        [](const castforge::abi::Piece& piece, std::uint32_t a) { return piece.start < a; });
    cursor = static_cast<std::size_t>(it - p.begin());
    return static_cast<std::uint32_t>(cursor);
  };
  for (std::size_t i = 0; i < functions.size(); ++i) {
    const std::span<const CodeRange> ranges = per_function[i];
    // Must come before the function's runs are added, because the current size is the index of its
    // first run.
    result.origins.push_back({static_cast<std::uint32_t>(result.runs.size()),
                              static_cast<std::uint32_t>(ranges.size()), functions[i].start});
    for (const CodeRange& r : ranges) {
      // Both ends of the range are cuts, so the run covers exactly its bytes.
      result.runs.push_back({pieces_below(r.start), pieces_below(r.end)});
    }
  }
  return result;
}

}  // namespace velmor::aot::discover
