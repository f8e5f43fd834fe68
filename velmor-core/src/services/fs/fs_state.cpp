// The file-system service's initial state, its table registrations and session objects.
#include "velmor-core/src/services/fs/fs_state.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {
namespace {

namespace fsys = std::filesystem;

// `path` with its leading `from` replaced by `to`, compared by whole components ("/a/b" does not
// begin with "/a/bc"); none when it lies elsewhere.
std::optional<fsys::path> rebased(const fsys::path& path, const fsys::path& from,
                                  const fsys::path& to) {
  // Both paths are normalized as text, without looking at the disk, so "." and ".." cannot hide
  // whether `path` lies below `from`. Moving "/data/a/user/sdmc" from "/data/a/user" to
  // "/mnt/user" gives "/mnt/user/sdmc".
  const fsys::path outer = from.lexically_normal();
  const fsys::path inner = path.lexically_normal();
  auto part = inner.begin();
  for (const fsys::path& name : outer) {
    if (name.empty()) continue;  // after a trailing separator
    if (part == inner.end() || *part != name) return std::nullopt;
    ++part;
  }
  fsys::path moved = to;
  for (; part != inner.end(); ++part) {
    // Appending an empty component would leave a trailing separator on the result.
    if (!part->empty()) moved /= *part;
  }
  return moved;
}

}  // namespace

Fs new_fs_state(const std::optional<std::filesystem::path>& data_dir) {
  Fs fs;
  fs.storage_root = data_dir ? *data_dir / "user" : std::filesystem::path("user");
  return fs;
}

// The old `storage_root` is what each path is compared with, so it may be replaced only after both
// loops. Paths outside it stay as they are.
void Fs::move_storage_root(fsys::path root) {
  for (auto& [handle, archive] : archives) {
    if (!archive.host_folder) continue;
    if (auto moved = rebased(*archive.host_folder, storage_root, root)) {
      archive.host_folder = std::move(*moved);
    }
  }
  for (auto& [id, file] : files) {
    auto* host = std::get_if<fs::HostFile>(&file.kind);
    if (host == nullptr) continue;
    if (auto moved = rebased(host->path.folder, storage_root, root)) {
      host->path.folder = std::move(*moved);
    }
  }
  storage_root = std::move(root);
}

std::uint32_t Fs::register_file(std::string path_text, fs::FileKind kind) {
  // The counter goes up first, so a new service hands out 1 as its first id.
  const std::uint32_t id = ++next_file_id;
  files.insert_or_assign(id, fs::OpenFile{std::move(path_text), std::move(kind)});
  return id;
}

std::uint32_t Fs::register_directory(std::vector<host_archive::DirEntry> entries) {
  const std::uint32_t id = ++next_directory_id;
  directories.insert_or_assign(id, fs::OpenDirectory{std::move(entries), 0});
  return id;
}

namespace {

// The session object goes into the kernel first, because the handle is made for its index. The id
// it carries is what `handle_request` later passes to the file or directory handler.
std::uint32_t new_session(System& system, std::string_view name, std::uint32_t id) {
  kernel::Kernel& k = *system.kernel;
  const std::uint32_t index = k.insert_object(kernel::ClientSession{std::string(name), id});
  return k.handles.insert(k, index, name);
}

}  // namespace

void Fs::reply_open(System& system, CommandBuffer buffer, std::uint16_t id, std::uint32_t file_id) {
  buffer.reply_handle(id, new_session(system, FS_FILE_SESSION, file_id));
}

// Files and directories count their ids apart, so one number can name both; the session name tells
// them apart.
std::uint32_t Fs::new_directory_session(System& system, std::uint32_t directory_id) {
  return new_session(system, FS_DIRECTORY_SESSION, directory_id);
}

}  // namespace velmor::core::services
