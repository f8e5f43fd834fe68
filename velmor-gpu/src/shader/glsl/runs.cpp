/*
 * Splits a program into runs and finds those execution can reach. `starts` collects the addresses
 * flow can enter at, `scan` cuts a run at the next of them, and `reachable` walks from the entry,
 * alternating `settle`, which closes blocks ending at an address, with `follow`, which takes the
 * flow instruction ending a run. Blocks are only settled between runs, so `starts` must contain
 * the block ends of the flow it is given.
 */
#include "velmor-gpu/src/shader/glsl/runs.hpp"

#include <fmt/format.h>

#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/vec4.hpp"

namespace velmor::gpu::shader::glsl {
namespace {

using isa::OpCode;

constexpr auto MEMORY_END = static_cast<std::uint32_t>(PROGRAM_SIZE);

bool is_flow(OpCode opcode) {
  switch (opcode.kind()) {
    case OpCode::Call:
    case OpCode::CallC:
    case OpCode::CallU:
    case OpCode::IfU:
    case OpCode::IfC:
    case OpCode::JmpC:
    case OpCode::JmpU:
    case OpCode::Loop:
    case OpCode::Break:
    case OpCode::BreakC:
      return true;
    default:
      return false;
  }
}

// A full stack drops the push, as the interpreting shader does.
Stack pushed(const Stack& open, const Open& block) {
  Stack out = open;
  // The jump itself still happens; only the block, and with it the return or repeat, is lost.
  if (out.size() < BLOCK_LIMIT) out.push_back(block);
  return out;
}

}  // namespace

std::set<std::uint32_t> starts(std::span<const Op> ops, std::uint32_t entry,
                               std::span<const std::uint32_t> flows) {
  std::set<std::uint32_t> out{entry};
  for (const std::uint32_t at : flows) {
    const Op& op = ops[at];
    const auto [destination, count] = op.instruction.flow_target();
    const std::uint32_t next = at + 1;
    switch (op.opcode.kind()) {
      case OpCode::Call:
      case OpCode::CallC:
      case OpCode::CallU:
      case OpCode::IfU:
      case OpCode::IfC:
        // `destination + count` is where the block ends, so a run has to stop there for `settle`
        // to see it.
        out.insert({destination, destination + count, next});
        break;
      case OpCode::JmpC:
      case OpCode::JmpU:
        out.insert({destination, next});
        break;
      case OpCode::Loop:
        // A loop's destination is the last instruction of its body, so the block ends one past it.
        out.insert({next, destination + 1});
        break;
      case OpCode::Break:
      case OpCode::BreakC:
      case OpCode::End:
        out.insert(next);
        break;
      default:
        break;
    }
  }
  return out;
}

Run scan(std::span<const Op> ops, const std::set<std::uint32_t>& starts, std::uint32_t start) {
  Run run;
  for (std::uint32_t at = start;; ++at) {
    // `start` is normally in `starts` itself and must not end its own run. The memory test comes
    // first, so `ops` is not read at or past 4096.
    if (at >= MEMORY_END || (at != start && starts.contains(at))) {
      run.exit = {Exit::Fall, at};
      return run;
    }
    const OpCode opcode = ops[at].opcode;
    if (opcode == OpCode::End) {
      run.exit = {Exit::End, 0};
      return run;
    }
    if (is_flow(opcode)) {
      run.exit = {Exit::Flow, at};
      return run;
    }
    run.body.push_back(at);
  }
}

std::vector<Way> settle(std::uint32_t at, const Stack& open) {
  std::vector<Way> settled;
  std::vector<Way> work{{at, open}};
  // A loop with an empty body repeats onto its own end with the same stack; without this set it
  // would be settled forever.
  std::set<Way> seen;
  while (!work.empty()) {
    Way way = std::move(work.back());
    work.pop_back();
    if (!seen.insert(way).second) continue;
    const auto& [address, stack] = way;
    if (stack.empty() || stack.back().end != address) {
      settled.push_back(std::move(way));
      continue;
    }
    const Open& top = stack.back();
    // Last in, first out: the way out is settled before the repeat.
    if (top.is_loop) work.emplace_back(top.start, stack);
    Stack rest(stack.begin(), stack.end() - 1);
    work.emplace_back(top.back, std::move(rest));
  }
  return settled;
}

std::vector<Way> follow(const Op& op, std::uint32_t at, const Stack& open) {
  const auto [destination, count] = op.instruction.flow_target();
  const std::uint32_t next = at + 1;
  const Open call{destination + count, next, destination, false};
  switch (op.opcode.kind()) {
    case OpCode::Call:
      return {{destination, pushed(open, call)}};
    case OpCode::CallC:
    case OpCode::CallU:
      return {{destination, pushed(open, call)}, {next, open}};
    case OpCode::IfU:
    case OpCode::IfC: {
      const IfRanges ranges = if_ranges(at, destination, count);
      const std::uint32_t after = ranges.continuation;
      // For an if at 2 with destination 9 and count 2, the body runs from 3 to 9 and the other
      // part from 9 to 11; both go on at 11.
      const Open body{ranges.then_range[1], after, next, false};
      const Open otherwise{after, after, destination, false};
      return {{next, pushed(open, body)}, {destination, pushed(open, otherwise)}};
    }
    case OpCode::JmpC:
    case OpCode::JmpU:
      return {{destination, open}, {next, open}};
    case OpCode::Loop:
      return {{next, pushed(open, Open{destination + 1, destination + 1, next, true})}};
    case OpCode::Break:
      return {broken(open, next)};
    case OpCode::BreakC:
      return {broken(open, next), {next, open}};
    default:
      return {};
  }
}

Way broken(const Stack& open, std::uint32_t next) {
  for (std::size_t n = open.size(); n-- > 0;) {
    if (open[n].is_loop) return {open[n].back, Stack(open.begin(), open.begin() + n)};
  }
  // Without a loop every open block is dropped, calls included, so nothing returns afterwards.
  return {next, {}};
}

base::Result<std::map<std::uint32_t, Run>, std::string> reachable(
    std::span<const Op> ops, const std::set<std::uint32_t>& starts, std::uint32_t entry) {
  std::map<std::uint32_t, Run> runs;
  std::vector<Way> work{{entry, {}}};
  std::set<Way> seen;
  while (!work.empty()) {
    const Way taken = std::move(work.back());
    work.pop_back();
    for (Way& way : settle(taken.first, taken.second)) {
      const std::uint32_t at = way.first;
      // Tested after `settle`, so a block ending exactly at 4096 still returns. A state is an
      // address with its stack: the same address under other open blocks is followed again, while
      // a repeated state stops here, which ends the walk round loops.
      if (at >= MEMORY_END || seen.contains(way)) continue;
      seen.insert(way);
      if (seen.size() > STATES) {
        return std::unexpected(fmt::format("its flow goes more than {} ways", STATES));
      }
      auto found = runs.find(at);
      // A run depends on its address alone, so it is scanned once however many stacks reach it.
      if (found == runs.end()) found = runs.emplace(at, scan(ops, starts, at)).first;
      const Exit exit = found->second.exit;
      switch (exit.kind) {
        case Exit::Fall:
          work.emplace_back(exit.at, std::move(way.second));
          break;
        case Exit::End:
          break;
        case Exit::Flow:
          for (Way& next : follow(ops[exit.at], exit.at, way.second)) {
            work.push_back(std::move(next));
          }
          break;
      }
    }
  }
  return runs;
}

}  // namespace velmor::gpu::shader::glsl
