// Function discovery over one body of ARM and Thumb code: seeding, the two queues, the walk of
// one function, the gap sweep and the splitting of large functions. Both compilers run it; they
// differ only in their tag numbers and in the static recompiler's set of relocated words.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <vector>

namespace velmor::aot::discover {

// Code map values, one byte per code byte.
inline constexpr std::uint8_t MAP_UNCLAIMED = 0;
inline constexpr std::uint8_t MAP_CODE = 1;
inline constexpr std::uint8_t MAP_DATA = 2;

// The tags the engine gives the starts it finds itself. A seed whose tag is `data_pointer` goes
// to the second queue.
struct DiscoveryTags {
  std::uint8_t call = 1;
  std::uint8_t data_pointer = 2;
  std::uint8_t gap_scan = 6;
};

struct DiscoverySeed {
  std::uint32_t address = 0;  // bit 0: Thumb
  std::uint8_t tag = 0;
};

struct EngineFunction {
  std::uint32_t start = 0;                  // Thumb bit cleared
  std::vector<std::uint32_t> instructions;  // ascending, each once
  std::vector<std::uint32_t> blocks;        // ascending, each once, each also in `instructions`
  std::uint8_t thumb = 0;
  std::uint8_t tag = 0;
};

struct EngineResult {
  std::vector<std::uint8_t> code_map;
  std::vector<EngineFunction> functions;  // ascending by start, each start once
};

struct EngineInput {
  std::span<const std::uint8_t> code;
  std::uint32_t base = 0;
  std::span<const DiscoverySeed> seeds;
  // Absent (null) or the words relocation writes: these are data, and only a literal or table
  // entry listed here can be a code address. An empty set is not an absent one.
  const std::set<std::uint32_t>* relocated = nullptr;
  DiscoveryTags tags;
  // Read-only bytes beside the code (the read-only segment) where a Thumb table jump's
  // addresses may lie; they are read, never decoded or marked.
  std::span<const std::uint8_t> tables = {};
  std::uint32_t tables_base = 0;
};

// Never fails: what cannot be decoded ends a path. A start that could not be decoded at all
// counts as a function while discovery runs but is left out of the result.
[[nodiscard]] EngineResult run_discovery(const EngineInput& input);

}  // namespace velmor::aot::discover
