// The file-system service's initial state, its table registrations and session objects.
#include "velmor-core/src/services/fs/fs_state.hpp"

#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {

Fs new_fs_state(const std::optional<std::filesystem::path>& data_dir) {
  Fs fs;
  fs.storage_root = data_dir ? *data_dir / "user" : std::filesystem::path("user");
  return fs;
}

std::uint32_t Fs::register_file(std::string path_text, fs::FileKind kind) {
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

std::uint32_t new_session(System& system, std::string_view name, std::uint32_t id) {
  kernel::Kernel& k = *system.kernel;
  const std::uint32_t index = k.insert_object(kernel::ClientSession{std::string(name), id});
  return k.handles.insert(k, index, name);
}

}  // namespace

void Fs::reply_open(System& system, CommandBuffer buffer, std::uint16_t id, std::uint32_t file_id) {
  buffer.reply_handle(id, new_session(system, FS_FILE_SESSION, file_id));
}

std::uint32_t Fs::new_directory_session(System& system, std::uint32_t directory_id) {
  return new_session(system, FS_DIRECTORY_SESSION, directory_id);
}

}  // namespace velmor::core::services
