// Laying out a title's memory: fixed pages and mappings, code segments, BSS and main stack.
#include "velmor-core/src/system/loader/boot_memory.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <string_view>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/system/loader/loader_log.hpp"
#include "velmor-memory/config.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::loader {
namespace {

using memory::MemoryKind;
using memory::PAGE_SIZE;

constexpr std::uint64_t ADDRESS_SPACE = std::uint64_t{1} << 32;

std::uint64_t align_page(std::uint64_t n) {
  return (n + PAGE_SIZE - 1) & ~std::uint64_t{0xFFF};
}

// The highest free run of the region for `bytes` (whole pages), mapped at vaddr and zeroed.
base::Result<std::uint32_t, LoadError> map_from_top(memory::GuestMemory& memory,
                                                    memory::MemoryRegion region,
                                                    std::uint64_t vaddr, std::uint64_t bytes,
                                                    std::uint32_t permissions, MemoryKind kind,
                                                    LoadError::FcramUse use) {
  const std::uint64_t pages = bytes / PAGE_SIZE;
  if (pages > memory.physical().region(region).page_count) {
    return std::unexpected(LoadError::no_fcram(use));
  }
  if (vaddr + bytes > ADDRESS_SPACE) return std::unexpected(LoadError::past_address_space());
  const auto phys = memory.physical().alloc_top(region, static_cast<std::uint32_t>(pages));
  if (!phys) return std::unexpected(LoadError::no_fcram(use));
  const auto size = static_cast<std::uint32_t>(bytes);
  memory.map(static_cast<std::uint32_t>(vaddr), *phys, size, permissions, kind);
  memory.physical().zero(*phys, size);
  return *phys;
}

struct Segment {
  std::string_view name;
  const fs::CodeSegmentInfo& info;
  std::uint32_t permissions;
  std::uint64_t offset;  // of its bytes in the code image
};

}  // namespace

std::uint32_t application_memory_size(fs::SystemMode mode) {
  switch (mode) {
    case fs::SystemMode::Prod:
      return 0x4000000;
    case fs::SystemMode::Dev1:
      return 0x6000000;
    case fs::SystemMode::Dev2:
      return 0x5000000;
    case fs::SystemMode::Dev3:
      return 0x4800000;
    case fs::SystemMode::Dev4:
      return 0x2000000;
  }
  return 0x4000000;
}

std::uint32_t linear_heap_base(std::uint16_t kernel_version) {
  return kernel_version >= 0x22C ? 0x30000000 : 0x14000000;
}

memory::MemoryRegion memory_region_of(fs::MemoryRegion region) {
  switch (region) {
    case fs::MemoryRegion::Application:
      return memory::MemoryRegion::Application;
    case fs::MemoryRegion::System:
      return memory::MemoryRegion::System;
    case fs::MemoryRegion::Base:
      return memory::MemoryRegion::Base;
  }
  return memory::MemoryRegion::Application;
}

void write_configuration_page(base::MutableBytes page, std::uint32_t application_size,
                              const memory::PhysicalMemory& physical) {
  base::check(page.size() >= PAGE_SIZE, "the configuration page is a whole page");
  std::fill(page.begin(), page.end(), std::uint8_t{0});
  std::uint8_t* p = page.data();
  base::store_le<std::uint16_t>(p + 0x01, 0x0234);
  base::store_le<std::uint32_t>(p + 0x10, 2);
  base::store_le<std::uint16_t>(p + 0x14, 0x0101);
  base::store_le<std::uint32_t>(p + 0x18, 0xF297);
  base::store_le<std::uint32_t>(p + 0x30, 0);
  base::store_le<std::uint32_t>(p + 0x40, application_size);
  base::store_le<std::uint32_t>(
      p + 0x44, physical.region(memory::MemoryRegion::System).page_count * PAGE_SIZE);
  base::store_le<std::uint32_t>(p + 0x48,
                                physical.region(memory::MemoryRegion::Base).page_count * PAGE_SIZE);
  base::store_le<std::uint16_t>(p + 0x61, 0x0234);
  base::store_le<std::uint32_t>(p + 0x64, 2);
  base::store_le<std::uint32_t>(p + 0x68, 0xF297);
}

void write_shared_page(base::MutableBytes page, const SharedPageValues& values) {
  base::check(page.size() >= PAGE_SIZE, "the shared page is a whole page");
  std::fill(page.begin(), page.end(), std::uint8_t{0});
  std::uint8_t* p = page.data();
  p[0x04] = 1;
  p[0x05] = static_cast<std::uint8_t>(1 + values.new_3ds_reported);
  memory::write_shared_page_clock(page, values.clock_base_ms, 0);
  constexpr std::array<std::uint8_t, 6> MAC{0x40, 0xF4, 0x07, 0x00, 0x00, 0x01};
  std::copy(MAC.begin(), MAC.end(), p + 0x60);
  p[0x66] = 3;
  p[0x67] = 2;
  // A NaN slider reads as the slider down.
  const float slider =
      std::isnan(values.slider_3d) ? 0.0f : std::clamp(values.slider_3d, 0.0f, 1.0f);
  base::store_le<std::uint32_t>(p + 0x80, std::bit_cast<std::uint32_t>(slider));
  p[0x84] = 0;
  p[0x85] = 0x15;
  p[0xC0] = 0;
}

