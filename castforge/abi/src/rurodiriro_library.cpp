// Opening a recompiled library, looking up its code, module bases and the staleness check.
#include "castforge/abi/src/rurodiriro_library.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "castforge/abi/src/table_check.hpp"
#include "velmor-base/src/fnv.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace castforge::abi {
namespace {

// The index of the entry at exactly address: the largest address not above it, by halving.
std::optional<std::uint32_t> find_entry(const Entry* entries, std::uint32_t count,
                                        std::uint32_t address) {
  const Entry* end = entries + count;
  // upper_bound lands on the first entry above the address, so only the one before it can match.
  // With entries at 0x100000 and 0x100101, address 0x100100 lands on the second, the one before
  // differs, and the result is nullopt.
  const Entry* after = std::upper_bound(
      entries, end, address, [](std::uint32_t a, const Entry& e) { return a < e.address; });
  if (after == entries || (after - 1)->address != address) return std::nullopt;
  return static_cast<std::uint32_t>(after - 1 - entries);
}

// The cast is unchecked: T must be the type the library exports under that name. The pointer is
// valid only while the library stays loaded.
template <class T>
velmor::base::Result<const T*, std::string> symbol_of(const DynLib& library, const char* name) {
  auto address = library.symbol(name);
  if (!address) return std::unexpected(address.error());
  return static_cast<const T*>(*address);
}

}  // namespace

// The version is compared before any table is read. The record only borrows the tables, so they
// must outlive it.
velmor::base::Result<RurodiriroLibrary, std::string> RurodiriroLibrary::check_abi(
    std::uint32_t version, const Entry* entries, std::uint32_t entry_count, const Module* modules,
    std::uint32_t module_count) {
  if (version != KESTLE_ABI) {
    return std::unexpected(fmt::format("it was built for version {} of the interface, this is {}",
                                       version, KESTLE_ABI));
  }
  // Lookups halve these tables and index them without further checks, so unsorted or repeated
  // addresses have to be refused here.
  if (!entries_fit(entries, entry_count) || !modules_fit(modules, module_count)) {
    return std::unexpected(std::string(TABLES_DO_NOT_FIT));
  }
  RurodiriroLibrary record;
  record.entries_ = entries;
  record.entry_count_ = entry_count;
  record.modules_ = modules;
  record.module_count_ = module_count;
  return record;
}

velmor::base::Result<RurodiriroLibrary, std::string> RurodiriroLibrary::open(
    const std::filesystem::path& path, LibraryCheck check) {
  auto library = open_checked_library(path, check);
  if (!library) return std::unexpected(library.error());
  // Every early return drops the library, which unloads it.
  const auto abi = symbol_of<std::uint32_t>(*library, "kestle_abi");
  if (!abi) return std::unexpected(abi.error());
  const auto entries = symbol_of<Entry>(*library, "kestle_entries");
  if (!entries) return std::unexpected(entries.error());
  const auto entry_count = symbol_of<std::uint32_t>(*library, "kestle_entry_count");
  if (!entry_count) return std::unexpected(entry_count.error());
  const auto modules = symbol_of<Module>(*library, "kestle_modules");
  if (!modules) return std::unexpected(modules.error());
  const auto module_count = symbol_of<std::uint32_t>(*library, "kestle_module_count");
  if (!module_count) return std::unexpected(module_count.error());

  // The outer star takes the pointer out of the result, the inner one reads the exported number;
  // tables are passed on as pointers.
  auto record = check_abi(**abi, *entries, **entry_count, *modules, **module_count);
  if (!record) return record;
  // A missing generation is no error: it stays 0, which is below 3, so origins are not looked up.
  if (const auto generation = symbol_of<std::uint32_t>(*library, "kestle_generation")) {
    record->generation_ = **generation;
  }
  // Only generation 3 and later carry origins; older libraries are never asked for them.
  if (record->generation_ >= 3) {
    if (const auto origins = symbol_of<Origins>(*library, "kestle_origins")) {
      // Record 0 belongs to the executable and record t to module t - 1, so there is one more
      // record than modules. The 64-bit counter lets the loop end even at the largest module
      // count.
      for (std::uint64_t t = 0; t <= record->module_count_; ++t) {
        const std::uint32_t count = t == 0 ? record->entry_count_ : record->modules_[t - 1].count;
        if (!origins_fit((*origins)[t], count)) {
          return std::unexpected(std::string(TABLES_DO_NOT_FIT));
        }
      }
      record->origins_ = *origins;
    }
  }
  // The record's pointers lead into the loaded library, so the handle moves in with them.
  record->library_ = std::move(*library);
  return record;
}

