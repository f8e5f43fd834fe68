// Command-list words from guest memory, a piece at a time.
#include "velmor-gpu/src/command_words.hpp"

#include <algorithm>
#include <array>

#include "velmor-memory/guest_memory.hpp"

namespace velmor::gpu {
namespace {

constexpr std::uint32_t PHYSICAL_VRAM = 0x18000000;
constexpr std::uint32_t VRAM_BYTES = 0x600000;
constexpr std::uint32_t GUEST_VRAM = 0x1F000000;
constexpr std::uint32_t PHYSICAL_FCRAM = 0x20000000;
constexpr std::uint32_t FCRAM_SPAN = 0x10000000;
constexpr std::uint64_t PAGE = 0x1000;
constexpr std::size_t BUFFER_WORDS = COMMAND_PIECE_WORDS + COMMAND_WORDS_MAX;

// The bytes [offset, offset + 4 * count) of a backing, when the run fits in it.
base::Bytes run_in(base::Bytes backing, std::uint64_t offset, std::uint64_t count) {
  if (offset + 4 * count > backing.size()) return {};
  return backing.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(4 * count));
}

}  // namespace

std::uint32_t to_guest_address(std::uint32_t physical, std::uint32_t linear_heap_base) {
  if (physical < PHYSICAL_FCRAM) {
    const bool vram = physical >= PHYSICAL_VRAM && physical - PHYSICAL_VRAM < VRAM_BYTES;
    return vram ? physical - PHYSICAL_VRAM + GUEST_VRAM : physical;
  }
  return physical - PHYSICAL_FCRAM + linear_heap_base;
}

std::uint64_t command_fetch_budget(const memory::GuestMemory& memory) {
  const auto& backing = memory.physical();
  return COMMAND_FETCH_MULTIPLE * ((backing.vram().size() + backing.fcram().size()) / 4);
}

CommandWordReader::CommandWordReader(memory::GuestMemory& memory, std::uint32_t linear_heap_base,
                                     std::vector<std::uint32_t>& buffer, std::uint64_t budget)
    : memory_(memory), linear_heap_base_(linear_heap_base), buffer_(buffer), budget_(budget) {
  buffer_.clear();
  // A buffer grown by older code, or by a caller, goes back to the bounded size.
  if (buffer_.capacity() > BUFFER_WORDS) buffer_.shrink_to_fit();
  buffer_.reserve(BUFFER_WORDS);
}

void CommandWordReader::start(std::uint32_t physical, std::uint32_t size) {
  buffer_.clear();
  backing_ = {};
  position_ = 0;
  loaded_ = 0;
  count_ = size / 4;
  guest_ = to_guest_address(physical, linear_heap_base_);
  if (count_ == 0) return;
  const auto& backing = memory_.physical();
  if (guest_ - GUEST_VRAM < VRAM_BYTES)
    backing_ = run_in(backing.vram(), guest_ - GUEST_VRAM, count_);
  if (backing_.empty() && guest_ >= linear_heap_base_ && guest_ - linear_heap_base_ < FCRAM_SPAN) {
    backing_ = run_in(backing.fcram(), guest_ - linear_heap_base_, count_);
  }
  if (!backing_.empty()) return;

  // Bounded by the address space, by FCRAM's size and by the last mapped page of the run. The
  // pages looked over count as fetched: a list that jumps into unmapped memory again and
  // again spends its budget too.
  std::uint64_t bytes = std::min<std::uint64_t>(4 * count_, (1ULL << 32) - guest_);
  bytes = std::min<std::uint64_t>(bytes, backing.fcram().size()) & ~std::uint64_t{3};
  std::uint64_t mapped_end = 0;
  for (std::uint64_t page = (guest_ + bytes + PAGE - 1) / PAGE; page > guest_ / PAGE; --page) {
    if (memory_.backing_read_entry(static_cast<std::uint32_t>(page - 1)) != nullptr) {
      mapped_end = std::min<std::uint64_t>(page * PAGE - guest_, bytes);
      break;
    }
    fetched_ += PAGE / 4;
    if (fetched_ > budget_) {
      over_budget_ = true;
      break;
    }
  }
  count_ = (mapped_end + 3) / 4;
}

std::span<const std::uint32_t> CommandWordReader::next(std::size_t count) {
  const std::size_t wanted = static_cast<std::size_t>(
      std::min<std::uint64_t>(std::min(count, COMMAND_WORDS_MAX), remaining()));
  if (position_ + wanted > loaded_ + buffer_.size()) load();
  const auto offset = static_cast<std::size_t>(position_ - loaded_);
  const std::size_t have = std::min(wanted, buffer_.size() - std::min(offset, buffer_.size()));
  return std::span<const std::uint32_t>(buffer_).subspan(std::min(offset, buffer_.size()), have);
}

void CommandWordReader::advance(std::size_t n) {
  position_ = std::min<std::uint64_t>(position_ + n, count_);
}

void CommandWordReader::load() {
  // Keep the words from the current one on, then read up to a piece after them.
  const auto offset =
      static_cast<std::size_t>(std::min<std::uint64_t>(position_ - loaded_, buffer_.size()));
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(offset));
  loaded_ = position_;
  const std::uint64_t first = loaded_ + buffer_.size();
  // Fewer than `wanted` words are kept, so a piece always covers the command.
  std::uint64_t n = std::min<std::uint64_t>(count_ - first, BUFFER_WORDS - buffer_.size());
  if (fetched_ + n > budget_) {
    over_budget_ = true;
    n = fetched_ < budget_ ? budget_ - fetched_ : 0;
  }
  const std::size_t old = buffer_.size();
  buffer_.resize(old + static_cast<std::size_t>(n));
  read_words(first, std::span(buffer_).subspan(old));
  fetched_ += n;
}

void CommandWordReader::read_words(std::uint64_t first, std::span<std::uint32_t> out) {
  if (!backing_.empty()) {
    const std::uint8_t* p = backing_.data() + 4 * first;
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = base::load_le<std::uint32_t>(p + 4 * k);
    return;
  }
  std::array<std::uint8_t, PAGE> piece{};
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t n = std::min<std::size_t>(PAGE / 4, out.size() - at);
    memory_.read_bytes(static_cast<std::uint32_t>(guest_ + 4 * (first + at)),
                       base::MutableBytes(piece.data(), 4 * n));
    for (std::size_t k = 0; k < n; ++k)
      out[at + k] = base::load_le<std::uint32_t>(piece.data() + 4 * k);
    at += n;
  }
}

}  // namespace velmor::gpu
