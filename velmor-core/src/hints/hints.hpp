// The addresses where the framework had to interpret a title that runs recompiled code, kept
// in a file beside the title's library so that its next build compiles them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>

namespace velmor::core::hints {

class Hints {
 public:
  // The file beside base_path, its extension replaced by "hints"; a missing, unreadable or
  // non-UTF-8 file reads as empty, unreadable lines are skipped. Only addresses in
  // [code_start, code_end) are noted later.
  [[nodiscard]] static Hints load(const std::filesystem::path& base_path, std::uint32_t code_start,
                                  std::uint32_t code_end);

  // Takes the address (with bit 0 for Thumb) when nothing was noted since compiled code last
  // ran and it lies in the title's code; marks the stretch as noted either way.
  void note_interpreted_pc(std::uint32_t pc, bool thumb) {
    if (noted) return;
    note_slow(pc, thumb);
  }
  // Writes the file when addresses were found since it was last read or written; a failure is
  // logged and the next save tries again.
  void save();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] const std::set<std::uint32_t>& addresses() const { return addresses_; }

  // Set once an address was considered since compiled code last ran: the run loop clears it
  // after a native run that ran something and sets it after one that ran nothing.
  bool noted = false;

 private:
  void note_slow(std::uint32_t pc, bool thumb);

  std::filesystem::path path_;
  std::uint32_t code_start_ = 0;
  std::uint32_t code_end_ = 0;
  std::set<std::uint32_t> addresses_;
  std::size_t saved_count_ = 0;
};

}  // namespace velmor::core::hints
