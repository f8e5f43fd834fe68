// The relocatable code module format as the loader reads it: header fields, table slots,
// segments, relocation kinds and the loader's errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmor::memory {
class GuestMemory;
}

namespace velmor::core::cro {

inline constexpr std::uint32_t HEADER_MAGIC = 0x80;
inline constexpr std::uint32_t HEADER_OFFSET_FIELD = 0x84;
inline constexpr std::uint32_t HEADER_NEXT = 0x88;
inline constexpr std::uint32_t HEADER_PREVIOUS = 0x8C;
inline constexpr std::uint32_t HEADER_FILE_SIZE = 0x90;
inline constexpr std::uint32_t HEADER_FIXED_SIZE = 0x98;
inline constexpr std::uint32_t HEADER_HANDLER = 0xAC;
inline constexpr std::uint32_t HEADER_CODE_OFFSET = 0xB0;
inline constexpr std::uint32_t HEADER_CODE_SIZE = 0xB4;
inline constexpr std::uint32_t HEADER_DATA_OFFSET = 0xB8;
inline constexpr std::uint32_t HEADER_DATA_SIZE = 0xBC;
inline constexpr std::uint32_t HEADER_SIZE = 0x138;

// The fifteen table slots: offset at 0xC0 + 8 x slot, count at + 4.
inline constexpr std::uint32_t SLOT_FIRST = 0xC0;
inline constexpr std::uint32_t SLOT_LAST = 0x130;
inline constexpr std::uint32_t SLOT_COUNT = 15;
inline constexpr std::uint32_t MODULE_NAME = 0xC0;
inline constexpr std::uint32_t SEGMENT_TABLE = 0xC8;
inline constexpr std::uint32_t NAMED_EXPORTS = 0xD0;
inline constexpr std::uint32_t INDEXED_EXPORTS = 0xD8;
inline constexpr std::uint32_t IMPORT_MODULES = 0xF0;
inline constexpr std::uint32_t EXTERNAL_RELOCATIONS = 0xF8;
inline constexpr std::uint32_t NAMED_IMPORTS = 0x100;
inline constexpr std::uint32_t INDEXED_IMPORTS = 0x108;
inline constexpr std::uint32_t ANONYMOUS_IMPORTS = 0x110;
inline constexpr std::uint32_t INTERNAL_RELOCATIONS = 0x128;
// The entry size of each slot's table.
inline constexpr std::uint32_t SLOT_ENTRY_SIZES[SLOT_COUNT] = {1, 12, 8, 4, 1, 8,  20, 12,
                                                               8, 8,  8, 1, 8, 12, 12};

inline constexpr std::uint32_t SEGMENT_ENTRY_SIZE = 12;
inline constexpr std::uint32_t RELOCATION_ENTRY_SIZE = 12;
inline constexpr std::uint32_t IMPORT_MODULE_ENTRY_SIZE = 20;
inline constexpr std::uint32_t IMPORT_ENTRY_SIZE = 8;
inline constexpr std::size_t MODULE_NAME_MAX = 512;

enum class CroSegmentKind : std::uint8_t { Code = 0, RoData = 1, Data = 2, Bss = 3 };

struct CroSegment {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  CroSegmentKind kind = CroSegmentKind::Code;
  friend bool operator==(const CroSegment&, const CroSegment&) = default;
};

// Kinds above 3 read as Bss.
[[nodiscard]] constexpr CroSegmentKind segment_kind(std::uint32_t raw) {
  return raw > 3 ? CroSegmentKind::Bss : static_cast<CroSegmentKind>(raw);
}
[[nodiscard]] std::string_view segment_kind_name(CroSegmentKind kind);

enum class CroRelocationType : std::uint8_t {
  Nothing,
  AbsoluteAddress,
  RelativeAddress,
  ThumbBranch,
  ArmBranch,
  ModifyArmBranch,
  AlignedRelativeAddress,
  Unknown,
};

// A relocation kind; `byte` is the type byte it came from (what Unknown prints).
struct CroRelocationKind {
  CroRelocationType type = CroRelocationType::Nothing;
  std::uint8_t byte = 0;
  friend bool operator==(const CroRelocationKind&, const CroRelocationKind&) = default;
};

[[nodiscard]] CroRelocationKind relocation_kind(std::uint8_t byte);

enum class CroError : std::uint8_t { NotACro, BadSegment };
[[nodiscard]] std::string_view cro_error_name(CroError error);

// The address a segment tag names in the module at base, when it resolves.
[[nodiscard]] std::optional<std::uint32_t> resolve_tag(memory::GuestMemory& memory,
                                                       std::uint32_t base, std::uint32_t tag);

// How many of `count` entries of `entry_size` bytes from `table` lie inside the module
// [base, base + size). Guest counts may be anything; walks and host lists stop at the module.
[[nodiscard]] std::uint32_t entries_within(std::uint32_t base, std::uint32_t size,
                                           std::uint32_t table, std::uint32_t count,
                                           std::uint32_t entry_size);

}  // namespace velmor::core::cro
