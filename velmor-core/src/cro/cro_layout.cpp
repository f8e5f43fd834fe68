// Layout of one module: magic, header rebase, segments, tables, internal relocations.
#include "velmor-core/src/cro/cro_layout.hpp"

#include <algorithm>
#include <array>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/cro/cro_format_format.hpp"
#include "velmor-core/src/cro/cro_log.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::cro {
namespace {

// Turns a module image in guest memory into one whose tables hold addresses instead of offsets,
// and reads its exports, segment bases and name back out. cro_layout sets the order: the header
// comes first because later steps find their tables through it, then segments are placed, link
// tables rebased and internal relocations applied against the placed segments. The steps share
// their results through guest memory, except for the Data segment's old place, which is passed
// along as data_old. The functions that collect exports and bases expect a module already laid
// out.
bool has_magic(memory::GuestMemory& memory, std::uint32_t base) {
  std::array<std::uint8_t, 4> magic{};
  memory.read_bytes(base + HEADER_MAGIC, magic);
  constexpr std::array<std::uint8_t, 4> CRO{'C', 'R', 'O', '0'};
  constexpr std::array<std::uint8_t, 4> CRS{'C', 'R', 'S', '0'};
  return magic == CRO || magic == CRS;
}

// The header fields that hold module offsets: 0x84, 0xB0, 0xB8 and the fifteen slot offsets.
template <class F>
void for_each_header_offset(F&& f) {
  f(HEADER_OFFSET_FIELD);
  f(HEADER_CODE_OFFSET);
  f(HEADER_DATA_OFFSET);
  // Each slot is an offset followed by a count, so a step of 8 leaves the counts alone; SLOT_LAST
  // is itself a slot, hence the <=.
  for (std::uint32_t o = SLOT_FIRST; o <= SLOT_LAST; o += 8) f(o);
}

// Runs after the header is rebased but before segments are placed, so the table addresses it
// prints are final while the segment offsets are still those of the image.
void log_layout(memory::GuestMemory& memory, std::uint32_t base) {
  auto& log = cro_log();
  if (!log.enabled(log::Level::Debug)) return;
  const std::uint32_t count = memory.read_u32(base + SEGMENT_TABLE + 4);
  log.debug(
      "CRO 0x{:08X}: file size 0x{:X}, {} segments at 0x{:08X}, code 0x{:08X}+0x{:X}, "
      "data 0x{:08X}+0x{:X}",
      base, memory.read_u32(base + HEADER_FILE_SIZE), count, memory.read_u32(base + SEGMENT_TABLE),
      memory.read_u32(base + HEADER_CODE_OFFSET), memory.read_u32(base + HEADER_CODE_SIZE),
      memory.read_u32(base + HEADER_DATA_OFFSET), memory.read_u32(base + HEADER_DATA_SIZE));
  // The count comes unchecked from the guest; the cap of 8 keeps a wild one from flooding the log.
  for (std::uint32_t i = 0; i < std::min<std::uint32_t>(count, 8); ++i) {
    if (const auto s = cro_read_segment(memory, base, i)) {
      log.debug("  segment {}: {} at 0x{:08X}, 0x{:X} bytes", i, s->kind, s->offset, s->size);
    }
  }
}

// Places every segment; data_old becomes where a moved Data segment lay in the image.
base::Status<CroError> place_segments(memory::GuestMemory& memory, const LayoutRequest& r,
                                      std::uint32_t& data_old) {
  const std::uint32_t base = r.base;
  const std::uint32_t count =
      entries_within(base, r.size, memory.read_u32(base + SEGMENT_TABLE),
                     memory.read_u32(base + SEGMENT_TABLE + 4), SEGMENT_ENTRY_SIZE);
  for (std::uint32_t i = 0; i < count; ++i) {
    auto segment = cro_read_segment(memory, base, i);
    if (!segment) continue;
    CroSegment& s = *segment;
    // An empty Data or Bss segment needs no buffer and falls through to the last branch, where it
    // is rebased like code.
    if (s.kind == CroSegmentKind::Data && s.size != 0) {
      if (s.size > r.data_size) {
        cro_log().error(
            "CRO at 0x{:08X}: data segment is 0x{:X} bytes but only 0x{:X} were provided", base,
            s.size, r.data_size);
        // The header and any earlier segments have already been changed in guest memory when this
        // returns.
        return std::unexpected(CroError::BadSegment);
      }
      // Must come before the next line, since the segment table will hold only the new address.
      // With base 0x100000 and offset 0x3000, data_old is 0x103000.
      data_old = s.offset + base;
      s.offset = r.data_address;
    } else if (s.kind == CroSegmentKind::Bss && s.size != 0) {
      if (s.size > r.bss_size) {
        cro_log().error("CRO at 0x{:08X}: BSS is 0x{:X} bytes but only 0x{:X} were provided", base,
                        s.size, r.bss_size);
        return std::unexpected(CroError::BadSegment);
      }
      s.offset = r.bss_address;
    } else if (s.offset != 0) {
      // An offset of 0 does not get here and stays 0, as zero offsets do in the header and the
      // link tables.
      s.offset += base;
      if (s.offset > base + r.size) {
        cro_log().error(
            "CRO at 0x{:08X}: segment {} ({}) starts at 0x{:08X}, past the end of the 0x{:X}-byte "
            "module",
            base, i, s.kind, s.offset, r.size);
        return std::unexpected(CroError::BadSegment);
      }
    }
    cro_write_segment(memory, base, i, s);
  }
  return {};
}

void apply_internal_relocations(memory::GuestMemory& memory, std::uint32_t base, std::uint32_t size,
                                std::uint32_t data_old) {
  const std::uint32_t table = memory.read_u32(base + INTERNAL_RELOCATIONS);
  const std::uint32_t count = entries_within(
      base, size, table, memory.read_u32(base + INTERNAL_RELOCATIONS + 4), RELOCATION_ENTRY_SIZE);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t entry = table + RELOCATION_ENTRY_SIZE * i;
    // The entry holds the target's tag at 0, the type at 4, the symbol's segment index at 5 and
    // the addend at 8. The symbol is just the start of a segment, so the addend carries the offset
    // inside it.
    const std::uint32_t tag = memory.read_u32(entry);
    const std::uint8_t type = memory.read_u8(entry + 4);
    const std::uint8_t symbol_index = memory.read_u8(entry + 5);
    const std::uint32_t addend = memory.read_u32(entry + 8);
    const auto target_segment = cro_read_segment(memory, base, tag & 0xF);
    if (!target_segment || (tag >> 4) >= target_segment->size) continue;
    const auto symbol_segment = cro_read_segment(memory, base, symbol_index);
    if (!symbol_segment) continue;
    const std::uint32_t target = target_segment->offset + (tag >> 4);
    // A moved Data segment is copied out by the title later: patch its bytes in the image.
    const std::uint32_t place =
        target_segment->kind == CroSegmentKind::Data ? data_old + (tag >> 4) : target;
    // Tag 0x402 is 0x40 bytes into segment 2. If that is Data moved from 0x103000 to 0x200000, the
    // word at 0x103040 is written, but a relative value is counted from 0x200040, where it will be
    // used.
    cro_apply_relocation(memory, place, relocation_kind(type), addend, symbol_segment->offset,
                         target);
  }
}

}  // namespace