void RurodiriroLibrary::set_module_base(std::uint32_t module, std::uint32_t base) {
  velmor::base::check(module < module_count_, "a module index past the library's modules");
  *modules_[module].base = base;
  // Dropping the old range first keeps at most one per module. A module set again goes to the end,
  // which matters where ranges overlap, because lookup takes the first.
  std::erase_if(ranges_, [module](const Range& r) { return r.module == module; });
  if (base != 0) ranges_.push_back({base, modules_[module].size, module});
}

bool RurodiriroLibrary::entry_is_stale(std::uint32_t table, std::uint32_t index) const {
  if (origins_ == nullptr) return false;
  const Origins& o = origins_[table];
  if (o.owners == nullptr) return false;
  // Staleness belongs to functions, not entries: the entry names its owner and the owner's flag,
  // last written by refresh_stale, decides. An entry without an owner is never stale.
  const std::uint32_t owner = o.owners[index];
  return owner != NO_ORIGIN && o.stale[owner] != 0;
}

Code RurodiriroLibrary::lookup(std::uint32_t address) const {
  if (entry_count_ > 0) {
    if (const auto index = find_entry(entries_, entry_count_, address)) {
      if (!entry_is_stale(0, *index)) return entries_[*index].code;
    }
  }
  for (const Range& range : ranges_) {
    // An address below the base wraps to a huge offset, so one comparison tests both ends:
    // 0x1FFFF0 - 0x200000 gives 0xFFFFFFF0.
    const std::uint32_t offset = address - range.base;
    if (offset >= range.size) continue;
    // The first range holding the address decides alone.
    const Module& m = modules_[range.module];
    if (m.count == 0) return nullptr;
    const auto index = find_entry(m.entries, m.count, offset);
    if (!index || entry_is_stale(1 + range.module, *index)) return nullptr;
    return m.entries[*index].code;
  }
  return nullptr;
}

std::uint32_t RurodiriroLibrary::refresh_stale(std::uint32_t table, std::uint32_t base,
                                               const velmor::memory::GuestMemory& memory) {
  if (origins_ == nullptr || table > module_count_) return 0;
  const Origins& o = origins_[table];
  if (o.pieces == nullptr || o.piece_count == 0 || o.functions == nullptr || o.count == 0) {
    return 0;
  }
  // The whole stretch in one read (zeros where nothing is mapped); every byte hashed once.
  const std::uint32_t first = o.pieces[0].start;
  // The buffer runs from the first piece's start to the last one's end, gaps included, which
  // relies on the pieces being in address order.
  std::vector<std::uint8_t> code(o.pieces[o.piece_count - 1].end - first);
  memory.read_bytes(base + first, code);
  // changed[k] counts the changed pieces before piece k.
  std::vector<std::uint32_t> changed(std::size_t{o.piece_count} + 1);
  for (std::uint32_t k = 0; k < o.piece_count; ++k) {
    const Piece& piece = o.pieces[k];
    const std::uint64_t hash = velmor::base::fnv1a64(
        std::span(code).subspan(piece.start - first, piece.end - piece.start));
    // With four pieces and only piece 2 changed, the counts are 0, 0, 0, 1, 1. Run 1 to 3 compares
    // 0 with 1 and is changed; run 3 to 4 compares 1 with 1 and is not.
    changed[k + 1] = changed[k] + (hash != piece.hash ? 1 : 0);
  }
  std::uint32_t stale = 0;
  for (std::uint32_t j = 0; j < o.count; ++j) {
    const Origin& f = o.functions[j];
    bool is_changed = false;
    for (std::uint64_t r = f.first; r < std::uint64_t{f.first} + f.count && !is_changed; ++r) {
      is_changed = changed[o.runs[r].first] < changed[o.runs[r].end];
    }
    o.stale[j] = is_changed ? 1 : 0;
    // Both arrays are rewritten for each function, so restored guest code clears the flag and
    // brings the start back.
    o.starts[j] = is_changed ? NO_START : f.start;
    stale += is_changed ? 1 : 0;
  }
  return stale;
}

std::string RurodiriroLibrary::summary() const {
  return fmt::format("{} entry points, {} modules", entry_count_, module_count_);
}

}  // namespace castforge::abi
