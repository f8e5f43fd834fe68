// What the installer takes at start, the swap's renames on the host, and the relaunch.
#include <fmt/format.h>

#include <cstdio>

#include "velmor/src/platform/platform.hpp"
#include "velmor/src/storage/storage_location.hpp"
#include "velmor/src/updater/install.hpp"

#ifndef VELMOR_UPDATE_PUBLIC_KEY
#define VELMOR_UPDATE_PUBLIC_KEY ""
#endif

namespace velmor::updater {
namespace {

class HostFileOperations final : public UpdateFileOperations {
 public:
  std::error_code rename(const std::filesystem::path& from,
                         const std::filesystem::path& to) override {
    // The error_code overload hands a refused rename back as a value, so the swap can undo its
    // earlier step; the throwing one would leave by an exception instead.
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    return ec;
  }
};

}  // namespace

std::shared_ptr<UpdateFileOperations> host_file_operations() {
  return std::make_shared<HostFileOperations>();
}

std::string built_in_update_key() {
  return VELMOR_UPDATE_PUBLIC_KEY;
}

InstallContext InstallContext::taken_at_start(const std::vector<std::string>& argv) {
  InstallContext context;
  // Read before any swap, since an installation renames the running file to velmor.old while its
  // path goes to the new build.
  context.executable = storage::current_exe_path();
  // argv[0] is dropped, so {"velmor", "--portable"} keeps {"--portable"}; the size test keeps
  // begin() + 1 within an empty argv.
  if (argv.size() > 1) context.arguments.assign(argv.begin() + 1, argv.end());
  context.public_key = built_in_update_key();
  return context;
}

std::string installed_message(std::string_view tag) {
  return fmt::format("Installed {} \u2014 click Restart Now to launch the new build.", tag);
}

base::Status<std::string> relaunch(const std::optional<std::filesystem::path>& program,
                                   const InstallContext& context,
                                   platform::ProcessSpawner& spawner) {
  // A program named by the caller wins over the path taken at start; with neither there is nothing
  // to spawn and the spawner is not called.
  const std::optional<std::filesystem::path>& target = program ? program : context.executable;
  if (!target) {
    return std::unexpected(
        std::string("Could not locate executable: the system did not name the running executable"));
  }
  if (auto started = spawner.spawn(target->string(), context.arguments); !started) {
    return std::unexpected(
        fmt::format("Could not relaunch {}: {}", target->string(), started.error()));
  }
  return {};
}

}  // namespace velmor::updater
