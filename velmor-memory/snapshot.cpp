// Writing and reading the memory part of a save state.
#include "velmor-memory/snapshot.hpp"

namespace velmor::memory {

// Encodes and decodes the same fields in the same order, with no tags or field names, so a change
// to one function needs the same change in the other. Lists carry a count first; the regions are a
// fixed three and carry none.
void write_memory_snapshot(base::WireWriter& w, const MemorySnapshot& snapshot) {
  w.put_varint(snapshot.mappings.size());
  for (const MemoryMapping& m : snapshot.mappings) {
    w.put_varint(m.base);
    w.put_varint(m.size);
    w.put_varint(m.phys);
    w.put_varint(m.permissions);
    w.put_u8(static_cast<std::uint8_t>(m.kind));
  }
  w.put_varint(snapshot.pages.size());
  for (const PageRecord& p : snapshot.pages) {
    w.put_varint(p.page);
    w.put_varint(p.read);
    w.put_varint(p.write);
  }
  w.put_bytes(snapshot.ownership);
  for (const RegionSpan& region : snapshot.regions) {
    w.put_varint(region.first_page);
    w.put_varint(region.page_count);
  }
}

base::Result<MemorySnapshot, base::WireError> read_memory_snapshot(base::WireReader& r) {
  MemorySnapshot s;
  VELMOR_TRY(const std::uint64_t mapping_count, r.take_varint());
  // The count comes from the input, so it is not used directly as the amount to reserve. Too large
  // a count fails in the loop when the elements run out.
  s.mappings.reserve(r.list_reservation(mapping_count, MAPPING_RESERVATION));
  for (std::uint64_t i = 0; i < mapping_count; ++i) {
    MemoryMapping m;
    VELMOR_TRY(m.base, r.take_u32());
    VELMOR_TRY(m.size, r.take_u32());
    VELMOR_TRY(m.phys, r.take_u32());
    VELMOR_TRY(m.permissions, r.take_u32());
    // Kinds from MEMORY_KIND_COUNT upwards are refused here, so the cast below only meets values
    // the enum names.
    VELMOR_TRY(const std::uint32_t kind, r.take_variant(MEMORY_KIND_COUNT));
    m.kind = static_cast<MemoryKind>(kind);
    s.mappings.push_back(m);
  }
  VELMOR_TRY(const std::uint64_t page_count, r.take_varint());
  s.pages.reserve(r.list_reservation(page_count, PAGE_RECORD_RESERVATION));
  for (std::uint64_t i = 0; i < page_count; ++i) {
    PageRecord p;
    VELMOR_TRY(p.page, r.take_u32());
    VELMOR_TRY(p.read, r.take_u32());
    VELMOR_TRY(p.write, r.take_u32());
    s.pages.push_back(p);
  }
  VELMOR_TRY(s.ownership, r.take_bytes());
  for (RegionSpan& region : s.regions) {
    VELMOR_TRY(region.first_page, r.take_u32());
    VELMOR_TRY(region.page_count, r.take_u32());
  }
  return s;
}

}  // namespace velmor::memory
