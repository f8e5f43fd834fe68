// The interpreter's one fetch-and-step, shared by the run loop and the host's interpret callback.
#pragma once

#include "velmor-cpu/src/cpu.hpp"

namespace velmor::memory {
class GuestMemory;
}

namespace velmor::core {

// One instruction under the step protocol from r15, fetched through the fast table (ticks + 1);
// the caller has installed the memory watch. True when it ended in an exit, given in `exit`.
bool fetch_and_execute(memory::GuestMemory& mem, cpu::Cpu& cpu, cpu::CpuExit& exit);

}  // namespace velmor::core
