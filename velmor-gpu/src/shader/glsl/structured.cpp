// Structured code for program flow: every block the program opens nested in the one around it,
// calls inlined, skipped code under an if, flagged jumps out of what an enclosing jump skips,
// and a geometry program's one backward jump as a bounded loop.
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "velmor-gpu/src/shader/glsl/expressions.hpp"
#include "velmor-gpu/src/shader/glsl/translator.hpp"
#include "velmor-gpu/src/shader/vec4.hpp"

namespace velmor::gpu::shader::glsl {
namespace {

using isa::OpCode;

// Passes a loop can make: the console's loop counts are 8 bits.
constexpr std::uint64_t LOOP_PASSES = 256;
// Passes of the geometry loop the cost counts, though its GLSL allows 64.
constexpr std::uint64_t BACK_PASSES = 16;

constexpr std::uint64_t MOST_COST = std::numeric_limits<std::uint64_t>::max();

// Costs saturate: loops nested deep enough to pass 64 bits are refused as too costly anyway.
std::uint64_t cost_plus(std::uint64_t a, std::uint64_t b) {
  return a > MOST_COST - b ? MOST_COST : a + b;
}

std::uint64_t cost_times(std::uint64_t passes, std::uint64_t each) {
  return each != 0 && passes > MOST_COST / each ? MOST_COST : passes * each;
}

std::unexpected<std::string> refused(std::string text) {
  return std::unexpected(std::move(text));
}

}  // namespace

base::Result<void, std::string> Translator::structured(std::string& out) {
  Attempt attempt;
  if (geometry) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> backward;
    for (const auto& [start, run] : runs) {
      if (run.exit.kind != Exit::Flow) continue;
      const Op& op = ops[run.exit.at];
      if (op.opcode != OpCode::JmpC && op.opcode != OpCode::JmpU) continue;
      const std::uint32_t destination = op.instruction.flow_target()[0];
      if (destination <= run.exit.at) backward.emplace_back(run.exit.at, destination);
    }
    if (backward.size() == 1) attempt.back_jump = backward.front();
  }
  std::string body;
  const auto cost = block(body, attempt, Level{.from = entry, .back_exit = std::nullopt});
  if (!cost) return refused(cost.error());
  if (!attempt.pending.empty()) return refused("a jump goes past the program's end");
  // Only the dispatcher reproduces the interpreting shader's cut-off at its budget.
  if (*cost >= BUDGET) return refused(fmt::format("it may run {} instructions", *cost));
  for (const std::uint32_t flag : attempt.flags) {
    out += fmt::format("    bool jumped{} = false;\n", flag);
  }
  out += body;
  return {};
}

