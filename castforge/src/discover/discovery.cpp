// The shared discovery engine with the recompiler's tags and relocated set.
#include "castforge/src/discover/discovery.hpp"

#include <optional>
#include <set>
#include <utility>

#include "velmor-aot/src/discover/classify.hpp"
#include "velmor-aot/src/discover/discovery_engine.hpp"
#include "velmor-base/src/bytes.hpp"

namespace castforge::discover {

namespace engine = velmor::aot::discover;

// Hands a code image to the shared engine and moves the functions it returns into a map keyed by
// start. function_code_ranges works on one such function: it joins the instruction addresses into
// runs, reading the code again for the length of each Thumb instruction. It therefore needs the
// same code and base the function was found in, and ascending addresses, since it compares each
// address only with the end of the last run.
Discovery discover_functions(const image::CodeImage& image) {
  std::vector<engine::DiscoverySeed> seeds;
  seeds.reserve(image.seeds.size());
  for (const image::CodeSeed& seed : image.seeds) seeds.push_back({seed.address, seed.tag});
  engine::EngineResult found = engine::run_discovery({
      .code = image.code,
      .base = image.base,
      .seeds = seeds,
      .relocated = image.relocated ? &*image.relocated : nullptr,
      .tags = {.call = TAG_CALL, .data_pointer = TAG_DATA_POINTER, .gap_scan = TAG_GAP_SCAN},
      .tables = image.rodata,
      .tables_base = image.rodata_base,
  });
  Discovery discovery{std::move(found.code_map), {}};
  for (engine::EngineFunction& function : found.functions) {
    // The hint makes an insert cheap when starts arrive in ascending order; another order would
    // cost time but give the same map.
    discovery.functions.emplace_hint(
        discovery.functions.end(), function.start,
        DiscoveredFunction{std::move(function.instructions),
                           std::set<std::uint32_t>(function.blocks.begin(), function.blocks.end()),
                           function.thumb, function.tag});
  }
  return discovery;
}

namespace {

std::optional<std::uint16_t> halfword_at(std::span<const std::uint8_t> code, std::uint32_t base,
                                         std::uint64_t address) {
  // The order matters: below base the subtraction would wrap. The 64-bit address lets a caller ask
  // for the halfword after 0xFFFFFFFE without coming round to 0.
  if (address < base || address - base + 2 > code.size()) return std::nullopt;
  return velmor::base::load_le<std::uint16_t>(code.data() + (address - base));
}

}  // namespace

std::vector<CodeRange> function_code_ranges(std::span<const std::uint8_t> code, std::uint32_t base,
                                            const DiscoveredFunction& function) {
  std::vector<CodeRange> ranges;
  for (const std::uint32_t address : function.instructions) {
    std::uint32_t length = 4;
    if (function.thumb != 0) {
      const std::uint16_t first = halfword_at(code, base, address).value_or(0);
      length = engine::classify_thumb_insn(
                   first, halfword_at(code, base, std::uint64_t{address} + 2), address)
                   .length;
    }
    // A four-byte instruction at 2 ends at 6, so one at 6 extends the run and one at 8 would start
    // a new one.
    if (!ranges.empty() && ranges.back().end == address) {
      ranges.back().end += length;
    } else {
      ranges.push_back({address, std::uint64_t{address} + length});
    }
  }
  return ranges;
}

}  // namespace castforge::discover
