// Owners and split labels of guest instructions by key (address with the Thumb bit).
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "velmor-aot/src/discover/code_segments.hpp"

namespace velmor::aot::x64 {

inline constexpr std::uint32_t NO_OWNER = 0xFFFFFFFF;  // no function starts on the last halfword

// A slot per key inside the text, which holds every instruction discovery decodes, and a map for
// any other. Reads may run on several threads at once.
class OwnerTable {
 public:
  explicit OwnerTable(const discover::CodeSegment& text)
      : base_(text.base), owners_(text.bytes.size() + 2, NO_OWNER), labels_(owners_.size(), 0) {}

  [[nodiscard]] std::uint32_t owner(std::uint32_t key) const {
    if (const auto i = slot(key)) return owners_[*i];
    const auto it = other_owners_.find(key);
    return it == other_owners_.end() ? NO_OWNER : it->second;
  }
  void set_owner(std::uint32_t key, std::uint32_t owner) {
    if (const auto i = slot(key)) {
      owners_[*i] = owner;
    } else {
      other_owners_[key] = owner;
    }
  }
  void claim(std::uint32_t key, std::uint32_t owner) {
    if (this->owner(key) == NO_OWNER) set_owner(key, owner);
  }
  [[nodiscard]] bool label(std::uint32_t key) const {
    if (const auto i = slot(key)) return labels_[*i] != 0;
    return other_labels_.contains(key);
  }
  void add_label(std::uint32_t key) {
    if (const auto i = slot(key)) {
      labels_[*i] = 1;
    } else {
      other_labels_[key] = 1;
    }
  }

 private:
  [[nodiscard]] std::optional<std::size_t> slot(std::uint32_t key) const {
    const std::uint64_t offset = std::uint64_t{key} - base_;
    if (key < base_ || offset >= owners_.size()) return std::nullopt;
    return static_cast<std::size_t>(offset);
  }

  std::uint32_t base_;
  std::vector<std::uint32_t> owners_;
  std::vector<std::uint8_t> labels_;
  std::unordered_map<std::uint32_t, std::uint32_t> other_owners_;
  std::unordered_map<std::uint32_t, std::uint8_t> other_labels_;
};

}  // namespace velmor::aot::x64
