// The library's entry reader.
#include "velmor/src/library/library_entry.hpp"

#include <system_error>
#include <utility>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/mods/mod_folders.hpp"
#include "velmor-core/src/native_code/native_code.hpp"
#include "velmor-fs/src/game_image.hpp"
#include "velmor-fs/src/smdh.hpp"
#include "velmor/src/library/game_files.hpp"

namespace velmor::library {
namespace {

// Turns one path into a library entry, playable or not. read_library_entry tries the cheap size
// check first, then opens the image; a failure of either ends in problem_entry, with open_problem
// wording the image reader's error. Past that point nothing makes the entry a problem: missing
// details only leave fields at their defaults.
log::Logger& library_log() {
  static auto& log = log::logger("velmor::library");
  return log;
}

}  // namespace

app::seams::LibraryEntry problem_entry(const std::filesystem::path& path, std::string text) {
  app::seams::LibraryEntry entry;
  entry.path = path;
  entry.title = file_stem(path);
  entry.problem = std::move(text);
  return entry;
}

std::string open_problem(const fs::FsError& error) {
  using Kind = fs::FsError::Kind;
  switch (error.kind()) {
    case Kind::NcchEncrypted:
    case Kind::CiaEncrypted:
      return std::string(ENCRYPTED_TEXT);
    // The detail starts the sentence, so its first letter is raised when it is ASCII lower case:
    // "an update" becomes "An update Velmor couldn't read, ...". An empty detail is left alone.
    case Kind::CiaNotAGame: {
      std::string what = error.detail();
      if (!what.empty() && what[0] >= 'a' && what[0] <= 'z')
        what[0] = static_cast<char>(what[0] - 'a' + 'A');
      return what + " Velmor couldn't read, it goes in the folder next to its game";
    }
    case Kind::RomfsUnreadable:
      return "Partly encrypted or damaged, it needs dumping again";
    default:
      return "Can't be read, " + error.message();
  }
}

app::seams::LibraryEntry read_library_entry(const std::filesystem::path& path,
                                            const std::optional<std::filesystem::path>& data_dir) {
  std::error_code size_error;
  const auto size = std::filesystem::file_size(path, size_error);
  // Only a size that was read and is 0 counts as empty; if reading it failed, opening the file
  // decides.
  if (!size_error && size == 0) {
    library_log().debug("can't play {}", path.string());
    return problem_entry(path, std::string(EMPTY_TEXT));
  }
  auto image = fs::GameImage::open(path);
  if (!image) {
    library_log().debug("can't play {}", path.string());
    return problem_entry(path, open_problem(image.error()));
  }

  app::seams::LibraryEntry entry;
  entry.path = path;
  entry.title_id = image->header.program_id;
  // An image without an icon file, or with one that does not parse, is still an entry: the title
  // stays empty and the file stem takes its place below, as it does for an empty SMDH title.
  if (const auto icon_file = image->exefs_file("icon")) {
    if (auto smdh = fs::read_smdh_title(*icon_file)) {
      entry.title = std::move(smdh->title);
      entry.publisher = std::move(smdh->publisher);
      entry.icon = std::move(smdh->icon);
    }
  }
  if (entry.title.empty()) entry.title = file_stem(path);
  entry.installed = core::native_code::installed_library_path(entry.title_id).has_value();
  // The && order matters: data_dir is dereferenced only when it holds a path.
  entry.mods = data_dir && core::mods::mods_change_game(*data_dir, entry.title_id);
  return entry;
}

}  // namespace velmor::library
