// Writing and reading the memory part of a save state.
#include "velmor-memory/snapshot.hpp"

#include <optional>

namespace velmor::memory {
namespace {

constexpr std::string_view DAMAGED = "the memory part of the state is damaged";

// Smallest encoded sizes, which bound the counts a reader accepts.
constexpr std::uint64_t MAPPING_MIN_BYTES = 5;
constexpr std::uint64_t PAGE_RECORD_MIN_BYTES = 3;

std::unexpected<std::string> damaged() {
  return std::unexpected(std::string(DAMAGED));
}

std::optional<std::uint64_t> read_count(base::Leb128Reader& in, std::uint64_t min_bytes) {
  const auto n = in.uleb();
  if (!n || *n > in.remaining() / min_bytes) return std::nullopt;
  return n;
}

}  // namespace

void encode_snapshot(const MemorySnapshot& snapshot, base::Leb128Writer& out) {
  out.uleb(snapshot.mappings.size());
  for (const MemoryMapping& m : snapshot.mappings) {
    out.uleb(m.base);
    out.uleb(m.size);
    out.uleb(m.phys);
    out.uleb(m.permissions);
    out.byte(static_cast<std::uint8_t>(m.kind));
  }
  out.uleb(snapshot.pages.size());
  for (const PageRecord& p : snapshot.pages) {
    out.uleb(p.page);
    out.uleb(p.read);
    out.uleb(p.write);
  }
  out.uleb(snapshot.ownership.size());
  out.raw(snapshot.ownership);
  for (const RegionSpan& r : snapshot.regions) {
    out.uleb(r.first_page);
    out.uleb(r.page_count);
  }
}

base::Result<MemorySnapshot, std::string> decode_snapshot(base::Leb128Reader& in) {
  MemorySnapshot s;
  const auto mapping_count = read_count(in, MAPPING_MIN_BYTES);
  if (!mapping_count) return damaged();
  s.mappings.reserve(static_cast<std::size_t>(*mapping_count));
  for (std::uint64_t i = 0; i < *mapping_count; ++i) {
    const auto base = in.uleb_u32();
    const auto size = in.uleb_u32();
    const auto phys = in.uleb_u32();
    const auto permissions = in.uleb_u32();
    const auto kind = in.byte();
    if (!base || !size || !phys || !permissions || !kind || *kind >= MEMORY_KIND_COUNT) {
      return damaged();
    }
    s.mappings.push_back({*base, *size, *phys, *permissions, static_cast<MemoryKind>(*kind)});
  }
  const auto page_count = read_count(in, PAGE_RECORD_MIN_BYTES);
  if (!page_count) return damaged();
  s.pages.reserve(static_cast<std::size_t>(*page_count));
  for (std::uint64_t i = 0; i < *page_count; ++i) {
    const auto page = in.uleb_u32();
    const auto read = in.uleb_u32();
    const auto write = in.uleb_u32();
    if (!page || !read || !write) return damaged();
    s.pages.push_back({*page, *read, *write});
  }
  const auto ownership_count = in.uleb();
  if (!ownership_count) return damaged();
  const auto ownership = in.raw(*ownership_count);
  if (!ownership) return damaged();
  s.ownership.assign(ownership->begin(), ownership->end());
  for (RegionSpan& r : s.regions) {
    const auto first = in.uleb_u32();
    const auto count = in.uleb_u32();
    if (!first || !count) return damaged();
    r = {*first, *count};
  }
  return s;
}

}  // namespace velmor::memory
