// GPU physical addresses in the guest's terms, and the reading of a command list's words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "velmor-base/src/bytes.hpp"

namespace velmor::memory {
class GuestMemory;
}

namespace velmor::gpu {

// VRAM 0x18000000-0x185FFFFF is guest 0x1F000000-; FCRAM from 0x20000000 is guest from the
// linear-heap base (wrapping in 32 bits); other addresses stay as they are.
[[nodiscard]] std::uint32_t to_guest_address(std::uint32_t physical,
                                             std::uint32_t linear_heap_base);

// The most words one command needs at once: value, header, 255 extra words and padding.
inline constexpr std::size_t COMMAND_WORDS_MAX = 258;
// Words read from guest memory at a time.
inline constexpr std::size_t COMMAND_PIECE_WORDS = 1024;
// A whole list, its jumps included, fetches at most this many times the words of the memory
// that can hold lists (VRAM and FCRAM): far past what a title's frame needs, and a bound on
// a list that jumps into large lists again and again.
inline constexpr std::uint64_t COMMAND_FETCH_MULTIPLE = 2;

[[nodiscard]] std::uint64_t command_fetch_budget(const memory::GuestMemory& memory);

// A command list's words (size / 4 little-endian words at a physical address; a remainder of
// 1-3 bytes is ignored), read a piece at a time into a buffer that never grows past a piece
// and one command. Runs inside VRAM or FCRAM are read straight from their backing; others are
// read page by page, unmapped pages reading as zero, and end at the last mapped page and at
// FCRAM's size: the zeros past them would only write nothing to register 0.
class CommandWordReader {
 public:
  CommandWordReader(memory::GuestMemory& memory, std::uint32_t linear_heap_base,
                    std::vector<std::uint32_t>& buffer, std::uint64_t budget);

  // Starts (or, for a jump, restarts) at a list; the words of the old one are dropped.
  void start(std::uint32_t physical, std::uint32_t size);

  // The words from the current one on, at most `count` of them: fewer only at the end of the
  // list or when the fetch budget is spent.
  [[nodiscard]] std::span<const std::uint32_t> next(std::size_t count);
  // Moves on by n words (at most to the end of the list).
  void advance(std::size_t n);

  [[nodiscard]] std::uint64_t position() const { return position_; }
  [[nodiscard]] std::uint64_t word_count() const { return count_; }
  [[nodiscard]] std::uint64_t remaining() const { return count_ - position_; }
  // Words fetched since the reader was made, over every start: read, or looked over as the
  // unmapped tail of a list.
  [[nodiscard]] std::uint64_t fetched() const { return fetched_; }
  [[nodiscard]] bool over_budget() const { return over_budget_; }

 private:
  void load();
  void read_words(std::uint64_t first, std::span<std::uint32_t> out);

  memory::GuestMemory& memory_;
  std::uint32_t linear_heap_base_;
  std::vector<std::uint32_t>& buffer_;
  std::uint64_t budget_;
  base::Bytes backing_;         // the VRAM or FCRAM run of the list, when it lies in one
  std::uint32_t guest_ = 0;     // the list's guest address, when read page by page
  std::uint64_t count_ = 0;     // words of the list
  std::uint64_t position_ = 0;  // the current word
  std::uint64_t loaded_ = 0;    // the list word buffer_[0] holds
  std::uint64_t fetched_ = 0;
  bool over_budget_ = false;
};

}  // namespace velmor::gpu