// Finds the table through the header, so the header must be rebased first. An index past the count
// gives nullopt, which relocation entries with a bad segment index rely on to be skipped.
std::optional<CroSegment> cro_read_segment(memory::GuestMemory& memory, std::uint32_t base,
                                           std::uint32_t index) {
  if (index >= memory.read_u32(base + SEGMENT_TABLE + 4)) return std::nullopt;
  const std::uint32_t entry = memory.read_u32(base + SEGMENT_TABLE) + SEGMENT_ENTRY_SIZE * index;
  return CroSegment{memory.read_u32(entry), memory.read_u32(entry + 4),
                    segment_kind(memory.read_u32(entry + 8))};
}

// The index is not checked here: pass one that cro_read_segment accepted. A raw kind above 3 was
// read as Bss, so it is written back as 3.
void cro_write_segment(memory::GuestMemory& memory, std::uint32_t base, std::uint32_t index,
                       const CroSegment& segment) {
  const std::uint32_t entry = memory.read_u32(base + SEGMENT_TABLE) + SEGMENT_ENTRY_SIZE * index;
  memory.write_u32(entry, segment.offset);
  memory.write_u32(entry + 4, segment.size);
  memory.write_u32(entry + 8, static_cast<std::uint32_t>(segment.kind));
}

// Adds the base to the given words of each entry, or takes it off again. The table's own address
// must be absolute in both directions, so when undoing, call this before the header offsets are
// taken back; otherwise the table lies below the base and no entry is touched. Adding twice would
// shift the words twice.
void cro_rebase_table(memory::GuestMemory& memory, std::uint32_t base, std::uint32_t size,
                      std::uint32_t offset_field, std::uint32_t count_field,
                      std::uint32_t entry_size, std::span<const std::uint32_t> fields, bool add) {
  const std::uint32_t table = memory.read_u32(base + offset_field);
  const std::uint32_t raw_count = memory.read_u32(base + count_field);
  if (table == 0 || raw_count == 0) return;
  const std::uint32_t count = entries_within(base, size, table, raw_count, entry_size);
  for (std::uint32_t i = 0; i < count; ++i) {
    for (const std::uint32_t field : fields) {
      const std::uint32_t at = table + entry_size * i + field;
      const std::uint32_t value = memory.read_u32(at);
      // Zero means "none" and has to stay zero. At base 0x100000, 0x2400 becomes 0x102400.
      if (value != 0) memory.write_u32(at, add ? value + base : value - base);
    }
  }
}

