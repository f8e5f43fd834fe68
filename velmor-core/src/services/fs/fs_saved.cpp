// Writing and reading the saved file-system service.
#include "velmor-core/src/services/fs/fs_saved.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/text.hpp"
#include "velmor-core/src/services/fs/fs_log.hpp"

namespace velmor::core::services {
namespace {

namespace fsys = std::filesystem;

// Converts the file-system service to and from a flat byte stream, with each writer paired to a
// reader that takes the same fields in the same order. Maps and lists are stored as a count
// followed by their entries, and optional parts follow a tag. Host folders are stored as pieces
// below the storage root and rebuilt under the root given at load, after each piece has been
// checked here. The first error ends a read and is passed up through the callers.
bool piece_allowed(std::string_view piece) {
  return !piece.empty() && piece != "." && piece != ".." &&
         piece.find_first_of(std::string_view(":\0", 2)) == std::string_view::npos;
}

// The set of fields already reported is static, so a field is logged once per process however many
// states are refused for it. The error is returned every time.
base::WireError refused(std::string_view field) {
  static log::OnceSet<std::string> once;
  if (once.first(std::string(field))) {
    fs::fs_log().warn("fs: the state's {} is refused", field);
  }
  return base::WireError::bad_value;
}

// The pieces must have passed piece_allowed: appending an absolute piece would replace the whole
// path, and ".." would climb out of the root. No pieces give the root itself.
fsys::path under_root(const fsys::path& storage_root, const std::vector<std::string>& pieces) {
  fsys::path out = storage_root;
  for (const std::string& piece : pieces) out /= piece;
  return out;
}

}  // namespace

// With root /data/velmor, the host path /data/velmor/user/save gives "user" and "save", while
// /data/velmor2 gives nothing because the whole component differs. Normalising first resolves
// "..", so /data/velmor/../x is also outside. The comparison works on the text alone and does not
// look up symbolic links.
std::optional<std::vector<std::string>> host_path_pieces(const fsys::path& storage_root,
                                                         const fsys::path& host) {
  const fsys::path outer = storage_root.lexically_normal();
  const fsys::path inner = host.lexically_normal();
  auto part = inner.begin();
  for (const fsys::path& name : outer) {
    if (name.empty()) continue;  // after a trailing separator
    if (part == inner.end() || *part != name) return std::nullopt;
    ++part;
  }
  std::vector<std::string> pieces;
  for (; part != inner.end(); ++part) {
    // A trailing separator on the host path shows up as an empty last component. Storing it would
    // produce a path that read_host_path refuses.
    if (!part->empty()) pieces.push_back(part->native());
  }
  return pieces;
}

// The string is completed before anything is put, so a bad piece found late still leaves the
// writer untouched.
base::Status<base::WireError> write_host_pieces(base::WireWriter& w,
                                                const std::vector<std::string>& pieces) {
  std::string joined;
  for (const std::string& piece : pieces) {
    if (!base::is_valid_utf8(piece)) return std::unexpected(base::WireError::host_path);
    if (!joined.empty()) joined += '/';
    joined += piece;
  }
  w.put_str(joined);
  return {};
}

base::Status<base::WireError> write_host_path(base::WireWriter& w, const fsys::path& storage_root,
                                              const fsys::path& host) {
  const auto pieces = host_path_pieces(storage_root, host);
  if (!pieces) {
    fs::fs_log().warn("fs: {} lies outside the storage folder {} and cannot be saved",
                      host.native(), storage_root.native());
    return std::unexpected(base::WireError::host_path);
  }
  return write_host_pieces(w, *pieces);
}

base::Result<std::vector<std::string>, base::WireError> read_host_path(base::WireReader& r) {
  VELMOR_TRY(const std::string text, r.take_string());
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;  // the storage folder itself
  std::string_view rest = text;
  while (true) {
    const std::size_t cut = rest.find('/');
    // Without a further '/', cut is npos and substr takes the rest as the last piece. A leading,
    // doubled or trailing '/' yields an empty piece, which is refused.
    const std::string_view piece = rest.substr(0, cut);
    if (!piece_allowed(piece)) return std::unexpected(refused("host path"));
    pieces.emplace_back(piece);
    if (cut == std::string_view::npos) break;
    rest = rest.substr(cut + 1);
  }
  return pieces;
}

// The id and tags are already written when the host folder fails, so on an error the writer holds
// a partial entry. write_fs_state relies on a scratch writer for this reason.
base::Status<base::WireError> write_archive_entry(base::WireWriter& w, const fs::Archive& archive,
                                                  const fsys::path& storage_root) {
  w.put_varint(archive.id);
  w.put_u8(archive.binary_path ? 1 : 0);
  if (archive.binary_path) {
    w.put_varint(archive.binary_path->title_id_low);
    w.put_varint(archive.binary_path->title_id_high);
    w.put_u8(archive.binary_path->media_type);
  }
  w.put_u8(archive.host_folder ? 1 : 0);
  if (archive.host_folder) {
    VELMOR_TRY_STATUS(write_host_path(w, storage_root, *archive.host_folder));
  }
  return {};
}

base::Result<fs::Archive, base::WireError> read_archive_entry(base::WireReader& r,
                                                              const fsys::path& storage_root) {
  fs::Archive archive;
  VELMOR_TRY(archive.id, r.take_u32());
  VELMOR_TRY(const bool has_binary_path, r.take_option_tag());
  if (has_binary_path) {
    fs::BinaryPath12 path;
    VELMOR_TRY(path.title_id_low, r.take_u32());
    VELMOR_TRY(path.title_id_high, r.take_u32());
    VELMOR_TRY(path.media_type, r.take_u8());
    archive.binary_path = path;
  }
  VELMOR_TRY(const bool has_host_folder, r.take_option_tag());
  if (has_host_folder) {
    VELMOR_TRY(const auto pieces, read_host_path(r));
    // The folder is attached to the running root, so a state saved under another storage folder
    // still resolves inside the current one.
    archive.host_folder = under_root(storage_root, pieces);
  }
  return archive;
}

base::Status<base::WireError> write_archive_map(
    base::WireWriter& w, const std::map<std::uint64_t, fs::Archive>& archives,
    const fsys::path& storage_root) {
  w.put_varint(archives.size());
  // The map iterates by ascending handle, so equal archive maps are written in the same order.
  for (const auto& [handle, archive] : archives) {
    w.put_varint(handle);
    VELMOR_TRY_STATUS(write_archive_entry(w, archive, storage_root));
  }
  return {};
}

// A std::map allocates per entry as entries arrive, so a damaged count reserves nothing.
base::Result<std::map<std::uint64_t, fs::Archive>, base::WireError> read_archive_map(
    base::WireReader& r, const fsys::path& storage_root) {
  VELMOR_TRY(const std::uint64_t count, r.take_varint());
  std::map<std::uint64_t, fs::Archive> archives;
  for (std::uint64_t i = 0; i < count; ++i) {
    VELMOR_TRY(const std::uint64_t handle, r.take_varint());
    VELMOR_TRY(fs::Archive archive, read_archive_entry(r, storage_root));
    archives.insert_or_assign(handle, std::move(archive));
  }
  return archives;
}

void write_dir_record(base::WireWriter& w, const host_archive::DirEntry& entry) {
  w.put_str(entry.name);
  w.put_bool(entry.is_directory);
  w.put_varint(entry.size);
}

void write_open_directory(base::WireWriter& w, const fs::OpenDirectory& directory) {
  w.put_varint(directory.entries.size());
  for (const auto& entry : directory.entries) write_dir_record(w, entry);
  // The position follows the entries so that the reader already knows the listing's length when it
  // checks it.
  w.put_varint(directory.position);
}

void write_directory_map(base::WireWriter& w,
                         const std::map<std::uint32_t, fs::OpenDirectory>& directories) {
  w.put_varint(directories.size());
  for (const auto& [id, directory] : directories) {
    w.put_varint(id);
    write_open_directory(w, directory);
  }
}

base::Result<std::vector<host_archive::DirEntry>, base::WireError> read_dir_records(
    base::WireReader& r) {
  VELMOR_TRY(const std::uint64_t count, r.take_varint());
  std::vector<host_archive::DirEntry> entries;
  // The count comes from the data and is not reserved as it stands; the reader turns it into a
  // reservation. If more records arrive than were reserved, push_back grows the vector.
  entries.reserve(r.list_reservation(count, DIR_RECORD_RESERVATION));
  for (std::uint64_t i = 0; i < count; ++i) {
    host_archive::DirEntry entry;
    VELMOR_TRY(entry.name, r.take_string());
    VELMOR_TRY(entry.is_directory, r.take_bool());
    VELMOR_TRY(entry.size, r.take_varint());
    entries.push_back(std::move(entry));
  }
  return entries;
}

base::Result<fs::OpenDirectory, base::WireError> read_open_directory(base::WireReader& r) {
  fs::OpenDirectory directory;
  VELMOR_TRY(directory.entries, read_dir_records(r));
  VELMOR_TRY(directory.position, r.take_varint());
  // A position equal to the size is valid and means the listing has been read to its end: with 3
  // entries, 0 to 3 pass and 4 is refused.
  if (directory.position > directory.entries.size()) {
    return std::unexpected(refused("directory read position"));
  }
  return directory;
}

base::Result<std::map<std::uint32_t, fs::OpenDirectory>, base::WireError> read_directory_map(
    base::WireReader& r) {
  VELMOR_TRY(const std::uint64_t count, r.take_varint());
  std::map<std::uint32_t, fs::OpenDirectory> directories;
  for (std::uint64_t i = 0; i < count; ++i) {
    VELMOR_TRY(const std::uint32_t id, r.take_u32());
    VELMOR_TRY(fs::OpenDirectory directory, read_open_directory(r));
    directories.insert_or_assign(id, std::move(directory));
  }
  return directories;
}

base::Status<base::WireError> write_fs_state(base::WireWriter& w, const Fs& fs) {
  // The archives go through a scratch writer: a failing host folder leaves `w` as it was.
  base::WireWriter archives;
  VELMOR_TRY_STATUS(write_archive_map(archives, fs.archives, fs.storage_root));
  for (const std::uint8_t b : archives.bytes()) w.put_u8(b);
  // Nothing from here on reports an error, so only the archives need the scratch writer. The order
  // of these fields is the format and must match read_fs_state.
  w.put_varint(fs.next_archive_handle);
  w.put_varint(fs.next_file_id);
  write_directory_map(w, fs.directories);
  w.put_varint(fs.next_directory_id);
  w.put_varint(fs.priority);
  w.put_varint(fs.busy_until[0]);
  w.put_varint(fs.busy_until[1]);
  w.put_bytes(fs.read_buffer);
  return {};
}

// Everything is read into a local Fs, so a failure halfway drops the partial result and leaves the
// running service alone.
base::Result<Fs, base::WireError> read_fs_state(base::WireReader& r,
                                                const fsys::path& storage_root) {
  Fs fs;
  VELMOR_TRY(fs.archives, read_archive_map(r, storage_root));
  VELMOR_TRY(fs.next_archive_handle, r.take_varint());
  // File and directory ids are 32-bit, unlike the 64-bit archive handles, hence the narrower read.
  VELMOR_TRY(fs.next_file_id, r.take_u32());
  VELMOR_TRY(fs.directories, read_directory_map(r));
  VELMOR_TRY(fs.next_directory_id, r.take_u32());
  VELMOR_TRY(fs.priority, r.take_u32());
  VELMOR_TRY(fs.busy_until[0], r.take_varint());
  VELMOR_TRY(fs.busy_until[1], r.take_varint());
  VELMOR_TRY(fs.read_buffer, r.take_bytes());
  return fs;
}

}  // namespace velmor::core::services
