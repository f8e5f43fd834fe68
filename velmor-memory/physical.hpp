// The console's four physical memories, the FCRAM memory regions and their page allocators.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velmor-base/src/bytes.hpp"

namespace velmor::memory {

inline constexpr std::uint32_t PAGE_SIZE = 0x1000;

inline constexpr std::uint32_t FCRAM_BASE = 0x20000000;
inline constexpr std::uint32_t VRAM_BASE = 0x18000000;
inline constexpr std::uint32_t VRAM_SIZE = 0x600000;
inline constexpr std::uint32_t DSP_RAM_BASE = 0x1FF00000;
inline constexpr std::uint32_t DSP_RAM_SIZE = 0x80000;
inline constexpr std::uint32_t AXI_WRAM_BASE = 0x1FF80000;
inline constexpr std::uint32_t AXI_WRAM_SIZE = 0x80000;
inline constexpr std::uint32_t NO_PHYSICAL_ADDRESS = 0xFFFFFFFF;

// The kernel's memory regions, in FCRAM page order.
enum class MemoryRegion : std::uint8_t { Application = 0, System = 1, Base = 2 };

// A range of FCRAM pages.
struct RegionSpan {
  std::uint32_t first_page = 0;
  std::uint32_t page_count = 0;
  friend bool operator==(const RegionSpan&, const RegionSpan&) = default;
};

struct Allocation {
  std::uint32_t phys = 0;
  std::uint32_t size = 0;
  friend bool operator==(const Allocation&, const Allocation&) = default;
};

// A zero-filled host buffer that never moves. Anonymous memory, so untouched pages of the
// large memories and page tables cost nothing.
class HostBuffer {
 public:
  explicit HostBuffer(std::size_t size);
  ~HostBuffer();
  HostBuffer(const HostBuffer&) = delete;
  HostBuffer& operator=(const HostBuffer&) = delete;

  [[nodiscard]] std::uint8_t* data() const { return data_; }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool contains(const void* p) const;

 private:
  std::uint8_t* data_;
  std::size_t size_;
};

class PhysicalMemory {
 public:
  // model 0: 128 MiB of FCRAM, model 1: 256 MiB. APPLICATION gets application_size (at most
  // all of FCRAM), SYSTEM at most 32 MiB after it, BASE the rest.
  PhysicalMemory(std::uint8_t model, std::uint32_t application_size);
  PhysicalMemory(const PhysicalMemory&) = delete;
  PhysicalMemory& operator=(const PhysicalMemory&) = delete;

  // The host bytes of [phys, phys + n), or null when that span lies in no single memory.
  [[nodiscard]] std::uint8_t* resolve(std::uint32_t phys, std::uint32_t n) const;
  // The physical address of a host pointer into one of the memories, else NO_PHYSICAL_ADDRESS.
  [[nodiscard]] std::uint32_t physical_of(const std::uint8_t* p) const;

  // First fit upwards: the lowest run of free pages in the region that holds size bytes.
  // Size 0 answers {FCRAM_BASE, 0} and takes nothing. The pages are not zeroed.
  [[nodiscard]] std::optional<Allocation> alloc(MemoryRegion region, std::uint32_t size);
  // The loader's allocation: the highest run of `pages` free pages of the region; answers its
  // physical address. Zero pages answer FCRAM_BASE and take nothing. Not zeroed.
  [[nodiscard]] std::optional<std::uint32_t> alloc_top(MemoryRegion region, std::uint32_t pages);
  [[nodiscard]] std::uint32_t region_used_bytes(MemoryRegion region) const;

  // Raw copies; false when the span lies in no single memory (read then zero-fills `out`).
  bool read(std::uint32_t phys, base::MutableBytes out) const;
  bool write(std::uint32_t phys, base::Bytes data);
  bool zero(std::uint32_t phys, std::uint32_t n);

  // One byte per FCRAM page: 0 free, 1 allocated. Callers that give pages back clear theirs.
  [[nodiscard]] std::span<std::uint8_t> ownership() { return ownership_; }
  [[nodiscard]] std::span<const std::uint8_t> ownership() const { return ownership_; }
  [[nodiscard]] const RegionSpan& region(MemoryRegion r) const {
    return regions_[static_cast<std::size_t>(r)];
  }
  [[nodiscard]] std::array<RegionSpan, 3>& regions() { return regions_; }
  [[nodiscard]] const std::array<RegionSpan, 3>& regions() const { return regions_; }

  [[nodiscard]] base::MutableBytes fcram() const { return {fcram_.data(), fcram_.size()}; }
  [[nodiscard]] base::MutableBytes vram() const { return {vram_.data(), vram_.size()}; }
  [[nodiscard]] base::MutableBytes dsp_ram() const { return {dsp_ram_.data(), dsp_ram_.size()}; }
  [[nodiscard]] base::MutableBytes axi_wram() const { return {axi_wram_.data(), axi_wram_.size()}; }

 private:
  std::vector<std::uint8_t> ownership_;
  HostBuffer fcram_;
  HostBuffer vram_;
  HostBuffer dsp_ram_;
  HostBuffer axi_wram_;
  std::array<RegionSpan, 3> regions_;
};

}  // namespace velmor::memory
