// The mod installer: staging, detection, placement in the library and the manifest entry.
#include "velmor/src/mod_manager/installer.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include "velmor-base/src/text.hpp"
#include "velmor-core/src/mods/game_mods.hpp"
#include "velmor/src/mod_manager/extractors.hpp"
#include "velmor/src/mod_manager/manifest_lock.hpp"
#include "velmor/src/mod_manager/mod_detect.hpp"
#include "velmor/src/mod_manager/mod_file_io.hpp"
#include "velmor/src/mod_manager/mod_files.hpp"
#include "velmor/src/mod_manager/mod_names.hpp"
#include "velmor/src/mod_manager/pack_json.hpp"
#include "velmor/src/mod_manager/zip_extract.hpp"
#include "velmor/src/storage/removal.hpp"

namespace velmor::mod_manager {
namespace {

namespace fs = std::filesystem;
using core::mods::ModEntry;
using core::mods::ModManifest;
using Status = base::Status<std::string>;

// The placeholders are checked against the arguments at compile time, so a mismatched error text
// does not build. The returned std::unexpected converts to a Status as well as to a Result with a
// string error, so functions of both kinds can return it directly.
template <class... A>
std::unexpected<std::string> install_failure(fmt::format_string<A...> text, A&&... args) {
  return std::unexpected(fmt::format(text, std::forward<A>(args)...));
}

// One value for each way of unpacking, not for each suffix: .7z and .rar share one extractor, and
// the three compressed tar names share another.
enum class PackageKind : std::uint8_t { Zip, SevenZipOrRar, Tar, Patch, Unsupported };

// Works on a copy, so callers keep the original spelling; stage_patch_file needs it for names that
// go into romfs_ext.
std::string ascii_lower_copy(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), base::ascii_lower);
  return lower;
}

// Goes by the name alone and does not open the file. The lower-cased name must end in a listed
// suffix, so "Mod.TAR.XZ" gives Tar, while a plain "mod.tar" matches nothing and gives
// Unsupported.
PackageKind package_kind(const fs::path& source) {
  const std::string name = source.filename().string();
  if (name.empty() || !base::is_valid_utf8(name)) return PackageKind::Unsupported;
  const std::string lower = ascii_lower_copy(name);
  const auto ends = [&](std::string_view end) { return lower.ends_with(end); };
  if (ends(".zip")) return PackageKind::Zip;
  if (ends(".7z") || ends(".rar")) return PackageKind::SevenZipOrRar;
  if (ends(".tar.gz") || ends(".tgz") || ends(".tar.xz")) return PackageKind::Tar;
  if (ends(".ips") || ends(".bps")) return PackageKind::Patch;
  return PackageKind::Unsupported;
}

std::unexpected<std::string> unsupported_format(const fs::path& source) {
  return install_failure(
      "Unsupported file format '{}'. Supported formats: .zip, .7z, .rar, .tar.gz, .tgz, .tar.xz, "
      ".ips, .bps, or a folder.",
      source.string());
}

// Fills a staging folder that must already exist. On failure it may leave half-unpacked files
// there; the caller's staging guard removes them. The budget, progress and cancel flag apply to
// archives, while a patch file is simply copied.
Status unpack_package(PackageKind kind, const fs::path& source, const fs::path& staging,
                      std::uint64_t budget, const ProgressSink& progress,
                      const CancelFlag& cancel) {
  switch (kind) {
    case PackageKind::Zip:
      return extract_zip_archive(source, staging, progress, cancel, budget);
    case PackageKind::SevenZipOrRar:
    case PackageKind::Tar: {
      Status done = kind == PackageKind::Tar
                        ? extract_with_tar(source, staging, progress, cancel, budget)
                        : extract_with_tool(source, staging, progress, cancel, budget);
      // A tool's links would otherwise be moved into the library as they are.
      if (done) remove_links_and_special_files(staging, source);
      return done;
    }
    case PackageKind::Patch:
      return stage_patch_file(source, staging);
    // install_mod_package turns this kind away before it makes a staging folder. The case keeps
    // the switch complete and falls through to the same error text.
    case PackageKind::Unsupported:
      break;
  }
  return unsupported_format(source);
}

// Made here and nowhere else: a guard on a folder that was already there would delete it.
bool make_folder_exclusively(const fs::path& folder, int& error) {
  // mkdir fails with EEXIST on an existing folder, where fs::create_directories would report no
  // error. That difference tells the caller whether the folder is its own to remove.
  if (::mkdir(folder.c_str(), 0777) == 0) return true;
  // Saved at once, because a later library call may overwrite errno before the caller builds its
  // message.
  error = errno;
  return false;
}

