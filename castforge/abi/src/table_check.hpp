// Whether a library's tables fit together, so that every read the host makes of them stays in
// bounds: sorted unique entries with code, modules with names and base variables, owners of
// existing functions, runs inside the pieces, pieces in order and a bounded code span.
#pragma once

#include <cstdint>

#include "castforge/abi/src/kestle.hpp"

namespace castforge::abi {

inline constexpr const char* TABLES_DO_NOT_FIT = "its tables do not fit together";
// The most guest code one origins table may span: the staleness check reads it in one piece.
inline constexpr std::uint32_t MAX_CODE_SPAN = 128u << 20;

[[nodiscard]] bool entries_fit(const Entry* entries, std::uint32_t count);
[[nodiscard]] bool modules_fit(const Module* modules, std::uint32_t count);
// One Origins record against the entry count of its entry table.
[[nodiscard]] bool origins_fit(const Origins& origins, std::uint32_t entry_count);

}  // namespace castforge::abi
