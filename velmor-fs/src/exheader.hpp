// The NCCH extended header: code segments, dependencies and the access-control half.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-fs/src/fs_error.hpp"

namespace velmor::fs {

struct CodeSegmentInfo {
  std::uint32_t address = 0;  // guest virtual address
  std::uint32_t pages = 0;    // 4 KiB pages
  std::uint32_t size = 0;     // bytes
  friend bool operator==(const CodeSegmentInfo&, const CodeSegmentInfo&) = default;
};

enum class SystemMode : std::uint8_t { Prod, Dev1, Dev2, Dev3, Dev4 };
enum class MemoryRegion : std::uint8_t { Application, System, Base };

inline constexpr std::size_t EXHEADER_SIZE = 0x400;

struct ExHeader {
  std::string name;
  bool compress_code = false;  // the ExeFS ".code" is BLZ-compressed
  bool sd_application = false;
  std::uint16_t remaster_version = 0;
  CodeSegmentInfo text;
  std::uint32_t stack_size = 0;
  CodeSegmentInfo rodata;
  CodeSegmentInfo data;
  std::uint32_t bss_size = 0;
  std::vector<std::uint64_t> dependencies;  // non-zero entries in file order
  std::uint64_t savedata_size = 0;
  std::uint64_t jump_id = 0;

  std::uint64_t access_program_id = 0;
  std::uint32_t core_version = 0;
  std::uint8_t flag1_high = 0;
  bool flag2_bit0 = false;
  bool flag2_bit1 = false;
  std::uint8_t ideal_processor = 0;
  std::uint8_t affinity_mask = 0;
  SystemMode system_mode = SystemMode::Prod;
  std::uint8_t priority = 0;
  std::vector<std::string> services;  // non-empty slots in slot order
  std::uint8_t resource_limit_category = 0;

  // From the kernel capability descriptors.
  std::bitset<192> syscall_mask;
  std::uint16_t kernel_version = 0;
  std::uint32_t handle_table_size = 0x200;
  MemoryRegion memory_region = MemoryRegion::Application;
  bool shared_device_memory = false;

  [[nodiscard]] static base::Result<ExHeader, FsError> parse(base::Bytes bytes);
};

}  // namespace velmor::fs
