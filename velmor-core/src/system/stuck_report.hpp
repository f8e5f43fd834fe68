// The stuck report: a guest thread's registers, memory around r0 and r1, a list walk from r1
// and its stack, logged when it keeps passing a listed address.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

namespace velmor::cpu {
struct Cpu;
}
namespace velmor::memory {
class GuestMemory;
}
namespace velmor::log {
class Logger;
}

namespace velmor::core {

// Counts a visit of pc when it is listed and writes the report on visits 2,001, 7,001, 12,001
// and so on (one counter for all listed addresses). The memory reads are made whatever the
// log level; the lines go to `log` at warn level.
void write_stuck_report(const cpu::Cpu& cpu, memory::GuestMemory& memory, std::uint32_t pc,
                        std::span<const std::uint32_t> listed, std::atomic<std::uint64_t>& visits,
                        log::Logger& log);

}  // namespace velmor::core
