// Writing a whole file so that a failed write never loses the previous one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "velmor-base/src/result.hpp"

namespace velmor::storage {

// Creates the parent folders, writes the bytes under a temporary name in the same folder and
// renames it over the path. Fails with the operating system's error text; the old file, if
// any, is then left as it was.
[[nodiscard]] base::Status<std::string> replace_file(const std::filesystem::path& path,
                                                     std::string_view bytes);

}  // namespace velmor::storage
