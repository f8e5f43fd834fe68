// The code lines of one cheat, executed and skipped.
#include "velmor-core/src/cheats/cheat_run.hpp"

#include <algorithm>

namespace velmor::core::cheats {
namespace {

struct RunState {
  std::uint32_t offset = 0;
  std::uint32_t data = 0;
  std::size_t loop_start = 0;
  std::uint32_t loop_counter = 0;
  bool loop_active = false;
  std::uint32_t skip_depth = 0;
};

bool is_conditional(std::uint8_t kind) {
  return (kind >= 0x3 && kind <= 0xA) || kind == 0xDD;
}

// Whether the conditional holds: 0x3-0x6 on the word, 0x7-0xA on the halfword masked with the
// complement of Y's upper half, 0xDD on the buttons.
bool holds(CheatFrame& frame, const CheatLine& line, std::uint32_t offset) {
  const std::uint32_t address = line.address + offset;
  const std::uint32_t y = line.value;
  if (line.kind == 0xDD) return (frame.buttons & y) == y;
  if (line.kind <= 0x6) {
    const std::uint32_t mem = cheat_read(frame, address, 4);
    switch (line.kind) {
      case 0x3:
        return mem < y;
      case 0x4:
        return mem > y;
      case 0x5:
        return mem == y;
      default:
        return mem != y;
    }
  }
  const auto m = static_cast<std::uint16_t>(cheat_read(frame, address, 2) & ~(y >> 16));
  const auto low = static_cast<std::uint16_t>(y);
  switch (line.kind) {
    case 0x7:
      return m < low;
    case 0x8:
      return m > low;
    case 0x9:
      return m == low;
    default:
      return m != low;
  }
}

// The two words of data line `index`: zeros past the end or where the line did not parse.
std::uint32_t data_word(const Cheat& cheat, std::size_t index, bool second) {
  if (index >= cheat.parsed.size() || !cheat.parsed[index]) return 0;
  return second ? cheat.parsed[index]->value : cheat.parsed[index]->raw;
}

std::size_t data_lines(std::uint32_t bytes) {
  return (std::size_t{bytes} + 7) / 8;
}

// The byte patch of `count` bytes from the lines after `at`, taken only from data lines the
// cheat has and at most `budget` of them, since each line of 8 bytes counts as a step: a count
// past the cheat's end would otherwise sweep the whole address space in one line. The number of
// data lines written from.
std::uint32_t byte_patch(CheatFrame& frame, const Cheat& cheat, std::size_t at,
                         std::uint32_t address, std::uint32_t count, std::uint32_t budget) {
  const std::uint64_t lines = std::min<std::uint64_t>(
      {data_lines(count), cheat.parsed.size() - at - 1, std::uint64_t{budget}});
  const std::uint64_t bytes = std::min<std::uint64_t>(count, lines * 8);
  std::size_t word_index = 0;  // words taken, two a data line
  const auto next_word = [&] {
    const std::uint32_t word = data_word(cheat, at + 1 + word_index / 2, word_index % 2 == 1);
    ++word_index;
    return word;
  };
  std::uint64_t left = bytes;
  for (; left >= 4; left -= 4, address += 4) cheat_write(frame, address, 4, next_word());
  if (left > 0) {
    const std::uint32_t word = next_word();
    for (std::uint32_t i = 0; i < left; ++i) cheat_write(frame, address + i, 1, word >> (8 * i));
  }
  return static_cast<std::uint32_t>(lines);
}

// Executes one line; the next index. A byte patch adds its data lines to `steps`.
std::size_t execute(CheatFrame& frame, const Cheat& cheat, std::size_t at, RunState& r,
                    std::uint32_t& steps) {
  const CheatLine& line = *cheat.parsed[at];
  const std::uint32_t x = line.address;
  const std::uint32_t y = line.value;
  if (is_conditional(line.kind)) {
    r.skip_depth = holds(frame, line, r.offset) ? 0 : 1;
    return at + 1;
  }
  switch (line.kind) {
    case 0x0:
      cheat_write(frame, x + r.offset, 4, y);
      break;
    case 0x1:
      cheat_write(frame, x + r.offset, 2, y);
      break;
    case 0x2:
      cheat_write(frame, x + r.offset, 1, y);
      break;
    case 0xB:
      r.offset = cheat_read(frame, x + r.offset, 4);
      break;
    case 0xC:
      r.loop_start = at;
      r.loop_active = r.loop_counter < y;
      ++r.loop_counter;
      break;
    case 0xD1:
      if (r.loop_active) return r.loop_start;
      r.loop_counter = 0;
      break;
    case 0xD2:
      if (r.loop_active) return r.loop_start;
      r = RunState{};
      break;
    case 0xD3:
      r.offset = y;
      break;
    case 0xD4:
      r.data += y;
      break;
    case 0xD5:
      r.data = y;
      break;
    case 0xD6:
      cheat_write(frame, y + r.offset, 4, r.data);
      r.offset += 4;
      break;
    case 0xD7:
      cheat_write(frame, y + r.offset, 2, r.data);
      r.offset += 2;
      break;
    case 0xD8:
      cheat_write(frame, y + r.offset, 1, r.data);
      r.offset += 1;
      break;
    case 0xD9:
      r.data = cheat_read(frame, y + r.offset, 4);
      break;
    case 0xDA:
      r.data = cheat_read(frame, y + r.offset, 2);
      break;
    case 0xDB:
      r.data = cheat_read(frame, y + r.offset, 1);
      break;
    case 0xDC:
      r.offset += y;
      break;
    case 0xE:
      // The patch line itself is counted by the caller.
      steps += byte_patch(frame, cheat, at, x + r.offset, y, MAX_CHEAT_STEPS - steps - 1);
      return at + 1 + data_lines(y);
    default:  // 0xD0, 0xF, 0xDE, 0xDF and kinds no line has
      break;
  }
  return at + 1;
}

// Passes over one line while skipping; the next index.
std::size_t skip(const Cheat& cheat, std::size_t at, RunState& r) {
  const CheatLine& line = *cheat.parsed[at];
  if (is_conditional(line.kind)) {
    ++r.skip_depth;
  } else if (line.kind == 0xD0) {
    --r.skip_depth;
  } else if (line.kind == 0xD2) {
    // Back at the loop start the skipping ends, as the executed 0xD2 goes back executing:
    // a skipped 0xC would never count, and the loop would spin to the step limit each frame.
    if (r.loop_active) {
      r.skip_depth = 0;
      return r.loop_start;
    }
    r = RunState{};
  } else if (line.kind == 0xE) {
    return at + 1 + data_lines(line.value);
  }
  return at + 1;
}

}  // namespace

std::uint32_t run_cheat(CheatFrame& frame, const Cheat& cheat) {
  RunState r;
  std::size_t at = 0;
  std::uint32_t steps = 0;
  while (at < cheat.parsed.size() && steps < MAX_CHEAT_STEPS) {
    if (!cheat.parsed[at]) {
      ++at;
    } else if (r.skip_depth == 0) {
      at = execute(frame, cheat, at, r, steps);
    } else {
      at = skip(cheat, at, r);
    }
    ++steps;
  }
  return steps;
}

}  // namespace velmor::core::cheats
