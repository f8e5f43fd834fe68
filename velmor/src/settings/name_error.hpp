// The error texts of the settings file's name readers.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace velmor::settings {

// "unknown variant `{text}`, expected one of `A`, `B`, ..." over the accepted names in order.
[[nodiscard]] std::string unknown_variant_error(std::string_view text,
                                                std::span<const std::string_view> names);

}  // namespace velmor::settings
