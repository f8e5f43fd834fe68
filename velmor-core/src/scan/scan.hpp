// The memory scan tool: a developer's search for the guest addresses of game variables while
// the game runs. Commands come one at a time in "scan.cmd" of the VELMOR_SCAN folder, answers
// go to "scan.out" (and "dump.out"); pinned words are rewritten before every frame.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor::core {
class System;
}
namespace velmor::memory {
class GuestMemory;
}

namespace velmor::core::scan {

struct Word {
  std::uint32_t address = 0;
  std::uint32_t value = 0;
  friend bool operator==(const Word&, const Word&) = default;
};

// A candidate list is kept for "undo" only below this size.
inline constexpr std::size_t HISTORY_LIMIT = 3'000'000;
// "scan.out" lists the candidates only up to this many.
inline constexpr std::size_t LISTED_LIMIT = 3000;
inline constexpr std::uint64_t DUMP_LIMIT = 4096;
inline constexpr std::uint64_t COMMAND_INTERVAL = 20;  // frames between looks at "scan.cmd"

// Every readable 32-bit word of the snapshot ranges, in ascending address order.
[[nodiscard]] std::vector<Word> snapshot(const memory::GuestMemory& memory);

// "AAAAAAAA VVVVVVVV decimal float\n".
[[nodiscard]] std::string output_line(Word word);

// The tool's state; the process keeps one (see step), tests make their own.
class ScanState {
 public:
  explicit ScanState(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // One frame: the pins, then every COMMAND_INTERVAL-th frame the command file.
  void step(memory::GuestMemory& memory);
  // Runs one command's text and writes "scan.out".
  void run_command(memory::GuestMemory& memory, std::string_view text);
  // Called with the range of a dump before it is read, to make the memory current there.
  void set_before_read(std::function<void(std::uint32_t, std::uint32_t)> sync) {
    before_read_ = std::move(sync);
  }

  [[nodiscard]] const std::vector<Word>& candidates() const { return candidates_; }
  [[nodiscard]] std::size_t history_depth() const { return history_.size(); }
  [[nodiscard]] const std::vector<Word>& pins() const { return pins_; }
  [[nodiscard]] std::uint64_t frames() const { return frames_; }

 private:
  void filter(memory::GuestMemory& memory, std::string_view test, std::string_view argument);
  void dump(memory::GuestMemory& memory, std::string_view address, std::string_view count);
  void write_output(std::string_view text) const;

  std::filesystem::path folder_;
  std::vector<Word> candidates_;
  std::vector<std::vector<Word>> history_;
  std::vector<Word> pins_;
  std::uint64_t frames_ = 0;
  std::function<void(std::uint32_t, std::uint32_t)> before_read_;
};

// The per-frame hook of the run loop, before any guest code of the frame runs. Off (one test)
// when VELMOR_SCAN is unset; the state is made on the first call and lives for the process.
void step(System& system);

}  // namespace velmor::core::scan
