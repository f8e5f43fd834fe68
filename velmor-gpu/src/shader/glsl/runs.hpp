// A program split into runs of instructions, and execution followed through them with the block
// stack the interpreting vertex shader keeps, every way a condition or loop count can go.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "velmor-base/src/result.hpp"

namespace velmor::gpu::shader {
struct Op;
}

namespace velmor::gpu::shader::glsl {

// Executed instructions after which the interpreting shader stops a program.
inline constexpr std::uint32_t BUDGET = 65536;
// Where an end sends execution: past every block's end and past program memory.
inline constexpr std::uint32_t FINISHED = 0xFFFFFFFF;
// Reachable instructions above which a program is refused.
inline constexpr std::uint32_t LONGEST = 1024;
// Blocks the stack holds; a push onto a full stack is dropped.
inline constexpr std::size_t BLOCK_LIMIT = 16;
// Distinct states (address and open blocks) followed before a program is refused.
inline constexpr std::size_t STATES = 65536;

// How a run ends: falling on to `at`, at an end instruction, or at the flow instruction at `at`.
struct Exit {
  enum Kind : std::uint8_t { Fall, End, Flow };
  Kind kind = End;
  std::uint32_t at = 0;

  bool operator==(const Exit&) const = default;
};

// The instructions from one address up to the next place execution can come in at or leave.
struct Run {
  std::vector<std::uint32_t> body;  // neither end nor flow instructions, in address order
  Exit exit;

  // What the budget counts: the body, and the end or flow instruction that closes the run.
  [[nodiscard]] std::uint32_t length() const {
    return static_cast<std::uint32_t>(body.size()) + (exit.kind == Exit::Fall ? 0U : 1U);
  }

  bool operator==(const Run&) const = default;
};

// A block open on the stack: done at `end`, then on at `back`; a loop repeats from `start`.
struct Open {
  std::uint32_t end = 0;
  std::uint32_t back = 0;
  std::uint32_t start = 0;
  bool is_loop = false;

  auto operator<=>(const Open&) const = default;
};

using Stack = std::vector<Open>;  // innermost last
using Way = std::pair<std::uint32_t, Stack>;

// Where execution can come in: the entry, and every place the flow at `flows` can send it to.
[[nodiscard]] std::set<std::uint32_t> starts(std::span<const Op> ops, std::uint32_t entry,
                                             std::span<const std::uint32_t> flows);

// The run from `start` up to the next start, end or flow instruction, or program memory's end.
[[nodiscard]] Run scan(std::span<const Op> ops, const std::set<std::uint32_t>& starts,
                       std::uint32_t start);

// The blocks that end at `at` resolved, innermost first; a loop's way out before its repeat.
[[nodiscard]] std::vector<Way> settle(std::uint32_t at, const Stack& open);

// Where the flow instruction at `at` can send execution, with the stack each way leaves.
[[nodiscard]] std::vector<Way> follow(const Op& op, std::uint32_t at, const Stack& open);

// Blocks removed up to and including the innermost loop: on at its back; with no loop open, on
// at `next` with an empty stack.
[[nodiscard]] Way broken(const Stack& open, std::uint32_t next);

// Every run execution can reach from `entry`, or "its flow goes more than 65536 ways".
[[nodiscard]] base::Result<std::map<std::uint32_t, Run>, std::string> reachable(
    std::span<const Op> ops, const std::set<std::uint32_t>& starts, std::uint32_t entry);

}  // namespace velmor::gpu::shader::glsl
