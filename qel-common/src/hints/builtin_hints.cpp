// Decoding the built-in function hints.
#include "qel-common/src/hints/builtin_hints.hpp"

#include "velmor-base/src/leb128.hpp"

namespace qel::hints {
namespace {

constexpr std::uint32_t FIRST_VALUE = 0x40000;
constexpr std::size_t RESERVED_ENTRIES = 37'100;

// The port ships no list of its own: no entries.
constexpr std::span<const std::uint8_t> STORED{};

}  // namespace

std::vector<std::uint32_t> decode_function_hints(std::span<const std::uint8_t> encoded) {
  std::vector<std::uint32_t> entries;
  entries.reserve(RESERVED_ENTRIES);
  velmor::base::Leb128Reader reader(encoded);
  std::uint32_t value = FIRST_VALUE;
  while (reader.remaining() > 0) {
    const std::optional<std::uint32_t> delta = reader.uleb_u32();
    if (!delta) break;  // cut short (or too large): a defect of the data, never read past it
    value += *delta;
    entries.push_back(value * 4U);
  }
  return entries;
}

std::span<const std::uint8_t> stored_function_hints() {
  return STORED;
}

std::vector<std::uint32_t> builtin_function_hints(std::uint64_t title_id, std::uint64_t code_hash,
                                                  const SupportedRelease& release,
                                                  std::span<const std::uint8_t> encoded) {
  if (!release.matches(title_id, code_hash)) return {};
  return decode_function_hints(encoded);
}

std::vector<std::uint32_t> builtin_function_hints(std::uint64_t title_id, std::uint64_t code_hash) {
  return builtin_function_hints(title_id, code_hash, built_release(), stored_function_hints());
}

}  // namespace qel::hints
