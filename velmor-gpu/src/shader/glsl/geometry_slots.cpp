#include "velmor-gpu/src/shader/glsl/geometry_slots.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "velmor-gpu/src/shader/glsl/translator.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/vec4.hpp"

namespace velmor::gpu::shader::glsl {
namespace {

using isa::OpCode;

// Passes of the backward jump's loop the slots cover.
constexpr std::uint64_t COUNTED_PASSES = 10;
constexpr std::uint64_t MOST_TRIANGLES = 32;

bool is_jump(OpCode opcode) {
  return opcode == OpCode::JmpC || opcode == OpCode::JmpU;
}

// An innermost block that a forward jump opened over a stretch ending just past `at`.
bool skips_to_after(const Stack& open, std::uint32_t at) {
  if (open.empty()) return false;
  const Open& top = open.back();
  return !top.is_loop && top.end == at + 1 && top.back == at + 1;
}

// Where the flow instruction at `at` can lead as the count sees it.
std::vector<Way> emit_ways(const Op& op, std::uint32_t at, const Stack& open) {
  std::vector<Way> ways = follow(op, at, open);
  if (!is_jump(op.opcode)) return ways;
  const std::uint32_t destination = op.instruction.flow_target()[0];
  if (destination <= at) {
    std::erase_if(ways, [&](const Way& way) { return way.first <= at; });
    return ways;
  }
  // follow gives the taken way first. A jump out of the end of a skipped stretch leaves that
  // stretch's blocks behind; not taken, it still falls on to where the stretch ends.
  Way& taken = ways[0];
  if (skips_to_after(taken.second, at) && destination > at + 1) {
    while (skips_to_after(taken.second, at)) taken.second.pop_back();
    return ways;
  }
  Stack& passed = ways[1].second;
  if (passed.size() < BLOCK_LIMIT) passed.push_back({destination, destination, at + 1, false});
  return ways;
}

}  // namespace

std::uint32_t most_emits(const Translator& translator, std::uint32_t at, const Stack& open,
                         bool completes, EmitMemo& memo) {
  const std::vector<Way> settled = settle(at, open);
  if (settled.empty()) return 0;
  const auto& [address, stack] = settled.front();
  if (address >= PROGRAM_SIZE) return 0;
  const auto key = std::make_tuple(address, stack, completes);
  if (const auto found = memo.find(key); found != memo.end()) return found->second;
  const auto run = translator.runs.find(address);
  if (run == translator.runs.end()) return 0;
  // Held while the paths on are counted: flow that comes back here counts nothing more.
  memo.emplace(key, 0);

  std::uint32_t emits = 0;
  for (const std::uint32_t i : run->second.body) {
    const Op& op = translator.ops[i];
    if (op.opcode == OpCode::SetEmit) completes = op.instruction.emit_primitive();
    if (op.opcode == OpCode::Emit && completes) ++emits;
  }
  std::uint32_t after = 0;
  const Exit exit = run->second.exit;
  switch (exit.kind) {
    case Exit::Fall:
      after = most_emits(translator, exit.at, stack, completes, memo);
      break;
    case Exit::End:
      break;
    case Exit::Flow:
      for (const Way& way : emit_ways(translator.ops[exit.at], exit.at, stack)) {
        after = std::max(after, most_emits(translator, way.first, way.second, completes, memo));
      }
      break;
  }
  memo[key] = emits + after;
  return emits + after;
}

std::optional<std::uint32_t> geometry_slots(const Program& program, std::uint32_t entry_point) {
  const auto translator = Translator::create(program, entry_point);
  if (!translator) return std::nullopt;
  std::optional<std::uint32_t> head;
  for (const auto& [start, run] : translator->runs) {
    if (run.exit.kind != Exit::Flow) continue;
    const std::uint32_t at = run.exit.at;
    const Op& op = translator->ops[at];
    const std::uint32_t destination = op.instruction.flow_target()[0];
    switch (op.opcode.kind()) {
      case OpCode::IfU:
      case OpCode::IfC:
        if (destination <= at) return std::nullopt;
        break;
      case OpCode::JmpC:
      case OpCode::JmpU:
        if (destination > at) break;
        if (head) return std::nullopt;
        head = destination;
        break;
      default:
        // Calls and loops need the block stack; a break inside the backward jump's loop would
        // leave it where the console goes on at the next instruction.
        return std::nullopt;
    }
  }
  EmitMemo memo;
  std::uint64_t emits = most_emits(*translator, entry_point, {}, false, memo);
  if (head) emits += (COUNTED_PASSES - 1) * most_emits(*translator, *head, {}, false, memo);
  if (emits < 1 || emits > MOST_TRIANGLES) return std::nullopt;
  return static_cast<std::uint32_t>(3 * emits);
}

}  // namespace velmor::gpu::shader::glsl
