// A title's SMDH block: its short title and publisher, and its large icon as RGBA.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmor-base/src/bytes.hpp"

namespace velmor::fs {

inline constexpr std::size_t SMDH_ICON_SIDE = 48;

struct SmdhInfo {
  std::string title;
  std::string publisher;
  std::vector<std::uint8_t> icon;  // 48 x 48 RGBA8, rows top to bottom

  friend bool operator==(const SmdhInfo&, const SmdhInfo&) = default;
};

// A UTF-16LE text field up to its first NUL unit, bad units as U+FFFD, line feeds as spaces,
// without surrounding white space.
[[nodiscard]] std::string smdh_text(base::Bytes field);

// The English entry's titles (else the first language with a short title) and the large icon;
// nothing when the block is short or does not start with "SMDH".
[[nodiscard]] std::optional<SmdhInfo> read_smdh_title(base::Bytes block);

}  // namespace velmor::fs
