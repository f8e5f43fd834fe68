// The saved form of an optional pair of u32 values (two event indices, an address and a
// handle): the option tag, then both members as varints.
#pragma once

#include <cstdint>
#include <optional>

#include "velmor-base/src/result.hpp"
#include "velmor-base/src/wire.hpp"

namespace velmor::core::services {

// `Pair` is any two-member aggregate: std::array<std::uint32_t, 2> or a struct of two u32s.
template <class Pair>
void write_opt_u32_pair(base::WireWriter& w, const std::optional<Pair>& pair) {
  w.put_u8(pair ? 1 : 0);
  if (!pair) return;
  const auto& [first, second] = *pair;
  w.put_varint(first);
  w.put_varint(second);
}

template <class Pair>
[[nodiscard]] base::Result<std::optional<Pair>, base::WireError> read_opt_u32_pair(
    base::WireReader& r) {
  VELMOR_TRY(const bool present, r.take_option_tag());
  if (!present) return std::optional<Pair>();
  VELMOR_TRY(const std::uint32_t first, r.take_u32());
  VELMOR_TRY(const std::uint32_t second, r.take_u32());
  return std::optional(Pair{first, second});
}

}  // namespace velmor::core::services
