/*
 * Writes what one GPU-shaded draw needs into the mapped upload buffer and returns four ranges:
 * program block, shading words, vertex inputs and indices. An InputLayout is worked out first,
 * from either packed register values or guest arrays; the shading words carry its fetch
 * descriptions and the fill functions place bytes to match, so layout and fill must change
 * together. The ShadingCache carries program offsets, the shading words and the last paired inputs
 * from draw to draw. A failed step returns its error at once, leaving earlier uploads in place.
 */
#include "velmor-vulkan/src/renderer/stage_shading.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-gpu/src/draw_path.hpp"
#include "velmor-gpu/src/raster/draw_vertices.hpp"
#include "velmor-gpu/src/raster/guest_view.hpp"
#include "velmor-gpu/src/renderer_request.hpp"
#include "velmor-gpu/src/shader/unit.hpp"
#include "velmor-vulkan/src/renderer/upload_room.hpp"

namespace velmor::vulkan::renderer {
namespace {

constexpr std::uint32_t FLOAT_TYPE = 3;
// Every loop over the ranges stops at this count, and an attribute naming a range beyond it is
// left without a fetch.
constexpr std::size_t MAX_ARRAYS = 12;

// Where each input register is fetched from, and the bytes the fetches read.
struct InputLayout {
  // Per register: byte offset of the data, stride, then a packed word with the offset within the
  // vertex in bits 0-7, the type from bit 8 and the component count from bit 16; the last word is
  // 0.
  std::array<std::array<std::uint32_t, 4>, 16> attributes{};
  std::array<gpu::shader::Vec4, 16> defaults{};
  std::array<std::uint64_t, MAX_ARRAYS> array_offsets{};
  std::uint64_t size = 0;
};

// The read registers packed in increasing order, each a float vec4; 16 bytes at least.
InputLayout packed_layout(std::uint16_t read, std::size_t vertices) {
  InputLayout l;
  const auto n = static_cast<std::uint32_t>(std::popcount(read));
  std::uint32_t k = 0;
  for (std::uint32_t r = 0; r < 16; ++r) {
    if ((read & (1U << r)) == 0) continue;
    // With registers 0 and 2 read, n is 2 and the stride 32; register 2 gets k = 1, so its packed
    // word is 16 | 3 << 8 | 4 << 16 = 0x40310. The largest 16 * k is 240, which still fits the low
    // byte.
    l.attributes[r] = {0, 16 * n, 16 * k | FLOAT_TYPE << 8 | 4U << 16, 0};
    ++k;
  }
  // Three vertices of two registers take 96 bytes. The floor of one vec4 keeps the range from
  // being empty when no register is read or there are no vertices.
  l.size = 16 * std::max<std::uint64_t>(1, std::uint64_t{n} * vertices);
  return l;
}

// The arrays one after another at multiples of 4, then 4 spare bytes; every read register
// takes its default, those loaded from an array their fetch too.
InputLayout array_layout(std::uint16_t read, const gpu::raster::GpuArrays& arrays) {
  InputLayout l;
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < arrays.ranges.size() && i < MAX_ARRAYS; ++i) {
    l.array_offsets[i] = at;
    // Lengths 10 and 8 give offsets 0 and 12, an end of 20 and a size of 24 with the spare bytes.
    at += base::align_up(std::uint64_t{arrays.ranges[i].length}, 4);
  }
  l.size = at + 4;
  for (std::uint32_t r = 0; r < 16; ++r) {
    if ((read & (1U << r)) == 0) continue;
    l.defaults[r] = arrays.defaults[r];
    const std::optional<gpu::raster::GpuAttribute>& a = arrays.attributes[r];
    // The register keeps its zeroed fetch words and the default set above.
    if (!a || a->range >= arrays.ranges.size() || a->range >= MAX_ARRAYS) continue;
    // The shader adds the low byte of z; a larger offset within the vertex joins x instead.
    const std::uint64_t base = l.array_offsets[a->range];
    // An offset of 300 would run into the type bits, so with a base of 64 it gives x = 364 and a
    // low byte of 0; an offset of 12 gives x = 64 and a low byte of 12.
    const bool small = a->offset <= 0xFF;
    l.attributes[r] = {static_cast<std::uint32_t>(small ? base : base + a->offset), a->stride,
                       (small ? a->offset : 0U) | a->type << 8 | a->count << 16, 0};
  }
  return l;
}

std::uint32_t float_bits(float f) {
  return std::bit_cast<std::uint32_t>(f);
}

void put_vec4(std::vector<std::uint32_t>& words, std::size_t at, const gpu::shader::Vec4& v) {
  for (std::size_t c = 0; c < 4; ++c) words[at + c] = float_bits(v[c]);
}

// A unit's float, integer and bool uniforms and entry point, from `floats` on.
void put_uniforms(std::vector<std::uint32_t>& words, const gpu::shader::ShaderUnit& unit,
                  std::size_t floats, std::size_t integers, std::size_t flags) {
  for (std::size_t u = 0; u < gpu::shader::FLOAT_UNIFORMS; ++u) {
    put_vec4(words, floats + 4 * u, unit.float_uniforms[u]);
  }
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& b = unit.int_uniforms[i];
    words[integers + 4 * i] = b[0];
    words[integers + 4 * i + 1] = b[1];
    // The third value is signed: going through int8_t turns 0xFF into 0xFFFFFFFF, where plain
    // widening would give 255. The fourth word of each group is not written and stays 0.
    words[integers + 4 * i + 2] =
        static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(b[2])));
  }
  words[flags] = unit.bool_uniforms;
  words[flags + 1] = unit.entry_point;
  // flags + 2 stays 0: the vertex shaders' register reset reads its zero there.
}

