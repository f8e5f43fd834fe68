// Writing and reading the GPU's part of a save state. Floats travel as their bits, so NaNs and
// negative zeros come back unchanged.
#include "velmor-gpu/src/gpu_state_codec.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace velmor::gpu {
namespace {

using base::WireError;
using base::WireReader;
using base::WireWriter;

// A count, then each value as a varint. A zero takes one byte, so 4096 zero registers take 4098
// bytes: two for the count and one for each word.
void put_u32_list(WireWriter& w, std::span<const std::uint32_t> values) {
  w.put_varint(values.size());
  for (const std::uint32_t v : values) w.put_varint(v);
}

base::Result<std::vector<std::uint32_t>, WireError> take_u32_list(WireReader& r) {
  VELMOR_TRY(const std::uint64_t count, r.take_varint());
  std::vector<std::uint32_t> values;
  // The count comes from the input and may be far too large, so it goes through list_reservation
  // with a cap instead of straight into reserve(). The loop still reads the full count, and a
  // count beyond the data ends in the reader's error.
  values.reserve(r.list_reservation(count, U32_LIST_RESERVATION));
  for (std::uint64_t i = 0; i < count; ++i) {
    VELMOR_TRY(const std::uint32_t v, r.take_u32());
    values.push_back(v);
  }
  return values;
}

// Four floats with no count before them, 16 bytes in all.
void put_state_vec4(WireWriter& w, const shader::Vec4& v) {
  for (const float f : v) w.put_f32(f);
}

base::Result<shader::Vec4, WireError> take_state_vec4(WireReader& r) {
  shader::Vec4 v{};
  for (float& f : v) {
    // VELMOR_TRY also assigns to an existing variable, here the component itself. On failure it
    // leaves the function with the reader's error.
    VELMOR_TRY(f, r.take_f32());
  }
  return v;
}

void put_vec4_list(WireWriter& w, std::span<const shader::Vec4> values) {
  w.put_varint(values.size());
  for (const shader::Vec4& v : values) put_state_vec4(w, v);
}

base::Result<std::vector<shader::Vec4>, WireError> take_vec4_list(WireReader& r) {
  VELMOR_TRY(const std::uint64_t count, r.take_varint());
  std::vector<shader::Vec4> values;
  // The cap counts elements, not bytes: 0x10000 vectors of 16 bytes make 1 MiB.
  values.reserve(r.list_reservation(count, VEC4_LIST_RESERVATION));
  for (std::uint64_t i = 0; i < count; ++i) {
    VELMOR_TRY(const shader::Vec4 v, take_state_vec4(r));
    values.push_back(v);
  }
  return values;
}

// Each vertex carries its own count even though a fitting one has 16 inputs. Two such vertices
// take 1 + 2 * (1 + 256) = 515 bytes.
void put_vertex_list(WireWriter& w, const std::vector<std::vector<shader::Vec4>>& vertices) {
  w.put_varint(vertices.size());
  for (const std::vector<shader::Vec4>& v : vertices) put_vec4_list(w, v);
}

base::Result<std::vector<std::vector<shader::Vec4>>, WireError> take_vertex_list(WireReader& r) {
  VELMOR_TRY(const std::uint64_t count, r.take_varint());
  std::vector<std::vector<shader::Vec4>> vertices;
  // This cap covers only the outer vectors. The inputs of each vertex are reserved separately in
  // take_vec4_list.
  vertices.reserve(r.list_reservation(count, VERTEX_LIST_RESERVATION));
  for (std::uint64_t i = 0; i < count; ++i) {
    // Not const, unlike the element in the other list readers, so that the inner vector can be
    // moved into place.
    VELMOR_TRY(std::vector<shader::Vec4> v, take_vec4_list(r));
    vertices.push_back(std::move(v));
  }
  return vertices;
}

// Value before difference, eight bytes a pair. The 6144 lighting pairs take 49152 bytes after a
// two-byte count.
void put_pair_list(WireWriter& w, std::span<const raster::LutPair> pairs) {
  w.put_varint(pairs.size());
  for (const raster::LutPair& p : pairs) {
    w.put_f32(p.value);
    w.put_f32(p.difference);
  }
}

base::Result<std::vector<raster::LutPair>, WireError> take_pair_list(WireReader& r) {
  VELMOR_TRY(const std::uint64_t count, r.take_varint());
  std::vector<raster::LutPair> pairs;
  pairs.reserve(r.list_reservation(count, PAIR_LIST_RESERVATION));
  for (std::uint64_t i = 0; i < count; ++i) {
    raster::LutPair p;
    // The order must be the writer's. Swapped reads would still succeed and silently exchange the
    // two floats.
    VELMOR_TRY(p.value, r.take_f32());
    VELMOR_TRY(p.difference, r.take_f32());
    pairs.push_back(p);
  }
  return pairs;
}

// No count is written because the length is part of the type. Changing N therefore shifts
// everything that follows in the encoding.
template <std::size_t N>
void put_u32_array(WireWriter& w, const std::array<std::uint32_t, N>& values) {
  for (const std::uint32_t v : values) w.put_varint(v);
}

// Fills the caller's array in place, so after an error it may be partly overwritten.
template <std::size_t N>
base::Status<WireError> take_u32_array(WireReader& r, std::array<std::uint32_t, N>& values) {
  for (std::uint32_t& v : values) {
    VELMOR_TRY(v, r.take_u32());
  }
  return {};
}

}  // namespace