base::Result<std::uint64_t, std::string> Translator::block(std::string& out, Attempt& attempt,
                                                           const Level& level) {
  // Destinations an enclosing level is responsible for.
  const std::set<std::uint32_t> outer = attempt.pending;
  // Destinations whose code this level guards, innermost last.
  std::vector<std::uint32_t> guards;
  std::uint64_t cost = 0;
  std::uint32_t at = level.from;

  const auto indent = [&] { return std::string(4 * (level.level + guards.size()), ' '); };
  const auto write = [&](std::string_view text) {
    out += indent();
    out += text;
    out += '\n';
  };
  const auto deeper = [&](std::uint32_t by) {
    return level.level + static_cast<std::uint32_t>(guards.size()) + by;
  };

  bool done = false;
  while (!done) {
    while (!guards.empty() && guards.back() == at) {
      guards.pop_back();
      write("}");
      // Down again, so that a loop's next pass starts clean.
      write(fmt::format("jumped{} = false;", at));
      attempt.pending.erase(at);
    }
    if (!outer.contains(at) && attempt.pending.contains(at)) {
      // Reached right where the code jumped out of ended.
      attempt.pending.erase(at);
      write(fmt::format("jumped{} = false;", at));
    }
    if (at == level.end) break;
    if (level.end != FINISHED && at > level.end) {
      return refused(fmt::format("execution passes the end of a block at {}", level.end));
    }
    if (guards.empty() && attempt.back_jump) {
      const auto [jump, head] = *attempt.back_jump;
      if (at == head && (level.end == FINISHED || jump < level.end)) {
        attempt.back_jump.reset();
        write("for (uint back_iter = 0u; back_iter < 64u; back_iter++) {");
        const auto body = block(out, attempt,
                                Level{.from = head,
                                      .end = jump,
                                      .real = true,
                                      .depth = level.depth + 1,
                                      .in_loop = true,
                                      .level = level.level + 1,
                                      .back_exit = jump + 1});
        if (!body) return body;
        write(fmt::format("    if (!({})) {{", taken(ops[jump], prefix)));
        write("        break;");
        write("    }");
        write("}");
        cost = cost_plus(cost, cost_times(BACK_PASSES, cost_plus(*body, 1)));
        at = jump + 1;
        continue;
      }
    }
    if (at >= PROGRAM_SIZE || at >= ops.size()) {
      if (level.end != FINISHED || !guards.empty()) return refused("a block runs past the program");
      write("return;");
      break;
    }
    if (++attempt.emitted > STRUCTURED_LONGEST) {
      return refused(fmt::format("more than {} instructions inlined", STRUCTURED_LONGEST));
    }

    const Op& op = ops[at];
    const auto [destination, count] = op.instruction.flow_target();
    const std::uint32_t next = at + 1;
    const std::size_t raised_before = attempt.raised.size();
    const auto nested = [&](std::uint32_t from, std::uint32_t end, bool real, std::uint32_t by) {
      return block(out, attempt,
                   Level{.from = from,
                         .end = end,
                         .real = real,
                         .depth = real ? level.depth + 1 : level.depth,
                         .in_loop = level.in_loop,
                         .level = deeper(by),
                         .back_exit = level.back_exit});
    };

    switch (op.opcode.kind()) {
      case OpCode::End:
      case OpCode::Break:
        if (op.opcode == OpCode::Break && !level.in_loop) {
          return refused(fmt::format("a break at {} outside a loop", at));
        }
        write(op.opcode == OpCode::End ? "return;" : "break;");
        cost = cost_plus(cost, 1);
        if (guards.empty()) {
          done = true;
        } else {
          // What lies between runs only when jumped to; it is not written.
          at = guards.back();
        }
        continue;
      case OpCode::Call:
      case OpCode::CallC:
      case OpCode::CallU: {
        if (level.depth >= BLOCK_LIMIT) return refused("calls nest past the block stack");
        write(fmt::format("if ({}) {{", taken(op, prefix)));
        const auto body = nested(destination, destination + count, true, 1);
        if (!body) return body;
        write("}");
        cost = cost_plus(cost, cost_plus(*body, 1));
        at = next;
        break;
      }
      case OpCode::IfU:
      case OpCode::IfC: {
        if (level.depth >= BLOCK_LIMIT) return refused("ifs nest past the block stack");
        const std::uint32_t body_end = next + (destination - std::min(next, destination));
        const std::uint32_t after = destination + count;
        if (after <= at) return refused(fmt::format("an if at {} goes back", at));
        write(fmt::format("if ({}) {{", taken(op, prefix)));
        const auto then = nested(next, body_end, true, 1);
        if (!then) return then;
        write("} else {");
        const auto otherwise = nested(destination, after, true, 1);
        if (!otherwise) return otherwise;
        write("}");
        cost = cost_plus(cost, cost_plus(std::max(*then, *otherwise), 1));
        at = after;
        break;
      }
      case OpCode::JmpC:
      case OpCode::JmpU: {
        if (destination <= at) return refused(fmt::format("a jump at {} goes back", at));
        const std::string cond = taken(op, prefix);
        if (guards.empty() && level.back_exit == destination) {
          // Out of the geometry loop.
          write(fmt::format("if ({}) {{", cond));
          write("    break;");
          write("}");
          cost = cost_plus(cost, 1);
          at = next;
        } else if (level.end == FINISHED || destination <= level.end) {
          write(fmt::format("if (!({})) {{", cond));
          const auto skipped = nested(next, destination, false, 1);
          if (!skipped) return skipped;
          write("}");
          cost = cost_plus(cost, cost_plus(*skipped, 1));
          at = destination;
        } else {
          // Out of what an enclosing jump skips: a flag guards the way to the destination.
          if (level.real) return refused(fmt::format("a jump at {} leaves its block", at));
          write(fmt::format("if ({}) {{", cond));
          write(fmt::format("    jumped{} = true;", destination));
          write("}");
          attempt.flags.insert(destination);
          attempt.pending.insert(destination);
          attempt.raised.push_back(destination);
          cost = cost_plus(cost, 1);
          at = next;
        }
        break;
      }
      case OpCode::Loop: {
        if (level.depth >= BLOCK_LIMIT) return refused("loops nest past the block stack");
        if (destination < at) return refused(fmt::format("a loop at {} ends before it", at));
        const std::uint32_t d = level.depth;
        write("{");
        write(fmt::format("    ivec4 integer{} = {}integers[{}];", d, prefix,
                          op.instruction.integer_index()));
        write(fmt::format("    address.z = integer{}.y;", d));
        write(fmt::format("    uint repeat{} = uint(integer{}.x);", d, d));
        write(fmt::format("    for (uint n{} = 0u; n{} <= repeat{}; n{}++) {{", d, d, d, d));
        const auto body = block(out, attempt,
                                Level{.from = next,
                                      .end = destination + 1,
                                      .real = true,
                                      .depth = level.depth + 1,
                                      .in_loop = true,
                                      .level = deeper(2),
                                      .back_exit = std::nullopt});
        if (!body) return body;
        // After every pass, the last included, as at a block end; a break leaves before it.
        write(fmt::format("        address.z += integer{}.z;", d));
        write("    }");
        write("}");
        cost = cost_plus(cost, cost_plus(cost_times(LOOP_PASSES, cost_plus(*body, 1)), 1));
        at = destination + 1;
        break;
      }
      case OpCode::BreakC:
        if (!level.in_loop) return refused(fmt::format("a break at {} outside a loop", at));
        write(fmt::format("if ({}) {{", taken(op, prefix)));
        write("    break;");
        write("}");
        cost = cost_plus(cost, 1);
        at = next;
        break;
      default:
        instruction(out, at, indent());
        cost = cost_plus(cost, 1);
        at = next;
        break;
    }

    if (!guards.empty() && at > guards.back()) {
      return refused(fmt::format("execution passes a jump's destination at {}", guards.back()));
    }
    // Jumps out of what just ran whose destinations lie ahead: the way to each is guarded, the
    // furthest outermost. A destination flagged again meanwhile is guarded again, even where an
    // enclosing guard holds it, since that guard was entered before the flag went up.
    const std::set<std::uint32_t> again(
        attempt.raised.begin() + static_cast<std::ptrdiff_t>(raised_before), attempt.raised.end());
    for (auto it = attempt.pending.rbegin(); it != attempt.pending.rend() && *it > at; ++it) {
      const std::uint32_t target = *it;
      const bool guarded = std::ranges::find(guards, target) != guards.end();
      if (!again.contains(target) && (outer.contains(target) || guarded)) continue;
      if (!guards.empty() && target > guards.back()) {
        return refused(fmt::format("jumps to {} and {} cross", target, guards.back()));
      }
      write(fmt::format("if (!jumped{}) {{", target));
      guards.push_back(target);
    }
  }

  while (!guards.empty()) {
    if (level.real) {
      return refused(fmt::format("a jump to {} leaves its block", guards.back()));
    }
    guards.pop_back();
    write("}");
  }
  return cost;
}

}  // namespace velmor::gpu::shader::glsl
