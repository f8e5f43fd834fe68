// Pairing the open files with the game's images, and their saved form.
#include "velmor-core/src/services/fs/open_files_saved.hpp"

#include <fmt/format.h>

#include <optional>

#include "velmor-core/src/services/fs/fs_saved.hpp"
#include "velmor-core/src/services/fs/fs_state.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-fs/src/game_image.hpp"
#include "velmor-fs/src/layered.hpp"

namespace velmor::core::services {
namespace {

constexpr const char* UNPAIRED_AT_LOAD =
    "an open file of the state reads from no image of the game's";

// The first position of `item` in `list`, by identity.
template <class T>
std::optional<std::uint32_t> position_of(const std::vector<std::shared_ptr<const T>>& list,
                                         const std::shared_ptr<const T>& item) {
  // Compares pointers, not contents: an equal image held by another object does not match. A null
  // item matches nothing, even if the list held a null.
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (item != nullptr && list[i] == item) return static_cast<std::uint32_t>(i);
  }
  return std::nullopt;
}

// Visitor that turns a live file kind into its saved source. It holds only references, so it must
// not outlive the arguments of the call; to_saved_open_file builds it inside the std::visit
// expression.
struct SavingSource {
  const GameImages& images;
  const std::filesystem::path& storage_root;
  const std::string& name;

  [[nodiscard]] std::string unpaired() const {
    return fmt::format("the open file {} reads from no image of the game's", name);
  }

  base::Result<SavedFileSource, std::string> operator()(const fs::ImageRegionFile& file) const {
    const auto image = position_of(images.images, file.image);
    if (!image) return std::unexpected(unpaired());
    // Start and length are kept as they are and only the pointer becomes a position. With a base
    // image and an update mounted, a file of the first downloadable content is saved with image 2.
    return SavedFileSource{SavedFileSource::ImageRange{*image, file.start, file.length}};
  }
  base::Result<SavedFileSource, std::string> operator()(const fs::HostFile& file) const {
    // The path is reduced to pieces below the storage root, which lets the file be found again
    // when the folder lies elsewhere at load time.
    auto pieces = host_path_pieces(storage_root, file.path.host());
    if (!pieces) {
      return std::unexpected(fmt::format("the open file {} lies outside the storage folder", name));
    }
    return SavedFileSource{SavedFileSource::HostFile{std::move(*pieces)}};
  }
  base::Result<SavedFileSource, std::string> operator()(const fs::MemoryFile& file) const {
    // The bytes themselves go into the saved form, as no mounted image could supply them again. A
    // null buffer is saved as empty data.
    std::vector<std::uint8_t> data;
    if (file.bytes != nullptr) data = *file.bytes;
    return SavedFileSource{SavedFileSource::Bytes{std::move(data)}};
  }
  base::Result<SavedFileSource, std::string> operator()(const fs::LayeredFile& file) const {
    const auto romfs = position_of(images.layered, file.romfs);
    const auto image = position_of(images.images, file.image);
    // A layered file needs both of its objects at load, so one missing position is enough to
    // refuse it.
    if (!romfs || !image) return std::unexpected(unpaired());
    return SavedFileSource{SavedFileSource::LayeredFile{*romfs, *image}};
  }
};

// The reverse of SavingSource: positions become shared pointers into the images of the game that
// is running now, so a restored file shares ownership of them.
struct LoadingSource {
  const GameImages& images;
  const std::filesystem::path& storage_root;