// An empty fraction means that the step cannot say how far along it is, as during detection.
void send_report(const ProgressSink& progress, std::string title, std::string detail,
                 std::optional<float> fraction) {
  if (!progress) return;
  ModProgress report;
  report.title = std::move(title);
  report.detail = std::move(detail);
  report.fraction = fraction;
  progress(std::move(report));
}

// A code file's name in exefs: lower-cased, "code.bin" when it has none or is not UTF-8.
std::string code_file_target(const fs::path& file) {
  const std::string name = file.filename().string();
  if (name.empty() || !base::is_valid_utf8(name)) return "code.bin";
  return ascii_lower_copy(name);
}

// The error_code overload does not throw: a missing or unreadable path simply counts as no folder.
// Links are followed.
bool is_folder_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool is_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Used when the source is the user's own folder, which must stay as it was. It first adds up files
// and bytes so that progress has totals, then copies folders, loose code files and the exheader in
// that order. The order settles duplicates: with both exefs/code.bin and a loose code.bin, the
// loose one is written last and wins.
Status copy_content(const DetectedMod& found, const fs::path& entry_dir,
                    const ProgressSink& progress, const CancelFlag& cancel) {
  CopyCounters counters;
  for (const auto& folder : {found.textures, found.romfs, found.romfs_ext, found.exefs}) {
    if (!folder) continue;
    const TreeCount count = count_tree(*folder);
    counters.files_total = saturating_add(counters.files_total, count.files);
    counters.bytes_total = saturating_add(counters.bytes_total, count.bytes);
  }
  std::vector<fs::path> single_files = found.code_files;
  if (found.exheader) single_files.push_back(*found.exheader);
  for (const fs::path& file : single_files) {
    struct stat st{};
    // A file that cannot be examined is left out of the totals, but the copy below still tries it.
    if (::stat(file.c_str(), &st) != 0) continue;
    counters.files_total = saturating_add(counters.files_total, 1);
    counters.bytes_total =
        saturating_add(counters.bytes_total, static_cast<std::uint64_t>(st.st_size));
  }
  // A total of zero bytes is marked as unknown, for instance when the mod holds nothing but empty
  // files.
  counters.bytes_known = counters.bytes_total != 0;

  // One buffer serves all the copies below, so it is allocated once and not per file.
  std::vector<std::uint8_t> buffer(COPY_BUFFER_SIZE);
  // The rows hold references into found, so no paths are copied; found outlives the table. The
  // skip flag applies to textures and romfs, while romfs_ext and exefs are taken whole.
  const struct {
    const std::optional<fs::path>& from;
    const char* to;
    bool skip;
  } folders[] = {{found.textures, "textures", found.skip_code_files},
                 {found.romfs, "romfs", found.skip_code_files},
                 {found.romfs_ext, "romfs_ext", false},
                 {found.exefs, "exefs", false}};
  for (const auto& f : folders) {
    if (!f.from) continue;
    VELMOR_TRY_STATUS(copy_tree_with_progress(*f.from, entry_dir / f.to, f.skip, buffer, counters,
                                              progress, cancel));
  }
  for (const fs::path& code : found.code_files) {
    VELMOR_TRY_STATUS(check_cancelled(cancel));
    VELMOR_TRY_STATUS(copy_file_with_progress(code, entry_dir / "exefs" / code_file_target(code),
                                              buffer, counters, progress, cancel));
    counters.files_done = saturating_add(counters.files_done, 1);
  }
  if (found.exheader) {
    VELMOR_TRY_STATUS(check_cancelled(cancel));
    VELMOR_TRY_STATUS(copy_file_with_progress(*found.exheader, entry_dir / "exheader.bin", buffer,
                                              counters, progress, cancel));
  }
  return {};
}

// Used for staged content, which belongs to this install and may be emptied. Loose code files and
// the exheader go first and the folders after them, the reverse of copy_content. With a loose
// code.bin and an exefs/code.bin in one archive, the one from the exefs folder therefore ends up
// in the library. A failure halfway needs no undoing here, since the caller's guards remove both
// folders.
Status move_content(const DetectedMod& found, const fs::path& entry_dir,
                    const ProgressSink& progress, const CancelFlag& cancel) {
  for (const fs::path& code : found.code_files) {
    VELMOR_TRY_STATUS(check_cancelled(cancel));
    VELMOR_TRY_STATUS(move_file(code, entry_dir / "exefs" / code_file_target(code)));
  }
  if (found.exheader) {
    VELMOR_TRY_STATUS(check_cancelled(cancel));
    VELMOR_TRY_STATUS(move_file(*found.exheader, entry_dir / "exheader.bin"));
  }
  const struct {
    const std::optional<fs::path>& from;
    const char* to;
    bool skip;
  } folders[] = {{found.textures, "textures", found.skip_code_files},
                 {found.romfs, "romfs", found.skip_code_files},
                 {found.romfs_ext, "romfs_ext", false},
                 {found.exefs, "exefs", false}};
  for (const auto& f : folders) {
    VELMOR_TRY_STATUS(check_cancelled(cancel));
    if (!f.from) continue;
    VELMOR_TRY_STATUS(move_tree(*f.from, entry_dir / f.to, f.skip, progress, cancel));
  }
  return {};
}

