// The checks of a library's tables at open.
#include "castforge/abi/src/table_check.hpp"

namespace castforge::abi {

// Checks the arrays of a library's tables before anything reads through them, stopping at the
// first mismatch. modules_fit runs entries_fit on the entry table of each module, while
// origins_fit takes the entry count from its caller to bound the owners. Zero counts pass even
// with null pointers.
bool entries_fit(const Entry* entries, std::uint32_t count) {
  if (count == 0) return true;
  if (entries == nullptr) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (entries[i].code == nullptr) return false;
    // The lookup halves over them: ascending, no two alike.
    if (i > 0 && entries[i - 1].address >= entries[i].address) return false;
  }
  return true;
}

bool modules_fit(const Module* modules, std::uint32_t count) {
  if (count == 0) return true;
  if (modules == nullptr) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const Module& m = modules[i];
    if (m.name == nullptr || m.base == nullptr || !entries_fit(m.entries, m.count)) return false;
  }
  return true;
}

bool origins_fit(const Origins& o, std::uint32_t entry_count) {
  if (o.count > 0 && (o.stale == nullptr || o.starts == nullptr)) return false;
  if (o.owners != nullptr) {
    for (std::uint32_t i = 0; i < entry_count; ++i) {
      if (o.owners[i] != NO_ORIGIN && o.owners[i] >= o.count) return false;
    }
  }
  // With no pieces the functions and their runs are not looked at, and the last-piece index below
  // cannot wrap.
  if (o.pieces == nullptr || o.piece_count == 0) return true;
  for (std::uint32_t k = 0; k < o.piece_count; ++k) {
    if (o.pieces[k].start > o.pieces[k].end) return false;
    // Pieces may touch, since an end equal to the next start passes, but not overlap.
    if (k > 0 && o.pieces[k - 1].end > o.pieces[k].start) return false;
  }
  if (o.pieces[o.piece_count - 1].end - o.pieces[0].start > MAX_CODE_SPAN) return false;
  if (o.functions == nullptr) return true;
  for (std::uint32_t j = 0; j < o.count; ++j) {
    const Origin& f = o.functions[j];
    if (f.count > 0 && o.runs == nullptr) return false;
    // The sum is 64 bits wide: first 0xFFFFFFFF with count 2 would wrap to 1 in 32 bits and skip
    // the loop.
    for (std::uint64_t r = f.first; r < std::uint64_t{f.first} + f.count; ++r) {
      const Run& run = o.runs[r];
      if (run.first > run.end || run.end > o.piece_count) return false;
    }
  }
  return true;
}

}  // namespace castforge::abi