void lay_out_fixed_memory(memory::GuestMemory& memory, std::uint32_t application_size,
                          const SharedPageValues& shared) {
  const base::MutableBytes wram = memory.physical().axi_wram();
  write_configuration_page(wram.subspan(0, PAGE_SIZE), application_size, memory.physical());
  write_shared_page(wram.subspan(PAGE_SIZE, PAGE_SIZE), shared);
  memory.map(CONFIG_PAGE_ADDRESS, memory::AXI_WRAM_BASE, PAGE_SIZE, memory::PERM_READ,
             MemoryKind::Static);
  memory.map(SHARED_PAGE_ADDRESS, memory::AXI_WRAM_BASE + PAGE_SIZE, PAGE_SIZE, memory::PERM_READ,
             MemoryKind::Static);
  const std::uint32_t rw = memory::PERM_READ | memory::PERM_WRITE;
  memory.map(0x1F000000, memory::VRAM_BASE, memory::VRAM_SIZE, rw, MemoryKind::Static);
  memory.map(memory::DSP_RAM_BASE, memory::DSP_RAM_BASE, memory::DSP_RAM_SIZE, rw,
             MemoryKind::Static);
}

base::Status<LoadError> load_code(memory::GuestMemory& memory, memory::MemoryRegion region,
                                  const fs::ExHeader& h, base::Bytes code) {
  const std::uint64_t text_bytes = std::uint64_t{h.text.pages} * PAGE_SIZE;
  const std::uint64_t rodata_bytes = std::uint64_t{h.rodata.pages} * PAGE_SIZE;
  const std::uint64_t data_bytes = std::uint64_t{h.data.pages} * PAGE_SIZE;
  // A skipped segment (no pages) still counts in the offsets of the ones after it.
  const std::array<Segment, 3> segments{{
      {".text", h.text, memory::PERM_READ | memory::PERM_EXECUTE, 0},
      {".rodata", h.rodata, memory::PERM_READ, text_bytes},
      {".data", h.data, memory::PERM_READ | memory::PERM_WRITE, text_bytes + rodata_bytes},
  }};
  for (const Segment& s : segments) {
    if (s.info.pages == 0) continue;
    const std::uint64_t size = std::uint64_t{s.info.pages} * PAGE_SIZE;
    VELMOR_TRY(const std::uint32_t phys,
               map_from_top(memory, region, s.info.address, size, s.permissions, MemoryKind::Code,
                            LoadError::FcramUse::CodeSegment));
    if (s.offset + s.info.size > code.size()) {
      return std::unexpected(LoadError::code_image_too_small());
    }
    // Whole pages, as far as the image reaches: a mod's code may fill the tail.
    const std::uint64_t end = std::min<std::uint64_t>(s.offset + size, code.size());
    memory.physical().write(phys, code.subspan(s.offset, end - s.offset));
    loader_log().debug("mapped {} at 0x{:08X}, 0x{:X} bytes in 0x{:X}", s.name, s.info.address,
                       s.info.size, size);
  }

  const std::uint64_t bss_start = std::uint64_t{h.data.address} + data_bytes;
  const std::uint64_t bss_end = std::uint64_t{h.data.address} + h.data.size + h.bss_size;
  if (bss_end <= bss_start) return {};
  const std::uint64_t bss_size = align_page(bss_end - bss_start);
  VELMOR_TRY(
      const std::uint32_t bss_phys,
      map_from_top(memory, region, bss_start, bss_size, memory::PERM_READ | memory::PERM_WRITE,
                   MemoryKind::Private, LoadError::FcramUse::Bss));
  loader_log().debug("mapped .bss at 0x{:08X}, 0x{:X} bytes", bss_start, bss_size);

  const std::uint64_t loaded = text_bytes + rodata_bytes + data_bytes;
  if (code.size() > loaded) {
    const std::uint64_t past = code.size() - loaded;
    const std::uint64_t copied = std::min(past, bss_size);
    memory.physical().write(bss_phys, code.subspan(loaded, copied));
    loader_log().info("0x{:X} bytes of code past .data, from a mod, are in the BSS at 0x{:08X}",
                      copied, bss_start);
    if (past > bss_size) {
      loader_log().warn("0x{:X} bytes of a mod's code reach past the BSS and are left out",
                        past - bss_size);
    }
  }
  return {};
}

base::Status<LoadError> map_main_stack(memory::GuestMemory& memory, memory::MemoryRegion region,
                                       std::uint32_t stack_size) {
  const std::uint64_t size = align_page(std::max(stack_size, MIN_MAIN_STACK));
  if (size > MAIN_STACK_TOP) {
    return std::unexpected(LoadError::no_fcram(LoadError::FcramUse::MainStack));
  }
  const std::uint64_t bottom = MAIN_STACK_TOP - size;
  VELMOR_TRY_STATUS(map_from_top(memory, region, bottom, size,
                                 memory::PERM_READ | memory::PERM_WRITE, MemoryKind::Locked,
                                 LoadError::FcramUse::MainStack));
  loader_log().debug("mapped the main stack at 0x{:08X}, 0x{:X} bytes", bottom, size);
  return {};
}

}  // namespace velmor::core::loader