// The path as the file system resolves it (links, "..", a trailing separator), or made absolute
// where it cannot be resolved.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  // weakly_canonical accepts a path whose last parts do not exist yet. That matters on a title's
  // first install, when the library folder has not been made.
  fs::path out = fs::weakly_canonical(path, ec);
  if (ec) out = fs::absolute(path, ec).lexically_normal();
  // A trailing separator leaves an empty last component, which would match nothing in lies_within.
  // "/a/b/" becomes "/a/b"; the root itself is left alone.
  if (!out.has_filename() && out != out.root_path()) out = out.parent_path();
  return out;
}

// Whether `inner` is `outer` or lies below it.
bool lies_within(const fs::path& inner, const fs::path& outer) {
  const fs::path in = resolved(inner);
  const fs::path out = resolved(outer);
  auto at = in.begin();
  // Compares whole components, not characters, so "/m/ab" does not lie within "/m/a". If inner
  // runs out first, it is a parent of outer and the answer is false; this lets a single mod folder
  // inside the library be installed again.
  for (const fs::path& part : out) {
    if (at == in.end() || *at != part) return false;
    ++at;
  }
  return true;
}

// A value of nothing but spaces counts as not given. The given text is trimmed, but the fallback
// is returned as it is.
std::string first_given(std::string_view given, const std::string& fallback) {
  const std::string_view trimmed = base::trim_whitespace(given);
  return trimmed.empty() ? fallback : std::string(trimmed);
}

}  // namespace

RemoveDirGuard::~RemoveDirGuard() {
  if (!armed_) return;
  storage::CleanupReport ignored;
  storage::remove_tree(folder_, ignored);
}

base::Status<std::string> stage_patch_file(const fs::path& source, const fs::path& staging) {
  const std::string name = source.filename().string();
  if (name.empty() || !base::is_valid_utf8(name)) {
    return std::unexpected(std::string("Patch file has an invalid filename."));
  }
  const std::string lower = ascii_lower_copy(name);
  // "Code.IPS" is staged as exefs/code.ips, while "Fix.bps" becomes romfs_ext/Fix.bps with its
  // case kept.
  const bool code = lower == "code.ips" || lower == "code.bps";
  const fs::path folder = staging / (code ? "exefs" : "romfs_ext");
  std::error_code ec;
  // copy_file does not create parent folders, so the target folder has to exist first.
  fs::create_directories(folder, ec);
  if (ec) {
    return code ? install_failure("Could not create staging exefs dir: {}", ec.message())
                : install_failure("Could not create staging romfs_ext dir: {}", ec.message());
  }
  fs::copy_file(source, folder / (code ? lower : name), fs::copy_options::overwrite_existing, ec);
  if (ec) return install_failure("Could not copy patch {}: {}", source.string(), ec.message());
  return {};
}

