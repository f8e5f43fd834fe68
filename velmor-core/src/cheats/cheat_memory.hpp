// Guest memory as cheats reach it: the state of one frame's run of the cheats, and their reads
// and writes, which change only what differs, write through read-only code, note code they
// change and record what an enhancement replaced.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "velmor-core/src/cheats/cheat_list.hpp"

namespace velmor::memory {
class GuestMemory;
}

namespace velmor::core::cheats {

// [start, end), in 64 bits so a range may end at 4 GiB.
struct GuestRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  [[nodiscard]] bool contains(std::uint32_t a) const { return a >= start && a < end; }
};

struct CheatFrame {
  memory::GuestMemory& memory;
  std::uint32_t buttons = 0;           // the console's button word for this frame
  GuestRange text{};                   // the executable's text segment; empty without one
  std::vector<GuestRange> modules{};   // the loaded code modules' code, in the System's order
  bool code_changed = false;           // a write changed bytes of the text segment
  std::vector<std::size_t> touched{};  // modules a write changed, once each, in order
  std::map<std::uint32_t, SavedByte>* tracked = nullptr;  // while an enhancement runs
};

// The little-endian value of `size` bytes (1, 2 or 4); 0 unless both ends are mapped.
[[nodiscard]] std::uint32_t cheat_read(CheatFrame& frame, std::uint32_t address,
                                       std::uint32_t size);
// Writes the low `size` bytes of value where both ends are mapped and memory differs.
void cheat_write(CheatFrame& frame, std::uint32_t address, std::uint32_t size, std::uint32_t value);

}  // namespace velmor::core::cheats
