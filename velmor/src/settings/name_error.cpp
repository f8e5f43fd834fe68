// The error texts of the settings file's name readers.
#include "velmor/src/settings/name_error.hpp"

#include <fmt/format.h>

namespace velmor::settings {

std::string unknown_variant_error(std::string_view text, std::span<const std::string_view> names) {
  std::string out = fmt::format("unknown variant `{}`, expected one of ", text);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

}  // namespace velmor::settings
