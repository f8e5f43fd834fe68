// For the tests that carry a running System into a second one the way a load does: each part
// through its saved form, written from the first and read into the second.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "velmor-base/src/wire.hpp"
#include "velmor-core/src/kernel/kernel_saved.hpp"
#include "velmor-core/src/state/run_state.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-cpu/src/cpu_saved.hpp"
#include "velmor-memory/guest_memory.hpp"
#include "velmor-memory/physical.hpp"
#include "velmor-memory/snapshot.hpp"

namespace velmor::core::carried_state {

// The record `write` gives of `from`, read back by `read` (which must take all of it) into `to`.
template <class Record, class Write, class Read>
void carry(const Record& from, Record& to, Write write, Read read) {
  base::WireWriter out;
  ASSERT_TRUE(write(out, from));
  base::WireReader in(out.bytes());
  auto back = read(in);
  ASSERT_TRUE(back) << static_cast<int>(back.error());
  EXPECT_EQ(in.remaining(), 0u);
  to = std::move(*back);
}

// The memory map, the page ownership and the four physical memories.
inline void carry_memory(const System& from, System& to) {
  base::WireWriter out;
  memory::write_memory_snapshot(out, from.memory->snapshot());
  base::WireReader in(out.bytes());
  const auto snapshot = memory::read_memory_snapshot(in);
  ASSERT_TRUE(snapshot);
  const auto restored = to.memory->restore_snapshot(*snapshot);
  ASSERT_TRUE(restored) << restored.error();
  const memory::PhysicalMemory& a = from.memory->physical();
  memory::PhysicalMemory& b = to.memory->physical();
  for (const auto& [source, target] :
       {std::pair{a.fcram(), b.fcram()}, std::pair{a.vram(), b.vram()},
        std::pair{a.dsp_ram(), b.dsp_ram()}, std::pair{a.axi_wram(), b.axi_wram()}}) {
    ASSERT_EQ(source.size(), target.size());
    std::ranges::copy(source, target.begin());
  }
}

// The CPU, the kernel, the memory and the run loop's own state: what a guest program needs to
// go on running in `to`.
inline void carry_machine(const System& from, System& to) {
  carry(from.cpu, to.cpu, cpu::write_cpu_state, cpu::read_cpu_state);
  carry(*from.kernel, *to.kernel, kernel::write_kernel_state, kernel::read_kernel_state);
  carry_memory(from, to);
  state::RunState run;
  carry(state::capture_run_state(from), run, state::write_run_state, state::read_run_state);
  state::install_run_state(to, std::move(run));
}

}  // namespace velmor::core::carried_state