// The encoding has no field names or tags, so this order is the format and read_unit_state must
// follow it exactly.
void write_unit_state(WireWriter& w, const shader::UnitState& unit) {
  put_u32_list(w, unit.program);
  put_u32_list(w, unit.descriptors);
  put_vec4_list(w, unit.float_uniforms);
  // Raw bytes, not varints: 0x80 stays one byte here, where a varint would need two.
  for (const auto& uniform : unit.int_uniforms) {
    for (const std::uint8_t b : uniform) w.put_u8(b);
  }
  w.put_varint(unit.bool_uniforms);
  w.put_varint(unit.entry_point);
  w.put_varint(unit.program_write_offset);
  w.put_varint(unit.descriptor_write_offset);
  w.put_varint(unit.float_uniform_index);
  w.put_varint(unit.float_uniform_component);
  w.put_bool(unit.float_uniform_wide);
  put_u32_array(w, unit.float_uniform_staging);
}

// List lengths are taken as they come; ShaderUnit::fits judges them in Gpu::check_state. The
// scalars are held to their widths here, so bool uniforms above 65535 are an error.
base::Result<shader::UnitState, WireError> read_unit_state(WireReader& r) {
  shader::UnitState unit;
  VELMOR_TRY(unit.program, take_u32_list(r));
  VELMOR_TRY(unit.descriptors, take_u32_list(r));
  VELMOR_TRY(unit.float_uniforms, take_vec4_list(r));
  for (auto& uniform : unit.int_uniforms) {
    for (std::uint8_t& b : uniform) {
      VELMOR_TRY(b, r.take_u8());
    }
  }
  VELMOR_TRY(unit.bool_uniforms, r.take_u16());
  VELMOR_TRY(unit.entry_point, r.take_u32());
  VELMOR_TRY(unit.program_write_offset, r.take_u32());
  VELMOR_TRY(unit.descriptor_write_offset, r.take_u32());
  VELMOR_TRY(unit.float_uniform_index, r.take_u32());
  VELMOR_TRY(unit.float_uniform_component, r.take_u32());
  VELMOR_TRY(unit.float_uniform_wide, r.take_bool());
  VELMOR_TRY_STATUS(take_u32_array(r, unit.float_uniform_staging));
  return unit;
}

void write_framebuffer_regs(WireWriter& w, const ScreenRegs& regs) {
  for (const std::uint32_t v : {regs.buffer0_left, regs.buffer0_right, regs.buffer1_left,
                                regs.buffer1_right, regs.stride, regs.format, regs.shown_buffer}) {
    w.put_varint(v);
  }
}

base::Result<ScreenRegs, WireError> read_framebuffer_regs(WireReader& r) {
  ScreenRegs regs;
  // Pointers to the fields let one loop fill them. Their order must stay that of the list in
  // write_framebuffer_regs.
  for (std::uint32_t* v : {&regs.buffer0_left, &regs.buffer0_right, &regs.buffer1_left,
                           &regs.buffer1_right, &regs.stride, &regs.format, &regs.shown_buffer}) {
    VELMOR_TRY(*v, r.take_u32());
  }
  return regs;
}