void build_shading_words(const gpu::GpuShadedVertices& draw,
                         const gpu::shader::ShaderUnit* geometry, const InputLayout& inputs,
                         float scale, float offset, std::vector<std::uint32_t>& words) {
  // The vector is reused between draws, so assign clears the whole of it; words that nothing below
  // writes are then 0 and not left from an earlier draw. A geometry unit makes the block longer.
  words.assign(geometry != nullptr ? SHADING_GEOMETRY_BYTES / 4 : SHADING_WORDS, 0);
  put_uniforms(words, *draw.vertex_unit, 0, SHADING_INTEGERS, SHADING_FLAGS);
  if (geometry != nullptr) {
    put_uniforms(words, *geometry, SHADING_G_FLOATS, SHADING_G_INTEGERS, SHADING_G_FLAGS);
  }
  std::copy(draw.layout.begin(), draw.layout.end(), words.begin() + SHADING_SEMANTICS);
  words[SHADING_DEPTH_MAP] = float_bits(scale);
  words[SHADING_DEPTH_MAP + 1] = float_bits(offset);
  put_vec4(words, SHADING_VIEWPORT,
           {draw.viewport.x, draw.viewport.y, draw.viewport.width, draw.viewport.height});
  for (std::size_t r = 0; r < 16; ++r) {
    std::copy(inputs.attributes[r].begin(), inputs.attributes[r].end(),
              words.begin() + static_cast<std::ptrdiff_t>(SHADING_ATTRIBUTES + 4 * r));
    put_vec4(words, SHADING_DEFAULTS + 4 * r, inputs.defaults[r]);
  }
}

// The program block of the unit's program, once per fingerprint in a batch.
HardwareResult<std::uint64_t> stage_program(const gpu::shader::ShaderUnit& unit,
                                            const ShadingTarget& t, ShadingCache& cache) {
  // A hit compares nothing but the fingerprint and returns an offset into the upload buffer, good
  // only while the bytes there stand. Nothing here clears the map.
  const std::uint64_t key = unit.fingerprint();
  if (auto found = cache.programs.find(key); found != cache.programs.end()) return found->second;
  VELMOR_TRY(const std::uint64_t at,
             reserve_upload(t.used, PROGRAM_BLOCK_BYTES, t.storage_align, t.upload.size));
  std::uint8_t* out = t.upload.mapped + at;
  // The descriptors follow the program words directly, so PROGRAM_BLOCK_BYTES has to cover both.
  std::memcpy(out, unit.program.data(), 4 * gpu::shader::PROGRAM_SIZE);
  std::memcpy(out + 4 * gpu::shader::PROGRAM_SIZE, unit.descriptors.data(),
              4 * gpu::shader::DESCRIPTOR_SIZE);
  // Entered only after the reservation has succeeded and the bytes are written, so a failure
  // leaves no entry behind.
  cache.programs.emplace(key, at);
  return at;
}

// The guest bytes of each array, found before anything is reserved for them.
HardwareResult<std::array<const std::uint8_t*, MAX_ARRAYS>> array_views(
    const gpu::MemoryContext& memory, const gpu::raster::GpuArrays& arrays) {
  std::array<const std::uint8_t*, MAX_ARRAYS> views{};
  for (std::size_t i = 0; i < arrays.ranges.size() && i < MAX_ARRAYS; ++i) {
    const gpu::raster::GuestRange& range = arrays.ranges[i];
    views[i] = gpu::raster::direct_view(memory, range.address, range.length);
    // One array without a direct view fails the whole draw, so fill_arrays never copies from a
    // null view.
    if (views[i] == nullptr) return std::unexpected(std::string(ARRAY_NOT_IN_ONE_PIECE));
  }
  return views;
}

