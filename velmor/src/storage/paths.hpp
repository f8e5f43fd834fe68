// Path comparisons of the storage folders, by whole components.
#pragma once

#include <filesystem>

namespace velmor::storage {

// The canonical form when the path exists; otherwise the canonical form of its nearest existing
// ancestor with the missing components appended; "." and ".." removed lexically.
[[nodiscard]] std::filesystem::path normalize_path(const std::filesystem::path& p);

// The same folder after normalising; names compare byte for byte (Linux file names are
// case-sensitive).
[[nodiscard]] bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);

// True when inner is outer or lies below it, compared component by component, so /a/bc is not
// inside /a/b.
[[nodiscard]] bool is_same_or_inside(const std::filesystem::path& outer,
                                     const std::filesystem::path& inner);

}  // namespace velmor::storage
