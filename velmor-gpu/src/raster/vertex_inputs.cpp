// Vertex fetch, immediate-mode inputs and gathering.
#include "velmor-gpu/src/raster/vertex_inputs.hpp"

#include <array>

#include "velmor-base/src/result.hpp"
#include "velmor-core/memory/guest_memory.hpp"
#include "velmor-gpu/src/command_words.hpp"
#include "velmor-gpu/src/raster/attribute_decode.hpp"
#include "velmor-gpu/src/raster/guest_view.hpp"

namespace velmor::gpu::raster {
namespace {

// A record is at most twelve 16-byte components.
constexpr std::size_t MAX_RECORD = 192;

}  // namespace

void fetch_vertex_inputs(const MemoryContext& memory, const FetchLayout& layout,
                         std::uint32_t attribute_base, std::span<const std::uint32_t> unique,
                         std::uint32_t highest, std::vector<VertexInputs>& out) {
  out.assign(unique.size(), layout.defaults);
  for (const AttributeLoader& loader : layout.loaders) {
    const std::uint32_t physical = attribute_base + loader.offset;
    const std::uint32_t base = to_guest_address(physical, memory.linear_heap_base);
    const std::uint64_t span = std::uint64_t{loader.stride} * highest + loader.record_size;
    const std::uint8_t* whole = nullptr;
    if (std::uint64_t{base} + span <= (std::uint64_t{1} << 32)) {
      whole = direct_view(memory, base, span);
    }
    if (whole != nullptr) {
      for (std::size_t v = 0; v < unique.size(); ++v) {
        decode_record(whole + std::uint64_t{loader.stride} * unique[v], loader, out[v]);
      }
      continue;
    }
    std::array<std::uint8_t, MAX_RECORD> record{};
    const base::MutableBytes buffer(record.data(), loader.record_size);
    for (std::size_t v = 0; v < unique.size(); ++v) {
      const std::uint32_t address =
          to_guest_address(physical + loader.stride * unique[v], memory.linear_heap_base);
      const std::uint8_t* p = direct_view(memory, address, loader.record_size);
      if (p == nullptr) {
        memory.memory.read_bytes(address, buffer);
        p = record.data();
      }
      decode_record(p, loader, out[v]);
    }
  }
}

std::vector<VertexInputs> immediate_vertex_inputs(std::span<const VertexInputs> vertices,
                                                  std::span<const std::uint32_t> regs,
                                                  std::uint32_t attributes) {
  const std::uint64_t permutation = regs[0x2BB] | std::uint64_t{regs[0x2BC]} << 32;
  std::vector<VertexInputs> out(vertices.size());
  for (std::size_t v = 0; v < vertices.size(); ++v) {
    for (std::uint32_t n = 0; n < attributes && n < 16; ++n) {
      out[v][(permutation >> (4 * n)) & 0xF] = vertices[v][n];
    }
  }
  return out;
}

void gather_vertex_inputs(std::span<const std::uint64_t> positions,
                          std::span<const VertexInputs> inputs, std::vector<VertexInputs>& out) {
  out.reserve(out.size() + positions.size());
  for (const std::uint64_t p : positions) {
    base::check(p < inputs.size(), "a draw's position lies past its vertex inputs");
    out.push_back(inputs[static_cast<std::size_t>(p)]);
  }
}

}  // namespace velmor::gpu::raster