void cro_rebase_link_tables(memory::GuestMemory& memory, std::uint32_t base, std::uint32_t size,
                            bool add) {
  // The lists name only words that hold addresses. A named export's second word is a segment tag,
  // the first word of an indexed or anonymous import is its key, and words 8 and 16 of an
  // import-module entry are counts; adding the base would corrupt them.
  static constexpr std::uint32_t FIELD_0[] = {0};
  static constexpr std::uint32_t FIELDS_0_4[] = {0, 4};
  static constexpr std::uint32_t FIELD_4[] = {4};
  static constexpr std::uint32_t FIELDS_MODULE[] = {0, 4, 12};
  cro_rebase_table(memory, base, size, NAMED_EXPORTS, NAMED_EXPORTS + 4, 8, FIELD_0, add);
  cro_rebase_table(memory, base, size, IMPORT_MODULES, IMPORT_MODULES + 4, IMPORT_MODULE_ENTRY_SIZE,
                   FIELDS_MODULE, add);
  cro_rebase_table(memory, base, size, NAMED_IMPORTS, NAMED_IMPORTS + 4, 8, FIELDS_0_4, add);
  cro_rebase_table(memory, base, size, INDEXED_IMPORTS, INDEXED_IMPORTS + 4, 8, FIELD_4, add);
  cro_rebase_table(memory, base, size, ANONYMOUS_IMPORTS, ANONYMOUS_IMPORTS + 4, 8, FIELD_4, add);
}

base::Status<CroError> cro_layout(memory::GuestMemory& memory, const LayoutRequest& request) {
  const std::uint32_t base = request.base;
  // Checked before the first write, so an image that is not a module is left untouched.
  if (!has_magic(memory, base)) return std::unexpected(CroError::NotACro);
  for_each_header_offset([&](std::uint32_t field) {
    const std::uint32_t value = memory.read_u32(base + field);
    if (value != 0) memory.write_u32(base + field, value + base);
  });
  log_layout(memory, base);
  std::uint32_t data_old = 0;
  // The segment table of a static module is used as it stands, with nothing moved or rebased.
  if (!request.is_static) {
    if (auto placed = place_segments(memory, request, data_old); !placed) return placed;
  }
  cro_rebase_link_tables(memory, base, request.size, true);
  apply_internal_relocations(memory, base, request.size, data_old);
  return {};
}

