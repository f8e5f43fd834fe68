// Vertex dedupe of indexed draws.
#include "velmor-gpu/src/raster/dedupe.hpp"

#include <algorithm>

#include "velmor-base/src/bytes.hpp"

namespace velmor::gpu::raster {
namespace {

// A slot is valid only while its stamp equals the current generation, so raising the generation
// forgets the previous draw without touching the buffers. Returns the highest index read, or 0
// when n is 0.
template <class ReadIndex>
std::uint32_t dedupe(ArrayDrawScratch& s, std::size_t n, ReadIndex read) {
  if (s.stamps.empty()) {
    s.stamps.assign(INITIAL_STAMPS, 0);
    s.slots.assign(INITIAL_STAMPS, 0);
  }
  if (++s.generation == 0) {
    // A wrapped generation would match stamps of long ago.
    std::fill(s.stamps.begin(), s.stamps.end(), 0);
    s.generation = 1;
  }
  s.unique.clear();
  s.positions.clear();
  s.positions.reserve(n);
  std::uint32_t highest = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint32_t i = read(k);
    if (i >= s.stamps.size()) {
      // Grows to the largest of double the size, i + 1 and 256: from 4096, index 5000 gives 8192
      // and index 40000 gives 40001. New stamps are 0, which no running generation equals.
      const std::size_t grown =
          std::max({2 * s.stamps.size(), std::size_t{i} + 1, std::size_t{256}});
      s.stamps.resize(grown, 0);
      s.slots.resize(grown, 0);
    }
    if (s.stamps[i] != s.generation) {
      s.stamps[i] = s.generation;
      // The slot is the index's place in the unique list, so it must be taken before the push.
      s.slots[i] = static_cast<std::uint32_t>(s.unique.size());
      s.unique.push_back(i);
      highest = std::max(highest, i);
    }
    s.positions.push_back(s.slots[i]);
  }
  return highest;
}

}  // namespace

std::uint32_t dedupe_indices(ArrayDrawScratch& scratch, std::span<const std::uint8_t> index_bytes,
                             bool wide) {
  if (wide) {
    // The division drops an odd trailing byte.
    return dedupe(scratch, index_bytes.size() / 2, [&](std::size_t k) -> std::uint32_t {
      return base::load_le<std::uint16_t>(index_bytes.data() + 2 * k);
    });
  }
  return dedupe(scratch, index_bytes.size(),
                [&](std::size_t k) -> std::uint32_t { return index_bytes[k]; });
}

std::uint32_t sequential_vertices(ArrayDrawScratch& scratch, std::uint32_t first,
                                  std::uint32_t count) {
  scratch.unique.clear();
  scratch.positions.clear();
  std::uint32_t highest = 0;
  for (std::uint32_t k = 0; k < count; ++k) {
    // The sum wraps modulo 2^32, so the last index need not be the highest.
    const std::uint32_t i = first + k;
    scratch.unique.push_back(i);
    highest = std::max(highest, i);
  }
  return highest;
}

void extend_indices_u16_rebased(std::span<const std::uint8_t> index_bytes, std::uint32_t base,
                                std::vector<std::uint32_t>& out) {
  for (std::size_t k = 0; k + 2 <= index_bytes.size(); k += 2) {
    // An index below base wraps to a large value instead of being clamped.
    out.push_back(base::load_le<std::uint16_t>(index_bytes.data() + k) - base);
  }
}

void extend_indices_u8_rebased(std::span<const std::uint8_t> index_bytes, std::uint32_t base,
                               std::vector<std::uint32_t>& out) {
  for (const std::uint8_t i : index_bytes) out.push_back(i - base);
}

}  // namespace velmor::gpu::raster
