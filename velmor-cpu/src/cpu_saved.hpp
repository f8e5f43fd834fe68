// The saved form of the CPU in a save state, in the compact encoding: the registers of every
// mode, the status registers, the VFP and CP15 registers, the exclusive monitor, the two flag
// bytes and the tick counter; and the pieces of it that the saved kernel and threads share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor-base/src/wire.hpp"
#include "velmor-cpu/src/cpu.hpp"

namespace velmor::cpu {

// Room a list of u32 pairs reserves before its pairs arrive (1 MiB of pairs).
inline constexpr std::size_t U32_PAIR_LIST_RESERVATION = 131072;

// The whole Cpu; never fails.
base::Status<base::WireError> write_cpu_state(base::WireWriter& w, const Cpu& cpu);
// A complete new Cpu, or the first error.
[[nodiscard]] base::Result<Cpu, base::WireError> read_cpu_state(base::WireReader& r);

// The twelve fields n, z, c, v, q, ge (raw), e, a, i, f, t and the mode as its index 0 to 6.
void write_psr(base::WireWriter& w, const Psr& psr);
[[nodiscard]] base::Result<Psr, base::WireError> read_psr(base::WireReader& r);

// tpidrurw, tpidruro, tpidrprw, control, icache_flush_all and icache_ranges.
void write_cp15(base::WireWriter& w, const Cpu& cpu);
// Into `cpu`'s CP15 fields, which are unspecified after an error.
[[nodiscard]] base::Status<base::WireError> read_cp15(base::WireReader& r, Cpu& cpu);

// A list of two-u32 records (IcacheRange, a waiter of an address arbiter): the count, then
// each record's two members as varints.
template <class Pair>
void write_u32_pair_list(base::WireWriter& w, std::span<const Pair> pairs) {
  w.put_varint(pairs.size());
  for (const auto& [first, second] : pairs) {
    w.put_varint(first);
    w.put_varint(second);
  }
}

template <class Pair>
[[nodiscard]] base::Result<std::vector<Pair>, base::WireError> read_u32_pair_list(
    base::WireReader& r) {
  VELMOR_TRY(const std::uint64_t count, r.take_varint());
  std::vector<Pair> pairs;
  pairs.reserve(r.list_reservation(count, U32_PAIR_LIST_RESERVATION));
  for (std::uint64_t i = 0; i < count; ++i) {
    VELMOR_TRY(const std::uint32_t first, r.take_u32());
    VELMOR_TRY(const std::uint32_t second, r.take_u32());
    pairs.push_back(Pair{first, second});
  }
  return pairs;
}

void write_opt_u32(base::WireWriter& w, const std::optional<std::uint32_t>& value);
[[nodiscard]] base::Result<std::optional<std::uint32_t>, base::WireError> read_opt_u32(
    base::WireReader& r);
void write_opt_u64(base::WireWriter& w, const std::optional<std::uint64_t>& value);
[[nodiscard]] base::Result<std::optional<std::uint64_t>, base::WireError> read_opt_u64(
    base::WireReader& r);

// Fixed arrays of u32 varints, with no count: the 16 core and 32 VFP registers.
template <std::size_t N>
void write_u32_array(base::WireWriter& w, const std::array<std::uint32_t, N>& values) {
  for (const std::uint32_t v : values) w.put_varint(v);
}

template <std::size_t N>
[[nodiscard]] base::Status<base::WireError> read_u32_array(base::WireReader& r,
                                                           std::array<std::uint32_t, N>& values) {
  for (std::uint32_t& v : values) {
    VELMOR_TRY(v, r.take_u32());
  }
  return {};
}

}  // namespace velmor::cpu