// The value is written at `place` but computed for `target`. The two differ for a Data segment
// that was moved; external relocations pass the same address for both.
void cro_apply_relocation(memory::GuestMemory& memory, std::uint32_t place, CroRelocationKind kind,
                          std::uint32_t addend, std::uint32_t symbol, std::uint32_t target) {
  std::uint32_t value = 0;
  switch (kind.type) {
    case CroRelocationType::Nothing:
      return;
    case CroRelocationType::AbsoluteAddress:
      value = symbol + addend;
      break;
    case CroRelocationType::RelativeAddress:
      // Unsigned arithmetic wraps, so a symbol below the target gives a negative distance in two's
      // complement: 0x1000 + 0 - 0x1010 is 0xFFFFFFF0.
      value = symbol + addend - target;
      break;
    default:
      // The word keeps its old value and the caller goes on with the next entry.
      cro_log().warn("CRO relocation type {} is not implemented", kind);
      return;
  }
  if (!memory.patch_u32(place, value)) {
    cro_log().warn("CRO relocation targets unmapped 0x{:08X}", place);
  }
}

CroExports cro_collect_exports(memory::GuestMemory& memory, std::uint32_t base,
                               std::uint32_t size) {
  CroExports exports;
  const std::uint32_t named = memory.read_u32(base + NAMED_EXPORTS);
  const std::uint32_t named_count =
      entries_within(base, size, named, memory.read_u32(base + NAMED_EXPORTS + 4), 8);
  for (std::uint32_t i = 0; i < named_count; ++i) {
    const std::uint32_t name_address = memory.read_u32(named + 8 * i);
    const std::uint32_t tag = memory.read_u32(named + 8 * i + 4);
    std::string name =
        name_address == 0 ? std::string{} : memory.read_cstring(name_address, MODULE_NAME_MAX);
    const auto address = resolve_tag(memory, base, tag);
    if (!address) {
      cro_log().debug("CRO export '{}' has an unresolvable segment tag 0x{:08X}", name, tag);
      continue;
    }
    cro_log().trace("CRO export '{}' -> 0x{:08X}", name, *address);
    // When a name occurs twice, the later entry wins.
    exports.named_exports.insert_or_assign(std::move(name), *address);
  }
  const std::uint32_t indexed = memory.read_u32(base + INDEXED_EXPORTS);
  const std::uint32_t indexed_count =
      entries_within(base, size, indexed, memory.read_u32(base + INDEXED_EXPORTS + 4), 4);
  exports.indexed_exports.reserve(indexed_count);
  for (std::uint32_t i = 0; i < indexed_count; ++i) {
    // An export that does not resolve keeps its place as 0, unlike a named one, which is dropped:
    // importers look these up by position, and a gap would shift the ones after it.
    exports.indexed_exports.push_back(
        resolve_tag(memory, base, memory.read_u32(indexed + 4 * i)).value_or(0));
  }
  return exports;
}

std::vector<std::uint32_t> cro_segment_bases(memory::GuestMemory& memory, std::uint32_t base,
                                             std::uint32_t size) {
  const std::uint32_t count =
      entries_within(base, size, memory.read_u32(base + SEGMENT_TABLE),
                     memory.read_u32(base + SEGMENT_TABLE + 4), SEGMENT_ENTRY_SIZE);
  std::vector<std::uint32_t> bases;
  bases.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto s = cro_read_segment(memory, base, i);
    // A position here is the segment number that an anonymous import's key selects, so an
    // unreadable segment still takes a slot.
    bases.push_back(s ? s->offset : 0);
  }
  return bases;
}

// The name slot is among the rebased header offsets, so this gives the name only after layout has
// run.
std::string cro_module_name(memory::GuestMemory& memory, std::uint32_t base) {
  const std::uint32_t address = memory.read_u32(base + MODULE_NAME);
  return address == 0 ? std::string{} : memory.read_cstring(address, MODULE_NAME_MAX);
}

}  // namespace velmor::core::cro