base::Result<ModEntry, std::string> install_mod_package(
    const fs::path& data_dir, std::uint64_t title_id, const fs::path& source,
    const ResolvedMod* metadata, const ProgressSink& progress, const CancelFlag& cancel,
    const UnpackLimits& limits) {
  VELMOR_TRY_STATUS(check_cancelled(cancel));
  std::error_code ec;
  // Follows links, so a link to a folder is treated as a folder and copied, not unpacked.
  const fs::file_status status = fs::status(source, ec);
  if (ec || !fs::exists(status)) {
    return install_failure("Source path does not exist: {}", source.string());
  }
  // A folder holding the library (the mods root, with an installed pack it looks like a pack
  // itself) would be copied into a new entry inside itself, level after level.
  if (fs::is_directory(status) &&
      lies_within(core::mods::mods_library_dir(data_dir, title_id), source)) {
    return install_failure("The folder {} holds the mod library; pick a mod's own folder instead.",
                           source.string());
  }
  const fs::path root = core::mods::mods_root(data_dir, title_id);
  fs::create_directories(root, ec);
  if (ec)
    return install_failure("Could not create mods folder {}: {}", root.string(), ec.message());

  // Declared first, so dropped last: the library folder goes before the staging folder.
  std::optional<RemoveDirGuard> staging_guard;
  fs::path content = source;
  // Decides the rest of the install: staged content is moved into the library, a source folder is
  // copied.
  const bool staged = !fs::is_directory(status);
  if (staged) {
    const PackageKind kind = package_kind(source);
    if (kind == PackageKind::Unsupported) return unsupported_format(source);
    // Staging lies in the mods root beside the library, so moving the content across normally
    // stays on one file system.
    content = root / (".staging-" + unique_suffix());
    int error = 0;
    if (!make_folder_exclusively(content, error)) {
      return install_failure("Could not create staging directory: {}", errno_text(error));
    }
    // Armed only once mkdir has succeeded. From here on, each early return removes the staging
    // folder.
    staging_guard.emplace(content);
    VELMOR_TRY_STATUS(
        unpack_package(kind, source, content, unpack_budget(content, limits), progress, cancel));
  }
  VELMOR_TRY_STATUS(check_cancelled(cancel));
  send_report(progress, "Analyzing", "Detecting mod structure...", std::nullopt);
  VELMOR_TRY(const DetectedMod found, detect_mod_structure(content));

  // Read before the content is placed, because a staged textures folder is moved away later.
  const PackMeta pack = found.textures ? read_pack_json(*found.textures) : PackMeta{};
  ModEntry entry;
  // The caller's metadata comes first, then pack.json, then a name made from the source path. A
  // metadata name of two spaces on "Cool_Mod_Deluxe.zip" without a pack name gives "Cool Mod
  // Deluxe".
  entry.name = first_given(metadata ? metadata->name : "",
                           pack.name.empty() ? default_mod_name(source) : pack.name);
  entry.author = first_given(metadata ? metadata->author : "", pack.author);
  entry.version = first_given(metadata ? metadata->version : "", pack.version);
  entry.description = pack.description;
  entry.source_url = metadata ? metadata->page_url : "";

  std::vector<std::string> ids;
  // The ids in use go into the choice, so a second "Pack Name" becomes pack-name-2.
  for (const ModEntry& known : ModManifest::load(data_dir, title_id).mods) ids.push_back(known.id);
  entry.id = choose_mod_id(data_dir, title_id, entry.name, ids);
  const fs::path entry_dir = core::mods::mod_library_entry_dir(data_dir, title_id, entry.id);
  fs::create_directories(entry_dir.parent_path(), ec);
  if (ec)
    return install_failure("Could not create mod folder {}: {}", entry_dir.string(), ec.message());
  // If another install has taken the same id meanwhile, mkdir fails and this install stops,
  // instead of mixing its files into the other mod and later deleting both.
  if (int error = 0; !make_folder_exclusively(entry_dir, error)) {
    return install_failure("Could not create mod folder {}: {}", entry_dir.string(),
                           errno_text(error));
  }
  RemoveDirGuard library_guard(entry_dir);

  if (staged) {
    send_report(progress, "Installing", fmt::format("Installing {}...", entry.name), 0.95F);
    VELMOR_TRY_STATUS(move_content(found, entry_dir, progress, cancel));
  } else {
    VELMOR_TRY_STATUS(copy_content(found, entry_dir, progress, cancel));
  }
  // The last point where a cancel counts; from here the install runs on to the manifest.
  VELMOR_TRY_STATUS(check_cancelled(cancel));

  entry.enabled = true;
  // The flags come from what is on disk now, not from found. A lone romfs_ext counts as romfs, and
  // a lone exheader.bin as exefs.
  entry.has_textures = is_folder_at(entry_dir / "textures");
  entry.has_romfs = is_folder_at(entry_dir / "romfs") || is_folder_at(entry_dir / "romfs_ext");
  entry.has_exefs = is_folder_at(entry_dir / "exefs") || is_file_at(entry_dir / "exheader.bin");
  const TreeCount count = count_tree(entry_dir);
  entry.file_count = count.files;
  entry.size_bytes = count.bytes;
  entry.installed_at_unix = unix_now_secs();
  {
    // Loaded again under the lock, so a library edit made meanwhile is kept.
    const std::lock_guard lock(manifest_lock());
    ModManifest manifest = ModManifest::load_for_change(data_dir, title_id);
    // The newest mod goes to the front of the list.
    manifest.mods.insert(manifest.mods.begin(), entry);
    VELMOR_TRY_STATUS(ModManifest::save(data_dir, title_id, manifest));
  }
  // Must follow the save: if saving fails, the guard is still armed and removes a folder that no
  // entry names.
  library_guard.disarm();
  return entry;
}

}  // namespace velmor::mod_manager
