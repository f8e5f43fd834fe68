// The pipeline cache's path.
#include "velmor-vulkan/src/renderer/pipeline_cache_path.hpp"

#include <fmt/format.h>

#include <system_error>

#include "velmor-base/src/user_folders.hpp"
#include "velmor-gpu/src/pipeline_folder.hpp"
#include "velmor-vulkan/src/renderer/hardware_log.hpp"

namespace velmor::vulkan::renderer {

// Tries the two places in order. A set pipeline folder returns at once, so the old shared file is
// touched only when the local cache is used, and failing to remove it never changes the path
// returned.
std::optional<std::filesystem::path> pipeline_cache_path(std::uint64_t title_id) {
  const std::string name = fmt::format("{:016X}.bin", title_id);
  if (auto folder = gpu::pipeline_folder()) return *folder / name;
  const auto local = base::local_cache_home();
  if (!local) return std::nullopt;
  // Every title once shared one file; each keeps its own now.
  const std::filesystem::path old = *local / "velmor" / "pipelines.bin";
  std::error_code ec;
  // Looks at the link itself, so a dangling symbolic link is removed too.
  const auto status = std::filesystem::symlink_status(old, ec);
  if (!ec && std::filesystem::exists(status)) {
    if (std::filesystem::remove(old, ec)) {
      hardware_log().info("removed {}, each game keeps its own pipelines now", old.string());
    } else if (ec) {
      hardware_log().warn("could not remove {}, {}", old.string(), ec.message());
    }
  }
  return *local / "velmor" / "pipelines" / name;
}

}  // namespace velmor::vulkan::renderer
