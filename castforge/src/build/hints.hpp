// Hinted function starts: the title's hints file beside its installed library, and the
// built-in database of sections by title and code hash.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace castforge::build {

// The built-in database's text.
[[nodiscard]] std::string_view built_in_hints();

// The addresses of the title's hints file; empty without an install folder or a readable file.
[[nodiscard]] std::vector<std::uint32_t> read_hints_file(std::uint64_t title_id);

// The addresses of every section of `database` for the title and code hash, in its order.
[[nodiscard]] std::vector<std::uint32_t> parse_hints_in(std::string_view database,
                                                        std::uint64_t title_id,
                                                        std::uint64_t code_hash);
[[nodiscard]] std::vector<std::uint32_t> parse_hints(std::uint64_t title_id,
                                                     std::uint64_t code_hash);

}  // namespace castforge::build
