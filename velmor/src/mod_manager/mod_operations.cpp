// The operations the mod manager's workers run in the program: link resolution and the
// catalogue against the configured sites, downloads, the installer, and named detached threads.
#include <utility>

#include "velmor-base/src/channel.hpp"
#include "velmor/src/mod_manager/download.hpp"
#include "velmor/src/mod_manager/installer.hpp"
#include "velmor/src/mod_manager/mod_link.hpp"
#include "velmor/src/mod_manager/mod_manager.hpp"

namespace velmor::mod_manager {

// Builds the table of callables through which the workers reach link resolution, downloads,
// installs, the catalogue and threads. Each entry forwards to one function and hands back its
// result. The sites are captured by value in the two entries that need them, so these do not refer
// back to the caller's object after this returns.
ModOperations real_mod_operations(const ModSites& sites) {
  ModOperations operations;
  operations.resolve = [sites](std::string_view link) { return resolve_mod_link(link, sites); };
  operations.download = [](const std::filesystem::path& data_dir, std::uint64_t title_id,
                           const ResolvedMod& mod, const RemoteFile& file,
                           const ProgressSink& progress, const CancelFlag& cancel) {
    return download_mod(data_dir, title_id, mod, file, progress, cancel);
  };
  operations.install = [](const std::filesystem::path& data_dir, std::uint64_t title_id,
                          const std::filesystem::path& source, const ProgressSink& progress,
                          const CancelFlag& cancel) {
    return install_mod_package(data_dir, title_id, source, nullptr, progress, cancel);
  };
  // The callable takes no arguments, so the page is fixed at 1 here.
  operations.fetch_catalog = [sites] { return fetch_catalog_page(1, sites); };
  // The body is move-only and may own things that cannot be copied, so it is moved on to the
  // worker.
  operations.spawn = [](std::string name, std::move_only_function<void()> body) {
    return base::try_spawn_worker(std::move(name), 0, std::move(body));
  };
  return operations;
}

}  // namespace velmor::mod_manager
