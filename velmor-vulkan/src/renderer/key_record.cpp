// The pipeline lists' records, written and read field by field in little-endian order.
#include "velmor-vulkan/src/renderer/key_record.hpp"

#include <algorithm>
#include <type_traits>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/result.hpp"

namespace velmor::vulkan::renderer {
namespace {

// `type_identity_t` keeps T from being deduced from the argument, so each call has to name the
// field's type and with it the width in the file.
template <class T>
void append_record_field(std::vector<std::uint8_t>& out, std::type_identity_t<T> value) {
  const std::size_t at = out.size();
  // The address is taken after the resize, which may move the buffer.
  out.resize(at + sizeof(T));
  base::store_le<T>(out.data() + at, value);
}

constexpr std::uint8_t LOGIC_OP_BYTE_MAX = 16;  // operation 15, + 1

// The fields of the first 12 bytes and the fragment words the record holds; the vertex byte
// is the caller's.
std::optional<PipelineKey> read_key_fields(std::span<const std::uint8_t> record) {
  // Nothing here checks the length: both callers make sure of at least 132 bytes before the fixed
  // offsets are read.
  const std::uint8_t logic = record[5];
  if (logic > LOGIC_OP_BYTE_MAX) return std::nullopt;
  PipelineKey k;
  // The presence byte decides, not the word, so a blend word of 0 stays distinct from no blend at
  // all.
  if (record[4] != 0) k.blend = base::load_le<std::uint32_t>(record.data());
  // Byte 1 is operation 0 and byte 16 is operation 15; byte 0 leaves the operation absent.
  if (logic != 0) k.logic_op = static_cast<std::uint8_t>(logic - 1);
  k.depth = record[6] != 0;
  k.write_mask = base::load_le<std::uint32_t>(record.data() + 8);
  // A 132-byte record gives (132 - 12) / 4 = 30 words and a 140-byte one 32; words past the count
  // keep the key's initial value.
  const std::size_t words = std::min<std::size_t>((record.size() - 12) / 4, FRAGMENT_WORDS);
  for (std::size_t i = 0; i < words; ++i) {
    k.fragment[i] = base::load_le<std::uint32_t>(record.data() + 12 + 4 * i);
  }
  return k;
}

}  // namespace

std::optional<PipelineKey> read_key_record(std::span<const std::uint8_t> record) {
  base::check(record.size() == OLD_KEY_RECORD_BYTES || record.size() == KEY_RECORD_BYTES,
              "a key record is 132 or 140 bytes");
  const std::uint8_t vertex = record[7];
  // Checked before the cast, so that no byte outside the accepted kinds becomes a `VertexKind`.
  if (vertex > static_cast<std::uint8_t>(VertexKind::Interpreted)) return std::nullopt;
  auto k = read_key_fields(record);
  if (k) k->vertex = VertexStage{static_cast<VertexKind>(vertex), 0};
  return k;
}

std::optional<std::pair<PipelineKey, ProgramKey>> read_translated_key_record(
    std::span<const std::uint8_t> record) {
  base::check(record.size() == TRANSLATED_KEY_RECORD_BYTES, "a translated key record is 248 bytes");
  auto k = read_key_fields(record.first(KEY_RECORD_BYTES));
  if (!k) return std::nullopt;
  ProgramKey program;
  // The program follows the 140 key bytes: 8 bytes of hash at 140, 4 of entry point at 148, and
  // the semantics from 152, where 24 words end at 248.
  program.reach_hash = base::load_le<std::uint64_t>(record.data() + 140);
  program.entry_point = base::load_le<std::uint32_t>(record.data() + 148);
  for (std::size_t i = 0; i < PROGRAM_SEMANTICS; ++i) {
    program.semantics[i] = base::load_le<std::uint32_t>(record.data() + 152 + 4 * i);
  }
  return std::pair{*k, program};
}

void append_key_record(std::vector<std::uint8_t>& out, const PipelineKey& key) {
  // The order of these calls is the file format, as the reader uses fixed offsets: blend at 0, its
  // flag at 4, logic operation at 5, depth at 6, vertex kind at 7, write mask at 8, fragment words
  // from 12. A change here needs the same change in `read_key_fields`, and lists already on disk
  // would be misread.
  append_record_field<std::uint32_t>(out, key.blend.value_or(0));
  append_record_field<std::uint8_t>(out, key.blend ? 1U : 0U);
  // 0 for none, else the operation + 1.
  append_record_field<std::uint8_t>(
      out, key.logic_op ? static_cast<std::uint8_t>(*key.logic_op + 1) : std::uint8_t{0});
  append_record_field<std::uint8_t>(out, key.depth ? 1U : 0U);
  append_record_field<std::uint8_t>(out, static_cast<std::uint8_t>(key.vertex.kind));
  append_record_field<std::uint32_t>(out, key.write_mask);
  for (const std::uint32_t word : key.fragment) append_record_field<std::uint32_t>(out, word);
}

void append_translated_key_record(std::vector<std::uint8_t>& out, const PipelineKey& key,
                                  const ProgramKey& program) {
  // The shared start lets `read_key_fields` serve both forms. The key's vertex kind is written as
  // well, though `read_translated_key_record` ignores it.
  append_key_record(out, key);
  append_record_field<std::uint64_t>(out, program.reach_hash);
  append_record_field<std::uint32_t>(out, program.entry_point);
  for (const std::uint32_t s : program.semantics) append_record_field<std::uint32_t>(out, s);
}

}  // namespace velmor::vulkan::renderer
