// Mapped guest ranges and the answer of a memory query.
#pragma once

#include <cstdint>

namespace velmor::memory {

// The memory state the guest sees through QueryMemory; stored and serialised as its number.
enum class MemoryKind : std::uint8_t {
  Free = 0,
  Reserved = 1,
  Io = 2,
  Static = 3,
  Code = 4,
  Private = 5,
  Shared = 6,
  Continuous = 7,
  Aliased = 8,
  Alias = 9,
  AliasCode = 10,
  Locked = 11,
};
inline constexpr std::uint8_t MEMORY_KIND_COUNT = 12;

// Permission bits; only read and write affect the page tables.
inline constexpr std::uint32_t PERM_READ = 1;
inline constexpr std::uint32_t PERM_WRITE = 2;
inline constexpr std::uint32_t PERM_EXECUTE = 4;

struct MemoryMapping {
  std::uint32_t base = 0;  // page-aligned guest address
  std::uint32_t size = 0;  // whole pages
  std::uint32_t phys = 0;  // physical address of base, as given
  std::uint32_t permissions = 0;
  MemoryKind kind = MemoryKind::Free;
  friend bool operator==(const MemoryMapping&, const MemoryMapping&) = default;
};

struct MemoryInfo {
  std::uint32_t base = 0;
  std::uint32_t size = 0;
  std::uint32_t permissions = 0;
  MemoryKind kind = MemoryKind::Free;
  friend bool operator==(const MemoryInfo&, const MemoryInfo&) = default;
};

}  // namespace velmor::memory