void write_gpu_counters(WireWriter& w, const GpuState& state) {
  for (const std::uint64_t v :
       {state.frames, state.draws, state.fills, state.transfers, state.vertices}) {
    w.put_varint(v);
  }
}

base::Status<WireError> read_gpu_counters(WireReader& r, GpuState& state) {
  for (std::uint64_t* v :
       {&state.frames, &state.draws, &state.fills, &state.transfers, &state.vertices}) {
    // The counters use the full 64 bits, so they are read without the 32-bit limit of take_u32.
    // The largest value takes ten bytes.
    VELMOR_TRY(*v, r.take_varint());
  }
  return {};
}

// Writes the lists at whatever length they have, so a state of the wrong size still encodes and
// can be read back. The order of the calls is the format.
base::Status<WireError> write_gpu_state(WireWriter& w, const GpuState& state) {
  put_u32_list(w, state.external_regs);
  put_u32_list(w, state.regs);
  write_unit_state(w, state.vertex_unit);
  write_unit_state(w, state.geometry_unit);
  put_vec4_list(w, state.fixed_attributes);
  put_u32_array(w, state.attribute_words);
  w.put_varint(state.attribute_word_index);
  put_vec4_list(w, state.immediate_vertex);
  w.put_varint(state.immediate_attribute);
  put_vertex_list(w, state.immediate_vertices);
  // One byte, 0 or 1, tells whether an address and a size follow. A jump to 0x1000 of size 0x80
  // becomes 01 80 20 80 01.
  w.put_bool(state.pending_jump.has_value());
  if (state.pending_jump) {
    w.put_varint(state.pending_jump->address);
    w.put_varint(state.pending_jump->size);
  }
  write_framebuffer_regs(w, state.top_screen);
  write_framebuffer_regs(w, state.bottom_screen);
  write_gpu_counters(w, state);
  put_pair_list(w, state.lighting);
  put_pair_list(w, state.proctex_pairs);
  // Colours share the code for four-float vectors. The reader assigns take_vec4_list's result to
  // these fields, so Rgba and Vec4 have to stay the same type.
  put_vec4_list(w, state.proctex_colours);
  put_vec4_list(w, state.proctex_colour_differences);
  put_pair_list(w, state.fog);
  return {};
}

// An error in any field returns only the error, not the part read so far. Bytes left after the
// last field are not looked at, so a caller that expects the end has to check for it.
base::Result<GpuState, WireError> read_gpu_state(WireReader& r) {
  GpuState s;
  VELMOR_TRY(s.external_regs, take_u32_list(r));
  VELMOR_TRY(s.regs, take_u32_list(r));
  VELMOR_TRY(s.vertex_unit, read_unit_state(r));
  VELMOR_TRY(s.geometry_unit, read_unit_state(r));
  VELMOR_TRY(s.fixed_attributes, take_vec4_list(r));
  VELMOR_TRY_STATUS(take_u32_array(r, s.attribute_words));
  VELMOR_TRY(s.attribute_word_index, r.take_u32());
  VELMOR_TRY(s.immediate_vertex, take_vec4_list(r));
  VELMOR_TRY(s.immediate_attribute, r.take_u32());
  VELMOR_TRY(s.immediate_vertices, take_vertex_list(r));
  // Reads the byte put_bool wrote, but as an option tag, so a value such as 2 is reported as
  // bad_option_tag and not as bad_bool.
  VELMOR_TRY(const bool has_jump, r.take_option_tag());
  if (has_jump) {
    PendingJump jump;
    VELMOR_TRY(jump.address, r.take_u32());
    VELMOR_TRY(jump.size, r.take_u32());
    s.pending_jump = jump;
  }
  VELMOR_TRY(s.top_screen, read_framebuffer_regs(r));
  VELMOR_TRY(s.bottom_screen, read_framebuffer_regs(r));
  VELMOR_TRY_STATUS(read_gpu_counters(r, s));
  VELMOR_TRY(s.lighting, take_pair_list(r));
  VELMOR_TRY(s.proctex_pairs, take_pair_list(r));
  VELMOR_TRY(s.proctex_colours, take_vec4_list(r));
  VELMOR_TRY(s.proctex_colour_differences, take_vec4_list(r));
  VELMOR_TRY(s.fog, take_pair_list(r));
  return s;
}

}  // namespace velmor::gpu
