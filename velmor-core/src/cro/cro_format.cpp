// Names of the format's kinds, segment tags and the bounds of guest tables.
#include "velmor-core/src/cro/cro_format.hpp"

#include <algorithm>

#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::cro {

// Turns raw bytes and words of a module's tables into typed kinds, names and addresses, and bounds
// the walks over those tables. resolve_tag reads the segment table through the module's header, so
// what it returns follows the offsets stored there at that moment: they become addresses once
// layout has placed the segments. entries_within is plain arithmetic and reads no guest memory.
std::string_view segment_kind_name(CroSegmentKind kind) {
  switch (kind) {
    case CroSegmentKind::Code:
      return "Code";
    case CroSegmentKind::RoData:
      return "RoData";
    case CroSegmentKind::Data:
      return "Data";
    case CroSegmentKind::Bss:
      return "Bss";
  }
  return "Bss";
}

CroRelocationKind relocation_kind(std::uint8_t byte) {
  switch (byte) {
    case 0:
      return {CroRelocationType::Nothing, byte};
    case 2:
    case 10:
      return {CroRelocationType::AbsoluteAddress, byte};
    case 3:
      return {CroRelocationType::RelativeAddress, byte};
    case 4:
      return {CroRelocationType::ThumbBranch, byte};
    case 5:
      return {CroRelocationType::ArmBranch, byte};
    case 6:
      return {CroRelocationType::ModifyArmBranch, byte};
    case 42:
      return {CroRelocationType::AlignedRelativeAddress, byte};
    default:
      return {CroRelocationType::Unknown, byte};
  }
}

std::string_view cro_error_name(CroError error) {
  return error == CroError::NotACro ? "NotACro" : "BadSegment";
}

std::optional<std::uint32_t> resolve_tag(memory::GuestMemory& memory, std::uint32_t base,
                                         std::uint32_t tag) {
  // The low 4 bits pick the segment and the rest is the offset in it: tag 0x123 is 0x12 bytes into
  // segment 3.
  const std::uint32_t index = tag & 0xF;
  if (index >= memory.read_u32(base + SEGMENT_TABLE + 4)) return std::nullopt;
  const std::uint32_t entry = memory.read_u32(base + SEGMENT_TABLE) + SEGMENT_ENTRY_SIZE * index;
  const std::uint32_t offset = memory.read_u32(entry);
  const std::uint32_t size = memory.read_u32(entry + 4);
  if ((tag >> 4) >= size) return std::nullopt;
  return offset + (tag >> 4);
}

std::uint32_t entries_within(std::uint32_t base, std::uint32_t size, std::uint32_t table,
                             std::uint32_t count, std::uint32_t entry_size) {
  // Summed in 64 bits, since base + size can pass the 32-bit range and wrap.
  const std::uint64_t end = std::uint64_t{base} + size;
  if (table < base || table >= end || entry_size == 0) return 0;
  // Only whole entries count: 32 bytes of room hold two 12-byte entries, so a count of 5 becomes
  // 2.
  const std::uint64_t room = (end - table) / entry_size;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, room));
}

}  // namespace velmor::core::cro
