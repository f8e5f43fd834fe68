// The pipeline lists' records, written field by field in little-endian order.
#include "velmor-gpu/src/raster/hardware/key_record.hpp"

#include <type_traits>

#include "velmor-base/src/bytes.hpp"

namespace velmor::gpu::raster::hardware {
namespace {

// type_identity_t blocks deduction, so each call has to spell out T and the field's width can't
// change with the argument's type.
template <class T>
void append_record_field(std::vector<std::uint8_t>& out, std::type_identity_t<T> value) {
  const std::size_t at = out.size();
  out.resize(at + sizeof(T));
  base::store_le<T>(out.data() + at, value);
}

}  // namespace

// The order and widths are the format: 12 bytes of fixed fields, then 4 for each fragment word.
// Changing either makes records already written unreadable.
void append_key_record(std::vector<std::uint8_t>& out, const PipelineKey& key) {
  append_record_field<std::uint32_t>(out, key.blend.value_or(0));
  // Tells a missing blend from one whose value is 0, as both store 0 in the word before.
  append_record_field<std::uint8_t>(out, key.blend ? 1U : 0U);
  // 0 for none, else the operation + 1.
  append_record_field<std::uint8_t>(
      out, key.logic_op ? static_cast<std::uint8_t>(*key.logic_op + 1) : std::uint8_t{0});
  append_record_field<std::uint8_t>(out, key.depth ? 1U : 0U);
  append_record_field<std::uint8_t>(out, static_cast<std::uint8_t>(key.vertex.kind));
  append_record_field<std::uint32_t>(out, key.write_mask);
  for (const std::uint32_t word : key.fragment) append_record_field<std::uint32_t>(out, word);
}

// The plain record comes first, followed by 8 bytes of hash, 4 of entry point and 4 for each
// semantics word.
void append_translated_key_record(std::vector<std::uint8_t>& out, const PipelineKey& key,
                                  const ProgramKey& program) {
  append_key_record(out, key);
  append_record_field<std::uint64_t>(out, program.reach_hash);
  append_record_field<std::uint32_t>(out, program.entry_point);
  for (const std::uint32_t s : program.semantics) append_record_field<std::uint32_t>(out, s);
}

}  // namespace velmor::gpu::raster::hardware
