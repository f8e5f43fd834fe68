// Storing a received Download Play game. The bytes come from another member of the room: they
// are written only when they are a CIA of the title this console asked for, within the guest's
// size bound, through a temporary file that nobody else can plant or read, in a folder of ours.
#include "velmor/src/app/dlp_game.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <cerrno>
#include <system_error>

#include "velmor-base/src/files.hpp"
#include "velmor-fs/src/cia.hpp"

namespace velmor::app {
namespace {

namespace stdfs = std::filesystem;
using Stored = base::Result<stdfs::path, std::string>;

std::string dlp_error_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// <data>/dlp with its parents, a real folder of this user, then 0700.
Stored data_game_folder(const stdfs::path& data_dir) {
  const stdfs::path folder = data_dir / "dlp";
  if (auto made = base::make_private_folder(folder); !made) {
    return std::unexpected(std::move(made.error()));
  }
  return folder;
}

// A new folder of the temporary folder that only this user can enter.
Stored private_game_folder() {
  std::error_code found;
  const stdfs::path temp = stdfs::temp_directory_path(found);
  if (found) return std::unexpected(fmt::format("no temporary folder, {}", found.message()));
  std::string pattern = (temp / "velmor-dlp-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(fmt::format("could not create {}, {}", pattern, dlp_error_text(errno)));
  }
  return stdfs::path(pattern);
}

}  // namespace

Stored store_dlp_game(const std::optional<stdfs::path>& data_dir,
                      std::optional<std::uint64_t> joined_title,
                      std::span<const std::uint8_t> cia) {
  if (cia.size() > DLP_GAME_LIMIT) {
    return std::unexpected(std::string("the host sent a game larger than 64 MiB"));
  }
  const auto parsed = ::velmor::fs::Cia::parse(cia);
  if (!parsed) return std::unexpected(std::string("the host sent something that isn't a game"));
  if (!joined_title || parsed->title_id != *joined_title) {
    return std::unexpected(std::string("the host sent another game than the one asked for"));
  }
  Stored folder = data_dir ? data_game_folder(*data_dir) : private_game_folder();
  if (!folder) return folder;
  const stdfs::path path = *folder / fmt::format("{:016X}.cia", parsed->title_id);
  if (auto written = base::write_private_file_replacing(path, cia); !written) {
    return std::unexpected(
        fmt::format("could not write {}, {}", path.string(), written.error().message()));
  }
  return path;
}

}  // namespace velmor::app
