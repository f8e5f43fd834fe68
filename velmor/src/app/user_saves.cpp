// The copy of old saves, staged beside its destination.
#include "velmor/src/app/user_saves.hpp"

#include "velmor-base/src/log.hpp"

namespace velmor::app {

namespace fs = std::filesystem;

// Copies the old saves in two layers: a recursive tree copy that hands its first error upward, and
// a one-time move into place built on it. The tree copy looks at each entry without following
// links, so a link to a folder is recreated as a link and the recursion cannot loop through it.
// Existing files in the target are overwritten, but an existing link there makes the copy fail,
// which is one reason the caller clears its staging folder first.
std::error_code copy_dir_all(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return ec;
  fs::directory_iterator it(from, ec);
  if (ec) return ec;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return ec;
    const fs::path target = to / it->path().filename();
    const fs::file_status status = it->symlink_status(ec);
    if (ec) return ec;
    if (fs::is_directory(status)) {
      if (auto inner = copy_dir_all(it->path(), target)) return inner;
    } else if (fs::is_symlink(status)) {
      // A link is copied as the link: following it could pull in any file of the machine.
      fs::copy_symlink(it->path(), target, ec);
    } else {
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
    }
    if (ec) return ec;
  }
  // A failed increment sets ec and turns the iterator into the end, so the loop stops and that
  // error leaves here. After a full walk, or for an empty folder, ec is clear.
  return ec;
}

// Runs the copy at most once per data folder, with the destination's existence as the only record
// that it happened. Errors end in a log line, so the caller is not told of them.
void copy_user_saves(const fs::path& data_dir, const fs::path& source) {
  auto& log = log::logger("velmor");
  const fs::path destination = data_dir / "user";
  std::error_code ec;
  // Asked of the entry itself, so even a link at "user" that points nowhere counts as present and
  // is left alone.
  if (fs::exists(fs::symlink_status(destination, ec))) return;
  if (!fs::is_directory(fs::symlink_status(source, ec))) return;

  const fs::path staging = data_dir / "user.copying";
  const auto fail = [&](const std::error_code& error) {
    log.warn("could not copy the saves in ./user to {}, {}", destination.string(), error.message());
  };
  // A run cut off midway leaves "user.copying" half filled and "user" missing. The next run gets
  // past the checks above, clears the remains here and starts over; without this, files since
  // deleted from the source would survive into the result.
  fs::remove_all(staging, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(ec);
  if (auto copied = copy_dir_all(source, staging)) return fail(copied);
  // Both names lie directly in data_dir, so the rename moves the whole tree in one step. It must
  // stay last: once "user" exists, later runs return early and would not complete a partial copy.
  fs::rename(staging, destination, ec);
  if (ec) return fail(ec);
  log.info("copied the saves in ./user to {}, the old ones stay as they were",
           destination.string());
}

}  // namespace velmor::app
