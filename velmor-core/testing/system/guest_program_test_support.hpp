// For the tests that run a guest program of testing/guest on a System: its image mapped as code
// at the programs' load address and its main thread ready to run.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "testing/guest/guest_programs.hpp"
#include "velmor-core/src/kernel/kernel.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core {

// The main thread's index, or none when no memory was left for the image.
[[nodiscard]] inline std::optional<std::uint32_t> load_guest_program(
    System& system, std::span<const std::uint8_t> image) {
  namespace guest = velmor::testing::guest;
  memory::GuestMemory& mem = *system.memory;
  const auto code = mem.physical().alloc(memory::MemoryRegion::Base, guest::MEMORY_SIZE);
  if (!code) return std::nullopt;
  mem.map(guest::LOAD_ADDRESS, code->phys, guest::MEMORY_SIZE, 7, memory::MemoryKind::Code);
  mem.write_bytes(guest::LOAD_ADDRESS, image);
  const std::uint32_t main = system.kernel->create_thread(
      "main", guest::LOAD_ADDRESS, guest::LOAD_ADDRESS + guest::MEMORY_SIZE, 0, 0x30, 0);
  system.prepare_tls(main);
  return main;
}

}  // namespace velmor::core