  base::Result<fs::FileKind, std::string> operator()(
      const SavedFileSource::ImageRange& saved) const {
    // The position comes from saved data and must be checked before it is used as an index. With
    // two images mounted, 0 and 1 are accepted and 2 is refused.
    if (saved.image >= images.images.size()) return std::unexpected(UNPAIRED_AT_LOAD);
    return fs::ImageRegionFile{images.images[saved.image], saved.offset, saved.length};
  }
  base::Result<fs::FileKind, std::string> operator()(const SavedFileSource::HostFile& saved) const {
    return fs::HostFile{host_archive::HostPath{storage_root, saved.pieces}};
  }
  base::Result<fs::FileKind, std::string> operator()(const SavedFileSource::Bytes& saved) const {
    // Each restored file gets a buffer of its own, even if several files shared one when they were
    // saved.
    return fs::MemoryFile{std::make_shared<const std::vector<std::uint8_t>>(saved.data)};
  }
  base::Result<fs::FileKind, std::string> operator()(
      const SavedFileSource::LayeredFile& saved) const {
    if (saved.romfs >= images.layered.size() || saved.image >= images.images.size()) {
      return std::unexpected(UNPAIRED_AT_LOAD);
    }
    return fs::LayeredFile{images.layered[saved.romfs], images.images[saved.image]};
  }
};

// Writes just the fields of a source; write_saved_open_files puts the variant index in front. The
// order of fields here must match read_source, because nothing in the data marks where one field
// ends and another begins.
struct WritingSource {
  base::WireWriter& w;

  base::Status<base::WireError> operator()(const SavedFileSource::ImageRange& saved) const {
    w.put_varint(saved.image);
    w.put_varint(saved.offset);
    w.put_varint(saved.length);
    return {};
  }
  base::Status<base::WireError> operator()(const SavedFileSource::HostFile& saved) const {
    return write_host_pieces(w, saved.pieces);
  }
  base::Status<base::WireError> operator()(const SavedFileSource::Bytes& saved) const {
    w.put_bytes(saved.data);
    return {};
  }
  base::Status<base::WireError> operator()(const SavedFileSource::LayeredFile& saved) const {
    w.put_varint(saved.romfs);
    w.put_varint(saved.image);
    return {};
  }
};

base::Result<SavedFileSource, base::WireError> read_source(base::WireReader& r) {
  // The cases follow the order of the alternatives in SavedFileSource, since the writer stores the
  // variant's own index. Reordering the alternatives would change the meaning of existing saved
  // data.
  VELMOR_TRY(const std::uint32_t index, r.take_variant(4));
  switch (index) {
    case 0: {
      SavedFileSource::ImageRange saved;
      VELMOR_TRY(saved.image, r.take_u32());
      VELMOR_TRY(saved.offset, r.take_varint());
      VELMOR_TRY(saved.length, r.take_varint());
      return SavedFileSource{saved};
    }
    case 1: {
      VELMOR_TRY(auto pieces, read_host_path(r));
      return SavedFileSource{SavedFileSource::HostFile{std::move(pieces)}};
    }
    case 2: {
      VELMOR_TRY(auto data, r.take_bytes());
      return SavedFileSource{SavedFileSource::Bytes{std::move(data)}};
    }
    // Index 3, the layered file: take_variant(4) has already refused anything higher.
    default: {
      SavedFileSource::LayeredFile saved;
      VELMOR_TRY(saved.romfs, r.take_u32());
      VELMOR_TRY(saved.image, r.take_u32());
      return SavedFileSource{saved};
    }
  }
}

}  // namespace

// Saving and loading both rely on this order, because a saved file knows its image only by
// position. Absent members take no place: with base, update and two contents the positions are 0
// to 3, and without the update the contents start at 1.
GameImages game_images(const System& system) {
  GameImages out;
  if (system.image != nullptr) {
    const ::velmor::fs::GameImage& base = *system.image;
    if (base.image != nullptr) out.images.push_back(base.image);
    if (base.update != nullptr && base.update->image.image != nullptr) {
      out.images.push_back(base.update->image.image);
    }
    if (base.layered != nullptr) out.layered.push_back(base.layered);
    if (base.update != nullptr && base.update->image.layered != nullptr) {
      out.layered.push_back(base.update->image.layered);
    }
  }
  // The titles come in the order of the service's list, and each title's contents in ascending
  // index order because they are kept in a std::map.
  for (const fs::DlcTitle& title : system.service_states.fs.dlc) {
    for (const auto& [index, image] : title.contents) {
      if (image != nullptr) out.images.push_back(image);
    }
  }
  return out;
}

