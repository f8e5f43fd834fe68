/*
 * Takes register writes for one shader unit and turns them into program words, descriptors and
 * uniforms. Uploads go through cursors that advance with each word, so a cursor is written first
 * and its data after it. Float uniforms gather in a staging array until a vector is complete, then
 * are converted and stored in both plain and wide form. A changed program or descriptor word drops
 * the decoded program. The state can be copied for use elsewhere or saved and restored, with the
 * derived parts rebuilt as needed.
 */
#include "velmor-gpu/src/shader/unit.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "velmor-base/src/debug_format.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/shader/isa/operand_descriptor.hpp"
#include "velmor-gpu/src/shader/program.hpp"

namespace velmor::gpu::shader {

ShaderUnit::ShaderUnit()
    : program(PROGRAM_SIZE, 0),
      descriptors(DESCRIPTOR_SIZE, 0),
      float_uniforms(FLOAT_UNIFORMS, ZERO),
      wide_uniforms(FLOAT_UNIFORMS),
      wide_source_(FLOAT_UNIFORMS, ZERO) {}

ShaderUnit::~ShaderUnit() = default;

void ShaderUnit::write_register(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case 0:
      bool_uniforms = static_cast<std::uint16_t>(value);
      break;
    case 1:
    case 2:
    case 3:
    case 4:
      // The lowest byte is the first component: 0x04030201 gives 1, 2, 3, 4.
      for (std::size_t b = 0; b < 4; ++b) {
        int_uniforms[offset - 1][b] = static_cast<std::uint8_t>(value >> (8 * b));
      }
      break;
    case 10:
      entry_point = value & 0xFFF;
      break;
    case 16:
      set_float_uniform_index(value);
      break;
    case 27:
      program_write_offset = value & 0xFFF;
      break;
    case 37:
      descriptor_write_offset = value & 0x7F;
      break;
    default:
      // The eight offsets of a data window all act alike; the cursor, not the offset, decides
      // where a word goes. Offsets that match nothing are ignored.
      if (offset >= 17 && offset <= 24) {
        upload_float_uniform(value);
      } else if (offset >= 28 && offset <= 35) {
        upload_program(value);
      } else if (offset >= 38 && offset <= 45) {
        upload_descriptor(value);
      }
      break;
  }
}

// Once the cursor reaches the end, further words are dropped until it is set again.
void ShaderUnit::upload_program(std::uint32_t word) {
  if (program_write_offset >= PROGRAM_SIZE) return;
  // Titles upload the whole program again on every switch: an unchanged word keeps `decoded`.
  if (program[program_write_offset] != word) {
    program[program_write_offset] = word;
    decoded.reset();
  }
  // Moves on for unchanged words too, so the following words still land in their places.
  ++program_write_offset;
}

void ShaderUnit::upload_descriptor(std::uint32_t word) {
  if (descriptor_write_offset >= DESCRIPTOR_SIZE) return;
  if (descriptors[descriptor_write_offset] != word) {
    descriptors[descriptor_write_offset] = word;
    decoded.reset();
  }
  ++descriptor_write_offset;
}

// Starts a new run and drops any partly gathered vector. Bit 31 selects four 32-bit words per
// vector instead of three words of packed 24-bit floats. The index can be as high as 127;
// complete_vector() drops those beyond the last uniform.
void ShaderUnit::set_float_uniform_index(std::uint32_t raw) {
  float_uniform_index_ = raw & 0x7F;
  float_uniform_component_ = 0;
  float_uniform_wide_ = (raw >> 31) != 0;
}

void ShaderUnit::upload_float_uniform(std::uint32_t word) {
  const std::size_t needed = float_uniform_wide_ ? 4 : 3;
  // restore() takes the component count as it was saved, so it is checked before it is used as an
  // index.
  if (float_uniform_component_ < 4) float_uniform_staging_[float_uniform_component_] = word;
  ++float_uniform_component_;
  if (float_uniform_component_ < needed) return;
  float_uniform_component_ = 0;
  complete_vector();
}

// Gives the same result as sending the words one by one, but copies whole vectors at once. With
// one word already staged in 24-bit mode, seven more go as two to finish that vector, three as a
// whole vector and two left staged for the next call.
void ShaderUnit::upload_float_uniforms(std::span<const std::uint32_t> words) {
  std::size_t at = 0;
  while (float_uniform_component_ != 0 && at < words.size()) upload_float_uniform(words[at++]);
  const std::size_t n = float_uniform_wide_ ? 4 : 3;
  while (words.size() - at >= n) {
    std::copy_n(words.begin() + static_cast<std::ptrdiff_t>(at), n, float_uniform_staging_.begin());
    at += n;
    complete_vector();
  }
  while (at < words.size()) upload_float_uniform(words[at++]);
}

