// The text of kestle_abi.h, which the sources of every recompiled library carry as written.
#pragma once

#include <string_view>

namespace castforge::abi {

// The records, constants and exit codes as C11, the file's bytes unchanged.
[[nodiscard]] std::string_view kestle_abi_text();

}  // namespace castforge::abi
