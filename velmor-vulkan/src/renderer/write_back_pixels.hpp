// A surface's read-back turned back into guest bytes, and the choice between storing them,
// merging them with what the CPU wrote since the surface was kept, and discarding them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-vulkan/src/renderer/surface.hpp"

namespace velmor::vulkan::renderer {

// Planes of width·s x height·s depth words and stencil bytes point-sampled at (x·s + s/2,
// y·s + s/2) down to width x height.
[[nodiscard]] std::vector<std::uint8_t> reduce_depth_planes(base::Bytes planes, std::uint32_t width,
                                                            std::uint32_t height,
                                                            std::uint32_t scale);

// The 24-bit value of a depth word: a float rounded to 24 bits, or the word's low 24 bits.
[[nodiscard]] std::uint32_t depth24_of_word(std::uint32_t word, bool float_depth);
// The guest bytes of a 24-bit depth and stencil byte in 2, 3 or 4 bytes.
void store_depth(std::uint32_t depth24, std::uint8_t stencil, std::span<std::uint8_t> pixel);

// Guest bytes of rows [first, end) from a guest-size read-back (RGBA8, or depth words then
// stencil bytes), into `out` of the surface's byte length; other rows stay as they are.
void convert_rows(const Surface& surface, base::Bytes read_back, std::uint32_t first,
                  std::uint32_t end, bool float_depth, std::span<std::uint8_t> out);

enum class WriteBackChoice : std::uint8_t { Store, Merge, Discard };

struct WriteBackDecision {
  WriteBackChoice choice = WriteBackChoice::Store;
  std::uint64_t changed_words = 0;
  std::uint64_t words = 0;
};

// Over the span [from, to) of the surface: the guest bytes now against the kept ones (empty:
// nothing kept to compare with).
[[nodiscard]] WriteBackDecision decide_write_back(const Surface& surface, base::Bytes kept,
                                                  base::Bytes guest, std::uint64_t from,
                                                  std::uint64_t to);

// The 16-byte chunks of the span in which the guest differs from the kept bytes take the guest's.
void merge_cpu_chunks(base::Bytes kept, base::Bytes guest, std::uint64_t from, std::uint64_t to,
                      std::span<std::uint8_t> out);

}  // namespace velmor::vulkan::renderer
