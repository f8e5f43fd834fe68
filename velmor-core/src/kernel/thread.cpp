// Moving a guest thread's state into and out of the CPU.
#include "velmor-core/src/kernel/thread.hpp"

namespace velmor::core::kernel {

void save_context(const cpu::Cpu& cpu, GuestThread& thread) {
  thread.r = cpu.r;
  thread.cpsr = cpu.cpsr;
  thread.s = cpu.s;
  thread.fpscr = cpu.fpscr;
  thread.fpexc = cpu.fpexc;
  thread.tls_address = cpu.tpidruro;
}

void load_context(const GuestThread& thread, cpu::Cpu& cpu) {
  cpu.r = thread.r;
  cpu.cpsr = thread.cpsr;
  cpu.s = thread.s;
  cpu.fpscr = thread.fpscr;
  cpu.fpexc = thread.fpexc;
  cpu.tpidruro = thread.tls_address;
  // A reservation taken by the outgoing thread must not let the incoming one's store-exclusive
  // succeed.
  cpu.exclusive = 0;
}

}  // namespace velmor::core::kernel