void ShaderUnit::complete_vector() {
  const auto& s = float_uniform_staging_;
  Vec4 value{};
  if (float_uniform_wide_) {
    // The first word of a vector is w.
    value = {std::bit_cast<float>(s[3]), std::bit_cast<float>(s[2]), std::bit_cast<float>(s[1]),
             std::bit_cast<float>(s[0])};
  } else {
    // s0 s1 s2 as one 96-bit string, s0 most significant: w, z, y, x from the top.
    const std::uint32_t w = s[0] >> 8;
    // The middle fields straddle two words. For 0x11111122, 0x22223333, 0x33444444 the result is w
    // 0x111111, z 0x222222, y 0x333333 and x 0x444444.
    const std::uint32_t z = ((s[0] & 0xFF) << 16) | (s[1] >> 16);
    const std::uint32_t y = ((s[1] & 0xFFFF) << 8) | (s[2] >> 24);
    const std::uint32_t x = s[2] & 0xFFFFFF;
    value = {isa::decode_float24(x), isa::decode_float24(y), isa::decode_float24(z),
             isa::decode_float24(w)};
  }
  // The NaN is only logged; it is stored like any other value.
  if (std::ranges::any_of(value, [](float f) { return std::isnan(f); })) {
    static auto& nan_log = log::logger("velmor_gpu::shader::nan");
    nan_log.trace("uniform c{} set to NaN {} from [{:08X}] ({} bit)", float_uniform_index_,
                  base::debug(value), fmt::join(s, ", "), float_uniform_wide_ ? 32 : 24);
  }
  if (float_uniform_index_ < FLOAT_UNIFORMS) store_uniform(float_uniform_index_, value);
  // Keeps counting past c95: later vectors of the run are dropped.
  ++float_uniform_index_;
}

// Writes the value, its wide form and the record of what the wide form was built from together, so
// that sync_wide_uniforms() can trust the record.
void ShaderUnit::store_uniform(std::size_t index, const Vec4& value) {
  float_uniforms[index] = value;
  wide_uniforms[index] = batch::splat(value);
  wide_source_[index] = value;
}

// Catches up after float_uniforms was changed directly, without store_uniform(). Only vectors that
// differ from the recorded source are splatted again.
void ShaderUnit::sync_wide_uniforms() {
  for (std::size_t i = 0; i < FLOAT_UNIFORMS; ++i) {
    const Vec4& v = float_uniforms[i];
    const Vec4& was = wide_source_[i];
    // By bits, so a change of zero sign rebuilds; a NaN always rebuilds.
    bool changed = false;
    for (std::size_t k = 0; k < 4; ++k) {
      changed = changed || std::isnan(v[k]) ||
                std::bit_cast<std::uint32_t>(v[k]) != std::bit_cast<std::uint32_t>(was[k]);
    }
    if (changed) store_uniform(i, v);
  }
}

// The decoded program is shared through its pointer rather than decoded again. The map of kept
// programs is not taken along.
ShaderUnit ShaderUnit::snapshot() const {
  ShaderUnit copy;
  copy.program = program;
  copy.descriptors = descriptors;
  copy.float_uniforms = float_uniforms;
  copy.wide_uniforms = wide_uniforms;
  copy.wide_source_ = wide_source_;
  copy.int_uniforms = int_uniforms;
  copy.bool_uniforms = bool_uniforms;
  copy.entry_point = entry_point;
  copy.program_write_offset = program_write_offset;
  copy.descriptor_write_offset = descriptor_write_offset;
  copy.float_uniform_index_ = float_uniform_index_;
  copy.float_uniform_component_ = float_uniform_component_;
  copy.float_uniform_wide_ = float_uniform_wide_;
  copy.float_uniform_staging_ = float_uniform_staging_;
  copy.decoded = decoded;
  return copy;
}

// Leaves out the wide uniforms and the decoded program, since both can be derived from what is
// saved.
UnitState ShaderUnit::saved() const {
  UnitState s;
  s.program = program;
  s.descriptors = descriptors;
  s.float_uniforms = float_uniforms;
  s.int_uniforms = int_uniforms;
  s.bool_uniforms = bool_uniforms;
  s.entry_point = entry_point;
  s.program_write_offset = static_cast<std::uint32_t>(program_write_offset);
  s.descriptor_write_offset = static_cast<std::uint32_t>(descriptor_write_offset);
  s.float_uniform_index = static_cast<std::uint32_t>(float_uniform_index_);
  s.float_uniform_component = static_cast<std::uint32_t>(float_uniform_component_);
  s.float_uniform_wide = float_uniform_wide_;
  s.float_uniform_staging = float_uniform_staging_;
  return s;
}

bool ShaderUnit::fits(const UnitState& state) {
  return state.program.size() == PROGRAM_SIZE && state.descriptors.size() == DESCRIPTOR_SIZE &&
         state.float_uniforms.size() == FLOAT_UNIFORMS;
}

bool ShaderUnit::restore(const UnitState& state) {
  // The sizes are checked before anything is assigned, so a refused state leaves the unit as it
  // was.
  if (!fits(state)) return false;
  program = state.program;
  descriptors = state.descriptors;
  float_uniforms = state.float_uniforms;
  // Must follow the assignment above: it compares the new values with the ones the wide forms were
  // built from.
  sync_wide_uniforms();
  int_uniforms = state.int_uniforms;
  bool_uniforms = state.bool_uniforms;
  entry_point = state.entry_point;
  program_write_offset = state.program_write_offset;
  descriptor_write_offset = state.descriptor_write_offset;
  float_uniform_index_ = state.float_uniform_index;
  float_uniform_component_ = state.float_uniform_component;
  float_uniform_wide_ = state.float_uniform_wide;
  float_uniform_staging_ = state.float_uniform_staging;
  // The kept programs stay: they are keyed by their words.
  decoded.reset();
  return true;
}

}  // namespace velmor::gpu::shader