base::Result<SavedOpenFile, std::string> to_saved_open_file(
    const fs::OpenFile& file, const GameImages& images, const std::filesystem::path& storage_root) {
  // VELMOR_TRY hands a failure of the visitor straight to the caller, so no entry is built without
  // a source.
  VELMOR_TRY(SavedFileSource source,
             std::visit(SavingSource{images, storage_root, file.path_text}, file.kind));
  return SavedOpenFile{file.path_text, std::move(source)};
}

base::Result<fs::OpenFile, std::string> from_saved_open_file(
    const SavedOpenFile& saved, const GameImages& images,
    const std::filesystem::path& storage_root) {
  VELMOR_TRY(fs::FileKind kind,
             std::visit(LoadingSource{images, storage_root}, saved.source.value));
  return fs::OpenFile{saved.name, std::move(kind)};
}

base::Result<SavedOpenFiles, std::string> saved_open_files(const Fs& fs, const GameImages& images) {
  SavedOpenFiles out;
  out.reserve(fs.files.size());
  for (const auto& [id, file] : fs.files) {
    // Carries each entry's own message out unchanged; it names the file that could not be saved.
    VELMOR_TRY(SavedOpenFile saved, to_saved_open_file(file, images, fs.storage_root));
    out.emplace_back(id, std::move(saved));
  }
  return out;
}

base::Result<std::map<std::uint32_t, fs::OpenFile>, std::string> restored_open_files(
    const SavedOpenFiles& saved, const GameImages& images,
    const std::filesystem::path& storage_root) {
  // The table is built apart from the service, so a failing entry discards the partial result and
  // leaves the service's open files untouched.
  std::map<std::uint32_t, fs::OpenFile> files;
  for (const auto& [id, file] : saved) {
    VELMOR_TRY(fs::OpenFile live, from_saved_open_file(file, images, storage_root));
    files.insert_or_assign(id, std::move(live));
  }
  return files;
}

base::Status<base::WireError> write_saved_open_files(base::WireWriter& w,
                                                     const SavedOpenFiles& files) {
  // Through a scratch writer: a failing entry leaves `w` as it was.
  base::WireWriter out;
  out.put_varint(files.size());
  for (const auto& [id, file] : files) {
    out.put_varint(id);
    out.put_str(file.name);
    // The index has to precede the fields, as read_source uses it to decide which fields to take.
    out.put_varint(file.source.value.index());
    // A failure returns here, before any byte has been copied to the caller's writer.
    VELMOR_TRY_STATUS(std::visit(WritingSource{out}, file.source.value));
  }
  for (const std::uint8_t b : out.bytes()) w.put_u8(b);
  return {};
}

base::Result<SavedOpenFiles, base::WireError> read_saved_open_files(base::WireReader& r) {
  VELMOR_TRY(const std::uint64_t count, r.take_varint());
  SavedOpenFiles files;
  // The count comes from the data and is not yet backed by entries, so the room reserved for it
  // goes through list_reservation. This affects only the allocation: the vector still grows if
  // more entries follow.
  files.reserve(r.list_reservation(count, SAVED_OPEN_FILE_RESERVATION));
  for (std::uint64_t i = 0; i < count; ++i) {
    // Takes id, name and source in the order they were written. The first field that cannot be
    // read ends the whole load, and the entries gathered so far are dropped.
    VELMOR_TRY(const std::uint32_t id, r.take_u32());
    VELMOR_TRY(std::string name, r.take_string());
    VELMOR_TRY(SavedFileSource source, read_source(r));
    files.emplace_back(id, SavedOpenFile{std::move(name), std::move(source)});
  }
  return files;
}

}  // namespace velmor::core::services
