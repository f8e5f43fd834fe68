// The one release the port runs: its title ID, and the code hash the build was made for.
#pragma once

#include <cstdint>
#include <optional>

namespace qel {

inline constexpr std::uint64_t PORT_TITLE_ID = 0x00040000000F7E00;

// A title with the code it was made for; what belongs to the release is given to it alone.
struct SupportedRelease {
  std::uint64_t title_id = PORT_TITLE_ID;
  std::optional<std::uint64_t> code_hash;  // none: no code is the release

  [[nodiscard]] bool matches(std::uint64_t title, std::uint64_t hash) const {
    return code_hash && title == title_id && hash == *code_hash;
  }
};

// The port's title with the build's release code hash (none unless the build names one).
[[nodiscard]] SupportedRelease built_release();

// The port's title with the code of the release the build was made for.
[[nodiscard]] bool is_supported_release(std::uint64_t title_id, std::uint64_t code_hash);

}  // namespace qel
