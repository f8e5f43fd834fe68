// Reading the extended header; the access-control half is read first.
#include "velmor-fs/src/exheader.hpp"

#include "velmor-fs/src/cursor.hpp"

namespace velmor::fs {
namespace {

constexpr std::size_t SERVICE_SLOTS = 34;
constexpr std::size_t KERNEL_DESCRIPTORS = 28;

SystemMode system_mode_of(std::uint8_t bits) {
  switch (bits) {
    case 2:
      return SystemMode::Dev1;
    case 3:
      return SystemMode::Dev2;
    case 4:
      return SystemMode::Dev3;
    case 5:
      return SystemMode::Dev4;
    default:
      return SystemMode::Prod;
  }
}

void apply_descriptor(ExHeader& h, std::uint32_t d) {
  if (d == 0xFFFFFFFF) return;
  if ((d & 0xF8000000) == 0xF0000000) {
    const std::uint32_t index = (d >> 24) & 7;
    for (std::uint32_t n = 0; n < 24; ++n) {
      if ((d >> n) & 1) h.syscall_mask.set(index * 24 + n);
    }
  } else if ((d & 0xFE000000) == 0xFC000000) {
    h.kernel_version = static_cast<std::uint16_t>(d & 0xFFFF);
  } else if ((d & 0xFF000000) == 0xFE000000) {
    h.handle_table_size = d & 0x3FF;
  } else if ((d & 0xFF800000) == 0xFF000000) {
    switch ((d >> 8) & 0xF) {
      case 2:
        h.memory_region = MemoryRegion::System;
        break;
      case 3:
        h.memory_region = MemoryRegion::Base;
        break;
      default:
        h.memory_region = MemoryRegion::Application;
        break;
    }
    h.shared_device_memory = ((d >> 6) & 1) != 0;
  }
}

base::Result<CodeSegmentInfo, FsError> read_segment(const Cursor& c, std::uint64_t pos) {
  CodeSegmentInfo s;
  VELMOR_TRY(s.address, c.u32(pos));
  VELMOR_TRY(s.pages, c.u32(pos + 4));
  VELMOR_TRY(s.size, c.u32(pos + 8));
  return s;
}

}  // namespace

base::Result<ExHeader, FsError> ExHeader::parse(base::Bytes bytes) {
  if (bytes.size() < 0x200) return std::unexpected(FsError::out_of_bounds(0x200, bytes.size()));
  VELMOR_TRY(const Cursor sci, Cursor::at(bytes, 0));
  VELMOR_TRY(const Cursor aci, Cursor::at(bytes, 0x200));

  ExHeader h;
  for (std::size_t i = 0; i < 48; ++i) {
    VELMOR_TRY(const std::uint64_t dep, sci.u64(0x040 + 8 * i));
    if (dep != 0) h.dependencies.push_back(dep);
  }

  VELMOR_TRY(const std::uint8_t flag1, aci.u8(0x20C));
  VELMOR_TRY(const std::uint8_t flag2, aci.u8(0x20D));
  VELMOR_TRY(const std::uint8_t flag0, aci.u8(0x20E));
  h.flag1_high = static_cast<std::uint8_t>(flag1 >> 4);
  h.flag2_bit0 = (flag2 & 1) != 0;
  h.flag2_bit1 = (flag2 & 2) != 0;
  h.ideal_processor = flag0 & 3;
  h.affinity_mask = (flag0 >> 2) & 3;
  h.system_mode = system_mode_of(static_cast<std::uint8_t>(flag0 >> 4));
  for (std::size_t k = 0; k < SERVICE_SLOTS; ++k) {
    VELMOR_TRY(std::string service, read_fixed_string(aci, 0x250 + 8 * k, 8));
    if (!service.empty()) h.services.push_back(std::move(service));
  }
  for (std::size_t k = 0; k < KERNEL_DESCRIPTORS; ++k) {
    VELMOR_TRY(const std::uint32_t d, aci.u32(0x370 + 4 * k));
    apply_descriptor(h, d);
  }

  VELMOR_TRY(h.name, read_fixed_string(sci, 0x000, 8));
  VELMOR_TRY(const std::uint8_t code_flags, sci.u8(0x00D));
  h.compress_code = (code_flags & 1) != 0;
  h.sd_application = (code_flags & 2) != 0;
  VELMOR_TRY(h.remaster_version, sci.u16(0x00E));
  VELMOR_TRY(h.text, read_segment(sci, 0x010));
  VELMOR_TRY(h.stack_size, sci.u32(0x01C));
  VELMOR_TRY(h.rodata, read_segment(sci, 0x020));
  VELMOR_TRY(h.data, read_segment(sci, 0x030));
  VELMOR_TRY(h.bss_size, sci.u32(0x03C));
  VELMOR_TRY(h.savedata_size, sci.u64(0x1C0));
  VELMOR_TRY(h.jump_id, sci.u64(0x1C8));
  VELMOR_TRY(h.access_program_id, aci.u64(0x200));
  VELMOR_TRY(h.core_version, aci.u32(0x208));
  VELMOR_TRY(h.priority, aci.u8(0x20F));
  VELMOR_TRY(h.resource_limit_category, aci.u8(0x36F));
  return h;
}

}  // namespace velmor::fs
