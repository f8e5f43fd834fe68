// Program keys hashed and written field by field.
#include "velmor-vulkan/src/renderer/program_key.hpp"

#include "velmor-base/src/fnv.hpp"

namespace velmor::vulkan::renderer {

// Hashes program keys for lookup and converts them to and from a fixed little-endian layout: reach
// hash at byte 0, entry point at 8, semantics from 12. Writer and reader repeat these offsets by
// hand and must change together. The lookup hash mixes whole words, while semantics_hash runs over
// bytes.
std::size_t ProgramKeyHash::operator()(const ProgramKey& key) const {
  std::uint64_t h = key.reach_hash * 0x9E3779B97F4A7C15ULL ^ key.entry_point;
  for (const std::uint32_t s : key.semantics) h = (h ^ s) * base::FNV_PRIME;
  // Folds the high bits into the low ones, which multiplication alone leaves less mixed.
  return static_cast<std::size_t>(h ^ (h >> 29));
}

std::uint64_t semantics_hash(const ProgramKey& key) {
  std::array<std::uint8_t, 4 * PROGRAM_SEMANTICS> bytes{};
  for (std::size_t i = 0; i < PROGRAM_SEMANTICS; ++i) {
    // Fixing the byte order makes the hash the same on every host.
    base::store_le<std::uint32_t>(bytes.data() + 4 * i, key.semantics[i]);
  }
  return base::fnv1a64(std::span<const std::uint8_t>(bytes));
}

void append_program_key(std::vector<std::uint8_t>& out, const ProgramKey& key) {
  std::size_t at = out.size();
  // Grows the buffer once and writes behind what it already holds.
  out.resize(at + PROGRAM_KEY_BYTES);
  base::store_le<std::uint64_t>(out.data() + at, key.reach_hash);
  base::store_le<std::uint32_t>(out.data() + at + 8, key.entry_point);
  at += 12;
  for (const std::uint32_t s : key.semantics) {
    base::store_le<std::uint32_t>(out.data() + at, s);
    at += 4;
  }
}

std::optional<ProgramKey> read_program_key(base::Bytes bytes) {
  // Longer input is accepted and its tail ignored.
  if (bytes.size() < PROGRAM_KEY_BYTES) return std::nullopt;
  ProgramKey key;
  key.reach_hash = base::load_le<std::uint64_t>(bytes.data());
  key.entry_point = base::load_le<std::uint32_t>(bytes.data() + 8);
  for (std::size_t i = 0; i < PROGRAM_SEMANTICS; ++i) {
    key.semantics[i] = base::load_le<std::uint32_t>(bytes.data() + 12 + 4 * i);
  }
  return key;
}

}  // namespace velmor::vulkan::renderer