void fill_packed(std::uint8_t* out, std::uint16_t read, std::span<const gpu::VertexInputs> inputs,
                 std::uint64_t size) {
  // Clears the 16 bytes that are reserved even when the loops write nothing.
  std::memset(out, 0, size);
  for (const gpu::VertexInputs& vertex : inputs) {
    // Register order within a vertex must be that of packed_layout: with registers 0 and 2 read,
    // register 2 of the second vertex lands at 32 + 16 = 48.
    for (std::uint32_t r = 0; r < 16; ++r) {
      if ((read & (1U << r)) == 0) continue;
      std::memcpy(out, vertex[r].data(), 16);
      out += 16;
    }
  }
}

void fill_arrays(std::uint8_t* out, const gpu::raster::GpuArrays& arrays, const InputLayout& layout,
                 const std::array<const std::uint8_t*, MAX_ARRAYS>& views) {
  // Zeroes the gaps between arrays and the spare bytes at the end, which the copies don't reach.
  std::memset(out, 0, layout.size);
  for (std::size_t i = 0; i < arrays.ranges.size() && i < MAX_ARRAYS; ++i) {
    std::memcpy(out + layout.array_offsets[i], views[i], arrays.ranges[i].length);
  }
}

}  // namespace

HardwareResult<std::array<UploadRange, 4>> stage_shading(const gpu::MemoryContext& memory,
                                                         const gpu::GpuShadedVertices& draw,
                                                         float depth_scale, float depth_offset,
                                                         const ShadingTarget& target,
                                                         ShadingCache& cache,
                                                         const gpu::shader::ShaderUnit* geometry) {
  const gpu::shader::ShaderUnit& unit = *draw.vertex_unit;
  VELMOR_TRY(const std::uint64_t program, stage_program(unit, target, cache));

  const std::uint16_t read = unit.inputs_read();
  const InputLayout inputs = draw.arrays != nullptr ? array_layout(read, *draw.arrays)
                                                    : packed_layout(read, draw.inputs.size());
  build_shading_words(draw, geometry, inputs, depth_scale, depth_offset, cache.shading.next);
  const std::uint64_t shading_size = geometry != nullptr ? SHADING_GEOMETRY_BYTES : SHADING_BYTES;
  // The larger alignment serves the block as uniform or storage data: alignments are powers of
  // two, so with 256 and 16 a multiple of 256 meets both.
  VELMOR_TRY(const std::uint64_t shading,
             upload_fragment_uniforms(target.upload, target.used, cache.shading, shading_size,
                                      std::max(target.uniform_align, target.storage_align)));

  const std::uint64_t index_size = std::uint64_t{4} * draw.indices.size();
  const std::optional<PairedInputs>& paired = cache.paired;
  // Reuses the inputs and indices of the last PairedMain draw. The batch must match because the
  // offsets belong to its uploads. Beyond that only the sizes are compared, never the bytes, so
  // the caller's InBetween mode has to vouch for equal contents. Program and shading words were
  // still staged for this draw.
  if (target.mode == DrawMode::InBetween && paired && paired->batch_serial == target.batch_serial &&
      paired->index_size == index_size && paired->input_size == inputs.size) {
    return std::array<UploadRange, 4>{UploadRange{program, PROGRAM_BLOCK_BYTES},
                                      UploadRange{shading, shading_size},
                                      UploadRange{paired->input_offset, inputs.size},
                                      UploadRange{paired->index_offset, index_size}};
  }

  std::array<const std::uint8_t*, MAX_ARRAYS> views{};
  if (draw.arrays != nullptr) {
    VELMOR_TRY(views, array_views(memory, *draw.arrays));
  }
  VELMOR_TRY(const std::uint64_t input,
             reserve_upload(target.used, inputs.size, target.storage_align, target.upload.size));
  if (draw.arrays != nullptr) {
    fill_arrays(target.upload.mapped + input, *draw.arrays, inputs, views);
  } else {
    fill_packed(target.upload.mapped + input, read, draw.inputs, inputs.size);
  }
  // Indices are 32-bit, so six of them take 24 bytes and an alignment of 4 is enough.
  VELMOR_TRY(const std::uint64_t indices,
             reserve_upload(target.used, index_size, 4, target.upload.size));
  // An empty vector's data() may be null, which memcpy must not be given even for a size of 0.
  if (index_size != 0) {
    std::memcpy(target.upload.mapped + indices, draw.indices.data(), index_size);
  }
  // Remembered only once both reservations and copies are done, so a failed draw never leaves half
  // a pair. Other modes leave the stored pair as it is.
  if (target.mode == DrawMode::PairedMain) {
    cache.paired = PairedInputs{.input_offset = input,
                                .input_size = inputs.size,
                                .batch_serial = target.batch_serial,
                                .index_offset = indices,
                                .index_size = index_size};
  }
  // Callers tell the ranges apart by position, so this order must stay the same as in the early
  // return above.
  return std::array<UploadRange, 4>{
      UploadRange{program, PROGRAM_BLOCK_BYTES}, UploadRange{shading, shading_size},
      UploadRange{input, inputs.size}, UploadRange{indices, index_size}};
}

}  // namespace velmor::vulkan::renderer
