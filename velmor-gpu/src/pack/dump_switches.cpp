// Cells of the texture-dump switches.
#include "velmor-gpu/src/pack/dump_switches.hpp"

#include <algorithm>

#include "velmor-base/src/switches.hpp"
#include "velmor-gpu/src/switch_rules.hpp"

namespace velmor::gpu::pack {

// Turns environment variables into dump settings. Each getter owns a function-local cell whose
// lambda runs on the first call, so a variable changed after that goes unnoticed.
std::uint32_t dump_scale_from(const char* raw) {
  const auto n = unsigned32_of(raw).value_or(1);
  // The fallback of 1 comes before the clamp, so unset or unparsable text gives 1, 0 is raised to
  // 1, 5 stays and 20 becomes 8.
  return std::clamp<std::uint32_t>(n, 1, 8);
}

const std::optional<std::filesystem::path>& texture_hashes_path() {
  static base::OnceCell<std::optional<std::filesystem::path>> cell;
  return cell.get([] { return base::env_path("VELMOR_TEXTURE_HASHES"); });
}

const std::optional<std::filesystem::path>& dump_textures_folder() {
  static base::OnceCell<std::optional<std::filesystem::path>> cell;
  return cell.get([] { return base::env_path("VELMOR_DUMP_TEXTURES"); });
}

std::uint32_t dump_scale() {
  static base::OnceCell<std::uint32_t> cell;
  return cell.get([] { return dump_scale_from(raw_env("VELMOR_DUMP_SCALE")); });
}

bool dump_wanted() {
  static base::OnceCell<bool> cell;
  return cell.get([] {
    return presence(raw_env("VELMOR_TEXTURE_HASHES")) || presence(raw_env("VELMOR_DUMP_TEXTURES"));
  });
}

}  // namespace velmor::gpu::pack
