// Installing one mod package (a folder, an archive or a patch file) into the title's library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "velmor-base/src/result.hpp"
#include "velmor-core/src/mods/mod_manifest.hpp"
#include "velmor/src/mod_manager/mod_records.hpp"
#include "velmor/src/mod_manager/unpack_limits.hpp"

namespace velmor::mod_manager {

// Removes its folder when dropped while armed, ignoring every error; entering no link.
class RemoveDirGuard {
 public:
  explicit RemoveDirGuard(std::filesystem::path folder) : folder_(std::move(folder)) {}
  RemoveDirGuard(const RemoveDirGuard&) = delete;
  RemoveDirGuard& operator=(const RemoveDirGuard&) = delete;
  ~RemoveDirGuard();

  void disarm() { armed_ = false; }

 private:
  std::filesystem::path folder_;
  bool armed_ = true;
};

// Unpacks or stages the source, finds its content, places it in library/<id> and puts the new
// entry first in mods.json. An archive unpacks within the limits. The source is only read; a
// failure leaves neither a staging folder nor a library folder, and mods.json as it was.
[[nodiscard]] base::Result<core::mods::ModEntry, std::string> install_mod_package(
    const std::filesystem::path& data_dir, std::uint64_t title_id,
    const std::filesystem::path& source, const ResolvedMod* metadata, const ProgressSink& progress,
    const CancelFlag& cancel, const UnpackLimits& limits = {});

// An .ips or .bps file into staging: code.ips and code.bps (any case) into exefs under the
// lower-cased name, any other into romfs_ext under its own.
[[nodiscard]] base::Status<std::string> stage_patch_file(const std::filesystem::path& source,
                                                         const std::filesystem::path& staging);

}  // namespace velmor::mod_manager
