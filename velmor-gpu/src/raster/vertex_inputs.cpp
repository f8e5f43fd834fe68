// Vertex fetch, immediate-mode inputs and gathering.
#include "velmor-gpu/src/raster/vertex_inputs.hpp"

#include <algorithm>
#include <array>

#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/command_words.hpp"
#include "velmor-gpu/src/raster/attribute_decode.hpp"
#include "velmor-gpu/src/raster/guest_view.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::gpu::raster {
namespace {

// A record is at most twelve 16-byte components.
constexpr std::size_t MAX_RECORD = 192;

}  // namespace

// First tries to get one view per loader over its whole array, then fills the vertices one by one.
// `highest` must be no lower than any index in `unique`: the views are sized by it, and the
// decoding loop does not check an index against it.
void fetch_vertex_inputs(const MemoryContext& memory, const FetchLayout& layout,
                         std::uint32_t attribute_base, std::span<const std::uint32_t> unique,
                         std::uint32_t highest, std::vector<VertexInputs>& out) {
  // Per loader: its records up to the highest index in one view, or null to read each alone.
  struct Source {
    const AttributeLoader* loader = nullptr;
    std::uint32_t physical = 0;
    const std::uint8_t* whole = nullptr;
  };
  std::array<Source, LOADERS> sources{};
  // Loaders past the first LOADERS are ignored, which keeps `l` inside `sources`.
  const std::size_t loaders = std::min(layout.loaders.size(), LOADERS);
  for (std::size_t l = 0; l < loaders; ++l) {
    const AttributeLoader& loader = layout.loaders[l];
    Source& s = sources[l];
    s.loader = &loader;
    s.physical = attribute_base + loader.offset;
    const std::uint32_t base = to_guest_address(s.physical, memory.linear_heap_base);
    // The last record counts with its own size, not a full stride: stride 16, highest index 9 and
    // 12-byte records give 16 * 9 + 12 = 156 bytes. The 64-bit product cannot wrap.
    const std::uint64_t span = std::uint64_t{loader.stride} * highest + loader.record_size;
    // A range that would run past the 32-bit address space gets no view, and its records are read
    // one at a time.
    if (std::uint64_t{base} + span <= (std::uint64_t{1} << 32)) {
      s.whole = direct_view(memory, base, span);
    }
  }

  // One pass over the vertices, each written while it is in the cache.
  out.resize(unique.size());
  // Holds one record at a time when no view covers it, so record_size must stay within MAX_RECORD.
  std::array<std::uint8_t, MAX_RECORD> record{};
  for (std::size_t v = 0; v < unique.size(); ++v) {
    VertexInputs& inputs = out[v];
    // resize keeps old elements of a reused `out`; this assignment clears them and gives registers
    // that no loader writes their defaults.
    inputs = layout.defaults;
    for (std::size_t l = 0; l < loaders; ++l) {
      const Source& s = sources[l];
      const std::uint32_t stride = s.loader->stride;
      if (s.whole != nullptr) {
        decode_record(s.whole + std::uint64_t{stride} * unique[v], *s.loader, inputs);
        continue;
      }
      const std::uint32_t address =
          to_guest_address(s.physical + stride * unique[v], memory.linear_heap_base);
      // A single record may still lie in one view where the whole range did not, so the copy is
      // the last resort.
      const std::uint8_t* p = direct_view(memory, address, s.loader->record_size);
      if (p == nullptr) {
        memory.memory.read_bytes(address, base::MutableBytes(record.data(), s.loader->record_size));
        p = record.data();
      }
      decode_record(p, *s.loader, inputs);
    }
  }
}

std::vector<VertexInputs> immediate_vertex_inputs(std::span<const VertexInputs> vertices,
                                                  std::span<const std::uint32_t> regs,
                                                  std::uint32_t attributes) {
  // The shift binds before the OR: 0x2BB holds the nibbles of slots 0 to 7, 0x2BC those of 8 to
  // 15. With 0x21 in the low byte, slot 0 goes to register 1 and slot 1 to register 2.
  const std::uint64_t permutation = regs[0x2BB] | std::uint64_t{regs[0x2BC]} << 32;
  std::vector<VertexInputs> out(vertices.size());
  for (std::size_t v = 0; v < vertices.size(); ++v) {
    // Stopping at 16 slots keeps the shift at 60 or less; shifting a 64-bit value by 64 is
    // undefined.
    for (std::uint32_t n = 0; n < attributes && n < 16; ++n) {
      out[v][(permutation >> (4 * n)) & 0xF] = vertices[v][n];
    }
  }
  return out;
}

// Existing elements of `out` stay, so a caller that wants a fresh list must clear it first.
void gather_vertex_inputs(std::span<const std::uint64_t> positions,
                          std::span<const VertexInputs> inputs, std::vector<VertexInputs>& out) {
  out.reserve(out.size() + positions.size());
  for (const std::uint64_t p : positions) {
    base::check(p < inputs.size(), "a draw's position lies past its vertex inputs");
    out.push_back(inputs[static_cast<std::size_t>(p)]);
  }
}

}  // namespace velmor::gpu::raster
