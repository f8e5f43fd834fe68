// Installing mod packages made by the real tools (zip, 7z, tar) and folders into a title's
// library: ids, layout, names, the entry first in mods.json, and failures that leave nothing.
#include "velmor/src/mod_manager/installer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/fixtures/log_lines.hpp"
#include "velmor-base/src/child_process.hpp"
#include "velmor-core/src/mods/game_mods.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::mod_manager {
namespace {

namespace fs = std::filesystem;
using core::mods::ModEntry;
using core::mods::ModManifest;
using storage::testing::read_file;
using storage::testing::ScratchFolder;
using storage::testing::write_file;

// The tests can share one title because each Library has a scratch folder of its own.
constexpr std::uint64_t INSTALL_TITLE = 0x00040000000F7E00;

// Runs a real packing tool with `folder` as its working folder, so that names such as "romfs" are
// stored relative to it. A tool that does not start, does not finish in 120 seconds or exits with
// another code than 0 gives false. The tests assert on the result, so a machine without the tool
// fails them.
bool run_packer(const std::string& program, const std::vector<std::string>& arguments,
                const fs::path& folder) {
  auto child =
      base::ChildProcess::start(program, arguments, {.folder = folder, .discard_output = true});
  if (!child) return false;
  const auto exit = child->wait_for(std::chrono::seconds(120));
  return exit && exit->code == 0;
}

// Lists a tree as sorted relative paths, with "/" after real folders; a link to a folder gets no
// slash and is not entered. A missing root sets the error code and gives an empty list, so "no
// folder" and "empty folder" compare alike.
std::vector<std::string> entries_below(const fs::path& root) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    names.push_back(it->path().lexically_relative(root).string() +
                    (it->is_directory() && !it->is_symlink() ? "/" : ""));
  }
  // Directory order is unspecified, and the tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

// One title's library in a scratch folder, with the install call wired to record its reports.
// Tests set on_report to act in the middle of an install, for example to cancel it or to change
// the manifest.
struct Library {
  ScratchFolder dir;
  // Built from dir, so it has to be declared after it.
  fs::path data = dir / "data";
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  std::vector<ModProgress> reports;
  std::function<void(const ModProgress&)> on_report;

  fs::path root() const { return core::mods::mods_root(data, INSTALL_TITLE); }
  base::Result<ModEntry, std::string> install(const fs::path& source,
                                              const ResolvedMod* metadata = nullptr,
                                              const UnpackLimits& limits = {}) {
    return install_mod_package(
        data, INSTALL_TITLE, source, metadata,
        [this](ModProgress p) {
          // The hook runs before the report is stored and inside the install's own call, so what
          // it changes is in place when the install goes on.
          if (on_report) on_report(p);
          reports.push_back(std::move(p));
        },
        cancel, limits);
  }
  // Keeps the manifest's order, so comparisons also check that a new entry comes first.
  std::vector<std::string> ids() const {
    std::vector<std::string> ids;
    for (const ModEntry& e : ModManifest::load(data, INSTALL_TITLE).mods) ids.push_back(e.id);
    return ids;
  }
  // Looks for the ".staging-" prefix that install_mod_package gives its temporary folders. If the
  // mods root does not exist, the list is empty.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root(), ec)) {
      if (e.path().filename().string().starts_with(".staging-")) names.push_back(e.path());
    }
    return names;
  }
};

// A small mod tree: romfs/a.bin and textures/pack.json.
fs::path lay_mod(const fs::path& folder) {
  write_file(folder / "romfs/a.bin", "romfs data");
  // The archives and folders made from this tree get their entry name from here, and with it the
  // id "pack-name".
  write_file(folder / "textures/pack.json", R"({"name": "Pack Name", "author": "Pack Author"})");
  return folder;
}

TEST(ModInstaller, ArchivesOfEveryKindAndTheSameOneTwice) {
  Library lib;
  const fs::path tree = lay_mod(lib.dir / "tree");
  // The output paths are absolute because the tools run inside the tree, while the inputs stay
  // relative. The upper-case "Mod.TAR.XZ" checks that the suffix is matched in any case.
  const struct {
    const char* file;
    std::string program;
    std::vector<std::string> arguments;
  } packers[] = {
      {"mod.zip", "zip", {"-q", "-r", (lib.dir / "mod.zip").string(), "romfs", "textures"}},
      {"mod.7z", "7z", {"a", "-bd", (lib.dir / "mod.7z").string(), "romfs", "textures"}},
      {"mod.tar.gz", "tar", {"-czf", (lib.dir / "mod.tar.gz").string(), "romfs", "textures"}},
      {"Mod.TAR.XZ", "tar", {"-cJf", (lib.dir / "Mod.TAR.XZ").string(), "romfs", "textures"}},
  };
  std::vector<std::string> ids;
  for (const auto& p : packers) {
    SCOPED_TRACE(p.file);
    ASSERT_TRUE(run_packer(p.program, p.arguments, tree));
    const auto entry = lib.install(lib.dir / p.file);
    ASSERT_TRUE(entry) << entry.error();
    // Added at the front, as the installer does in the manifest, so the two lists can be compared
    // directly after each round.
    ids.insert(ids.begin(), entry->id);
    EXPECT_EQ(entry->name, "Pack Name");
    EXPECT_EQ(entry->author, "Pack Author");
    EXPECT_TRUE(entry->has_textures);
    EXPECT_TRUE(entry->has_romfs);
    EXPECT_FALSE(entry->has_exefs);
    // The files romfs/a.bin and textures/pack.json; their two folders are not counted.
    EXPECT_EQ(entry->file_count, 2U);
    EXPECT_TRUE(entry->enabled);
    EXPECT_EQ(
        entries_below(core::mods::mod_library_entry_dir(lib.data, INSTALL_TITLE, entry->id)),
        (std::vector<std::string>{"romfs/", "romfs/a.bin", "textures/", "textures/pack.json"}));
    EXPECT_EQ(lib.ids(), ids);
    // The returned entry must equal the one read back from disk in every compared field, not just
    // in its id.
    EXPECT_EQ(ModManifest::load(lib.data, INSTALL_TITLE).mods.front(), *entry);
  }
  // Four installs of the same content: the first takes the plain id, the next ones count up from
  // 2, and the newest stands first.
  EXPECT_EQ(ids,
            (std::vector<std::string>{"pack-name-4", "pack-name-3", "pack-name-2", "pack-name"}));
  EXPECT_TRUE(lib.leftovers().empty());
  EXPECT_TRUE(fs::exists(lib.dir / "mod.zip"));  // the source is only read

  const std::vector<std::string> titles = [&] {
    std::vector<std::string> t;
    for (const ModProgress& r : lib.reports) t.push_back(r.title);
    return t;
  }();
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Analyzing"), titles.end());
  // This report is sent for staged packages, not for source folders, so the archives above are
  // what produces it.
  const auto installing =
      std::find_if(lib.reports.begin(), lib.reports.end(),
                   [](const ModProgress& r) { return r.title == "Installing"; });
  ASSERT_NE(installing, lib.reports.end());
  EXPECT_EQ(installing->detail, "Installing Pack Name...");
  // Exact comparison works here because the literal is passed through without arithmetic.
  EXPECT_EQ(installing->fraction, 0.95F);
}

TEST(ModInstaller, FoldersPatchesNamesAndKinds) {
  Library lib;
  // A wrapper folder holding romfs; the source stays as it was.
  write_file(lib.dir / "Wrapped/inner/romfs/sound/bgm.bcstm", "music");
  // The romfs folder is one level down, in "inner", yet the name comes from the folder that was
  // picked.
  const auto wrapped = lib.install(lib.dir / "Wrapped");
  ASSERT_TRUE(wrapped) << wrapped.error();
  EXPECT_TRUE(wrapped->has_romfs);
  EXPECT_EQ(wrapped->name, "Wrapped");
  EXPECT_EQ(read_file(lib.root() / "library" / wrapped->id / "romfs/sound/bgm.bcstm"), "music");
  // A folder is copied, so its tree must still be complete afterwards.
  EXPECT_EQ(entries_below(lib.dir / "Wrapped"),
            (std::vector<std::string>{"inner/", "inner/romfs/", "inner/romfs/sound/",
                                      "inner/romfs/sound/bgm.bcstm"}));

  // A few bytes are enough: the installer picks the patch route by suffix and copies the content
  // without parsing it.
  write_file(lib.dir / "Code.IPS", "PATCHEOF");
  const auto code = lib.install(lib.dir / "Code.IPS");
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(entries_below(lib.root() / "library" / code->id),
            (std::vector<std::string>{"exefs/", "exefs/code.ips"}));
  EXPECT_TRUE(code->has_exefs);
  EXPECT_FALSE(code->has_romfs);

  write_file(lib.dir / "Fix.bps", "BPS1");
  const auto fix = lib.install(lib.dir / "Fix.bps");
  ASSERT_TRUE(fix) << fix.error();
  EXPECT_EQ(entries_below(lib.root() / "library" / fix->id),
            (std::vector<std::string>{"romfs_ext/", "romfs_ext/Fix.bps"}));
  // The patch went into romfs_ext, which the entry reports as romfs.
  EXPECT_TRUE(fix->has_romfs);
  EXPECT_FALSE(fix->has_exefs);

  // The file exists, so this reaches the suffix check and not the missing-source error.
  write_file(lib.dir / "mod.tar", "tar");
  EXPECT_EQ(lib.install(lib.dir / "mod.tar").error(),
            fmt::format("Unsupported file format '{}'. Supported formats: .zip, .7z, .rar, "
                        ".tar.gz, .tgz, .tar.xz, .ips, .bps, or a folder.",
                        (lib.dir / "mod.tar").string()));
  // The suffix is supported, which shows that existence is checked first.
  EXPECT_EQ(lib.install(lib.dir / "missing.zip").error(),
            "Source path does not exist: " + (lib.dir / "missing.zip").string());

  write_file(lib.dir / "tree/romfs/a.bin", "a");
  ASSERT_TRUE(
      run_packer("zip", {"-q", "-r", (lib.dir / "MOD.ZIP").string(), "romfs"}, lib.dir / "tree"));
  ASSERT_TRUE(run_packer("zip", {"-q", "-r", (lib.dir / "Cool_Mod_Deluxe.zip").string(), "romfs"},
                         lib.dir / "tree"));
  // This archive has no pack.json, so the name comes from the file name without its suffix.
  const auto upper = lib.install(lib.dir / "MOD.ZIP");
  ASSERT_TRUE(upper) << upper.error();
  EXPECT_EQ(upper->name, "MOD");
  ResolvedMod blank;
  // Blank after trimming, so the file name is used instead. The author is trimmed and kept, while
  // the page address is stored with its spaces.
  blank.name = "  ";
  blank.author = " Someone ";
  blank.page_url = " https://x/1 ";
  const auto cool = lib.install(lib.dir / "Cool_Mod_Deluxe.zip", &blank);
  ASSERT_TRUE(cool) << cool.error();
  EXPECT_EQ(cool->name, "Cool Mod Deluxe");
  EXPECT_EQ(cool->author, "Someone");
  EXPECT_EQ(cool->source_url, " https://x/1 ");
  ResolvedMod named;
  named.name = " Linked Name ";
  const auto linked = lib.install(lib.dir / "Cool_Mod_Deluxe.zip", &named);
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_EQ(linked->name, "Linked Name");
  // The id follows the final name, here the one from the metadata, and not the archive's name.
  EXPECT_EQ(linked->id, "linked-name");
  EXPECT_TRUE(lib.leftovers().empty());
}

TEST(ModInstaller, DuplicateCodeFileFromAFolderAndFromAnArchive) {
  Library lib;
  // The two files have different content, so the result shows which one was written last.
  write_file(lib.dir / "dup/code.bin", "top");
  write_file(lib.dir / "dup/exefs/code.bin", "folder");
  const auto folder = lib.install(lib.dir / "dup");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(read_file(lib.root() / "library" / folder->id / "exefs/code.bin"), "top");

  // Packing "." puts code.bin at the top of the archive, giving the same layout as the folder
  // case.
  ASSERT_TRUE(
      run_packer("zip", {"-q", "-r", (lib.dir / "dup.zip").string(), "."}, lib.dir / "dup"));
  const auto staged = lib.install(lib.dir / "dup.zip");
  ASSERT_TRUE(staged) << staged.error();
  // The opposite result from the folder: staged content is moved with the exefs folder last, so
  // its code.bin replaces the loose one.
  EXPECT_EQ(read_file(lib.root() / "library" / staged->id / "exefs/code.bin"), "folder");
  EXPECT_TRUE(staged->has_exefs);
}

TEST(ModInstaller, FailuresLeaveNothingBehind) {
  Library lib;
  write_file(lib.dir / "first/romfs/a.bin", "a");
  // A successful install first, so that the failures below have a library and a manifest they
  // could damage.
  ASSERT_TRUE(lib.install(lib.dir / "first"));
  const std::string manifest_before = read_file(lib.root() / "mods.json");
  const auto library_before = entries_below(lib.root() / "library");

  // A cancel while 7z unpacks.
  write_file(lib.dir / "big/romfs/big.bin", std::string(8 * 1024 * 1024, 'b'));
  // The lowest compression level keeps the packing of 8 MiB short.
  ASSERT_TRUE(run_packer("7z", {"a", "-bd", "-mx=1", (lib.dir / "big.7z").string(), "romfs"},
                         lib.dir / "big"));
  lib.on_report = [&](const ModProgress& r) {
    // This report comes from the unpacking step, so the staging folder already exists when the
    // flag is set and has to be cleaned up.
    if (r.title == "Extracting") lib.cancel->store(true);
  };
  EXPECT_EQ(lib.install(lib.dir / "big.7z").error(), "Cancelled");
  // The flag and the hook belong to the shared Library; left as they are, they would cancel the
  // installs that follow.
  lib.cancel->store(false);
  lib.on_report = nullptr;
  EXPECT_TRUE(lib.leftovers().empty());
  EXPECT_EQ(entries_below(lib.root() / "library"), library_before);
  EXPECT_EQ(read_file(lib.root() / "mods.json"), manifest_before);

  // A save that fails: mods.json is a folder that cannot be replaced.
  fs::rename(lib.root() / "mods.json", lib.dir / "kept.json");
  // A file cannot be renamed over a folder, so the save fails at its last step. By then the
  // content is already in the library, and the library guard has to remove it again.
  write_file(lib.root() / "mods.json/inside", "x");
  const auto unsaved = lib.install(lib.dir / "first");
  ASSERT_FALSE(unsaved);
  EXPECT_TRUE(unsaved.error().starts_with("rename ")) << unsaved.error();
  EXPECT_EQ(entries_below(lib.root() / "library"), library_before);
  EXPECT_TRUE(lib.leftovers().empty());
  // The earlier manifest stays in kept.json and is not put back, so the next part starts without
  // the first entry.
  fs::remove_all(lib.root() / "mods.json");

  // An unparsable list is kept aside, not written over.
  testing::keep_log_lines("velmor_core::mods");
  write_file(lib.root() / "mods.json", "{ not json");
  const auto over_bad = lib.install(lib.dir / "first");
  ASSERT_TRUE(over_bad) << over_bad.error();
  EXPECT_EQ(read_file(lib.root() / "mods.json.bad"), "{ not json");
  // The unreadable list contributes no entries, so the new one stands alone.
  EXPECT_EQ(lib.ids(), std::vector<std::string>{over_bad->id});
  const auto lines = testing::take_log_lines("velmor_core::mods");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      fmt::format("mods: kept the unreadable {} as {}",
                                  (lib.root() / "mods.json").string(),
                                  (lib.root() / "mods.json.bad").string())),
            lines.end());

  // An entry that another thread adds while the install runs is kept.
  lib.on_report = [&](const ModProgress& r) {
    // Plays the other thread: the report goes out in the middle of the install, before the
    // manifest lock is taken.
    if (r.title != "Analyzing") return;
    ModManifest now = ModManifest::load(lib.data, INSTALL_TITLE);
    fs::create_directories(lib.root() / "library/meanwhile");
    ModEntry other;
    other.id = "meanwhile";
    other.name = "Meanwhile";
    now.mods.push_back(other);
    // ASSERT_TRUE returns from the enclosing void function, which here is the lambda, so a failure
    // does not end the test by itself.
    ASSERT_TRUE(ModManifest::save(lib.data, INSTALL_TITLE, now));
  };
  const auto last = lib.install(lib.dir / "first");
  ASSERT_TRUE(last) << last.error();
  // The new entry is put in front, and the one added by the hook stays at the end where push_back
  // left it.
  EXPECT_EQ(lib.ids(), (std::vector<std::string>{last->id, over_bad->id, "meanwhile"}));
}

// The mods root with an installed texture pack looks like a pack itself; it, the data folder's
// "mods" and the data folder, however they are written, hold the library and are refused before
// anything is made or copied.
TEST(ModInstaller, AFolderThatHoldsTheLibraryIsRefused) {
  Library lib;
  // Gives the mods root real content with textures in it, so a wrongly accepted source would have
  // something to detect and copy.
  const auto pack = lib.install(lay_mod(lib.dir / "pack"));
  ASSERT_TRUE(pack) << pack.error();
  fs::create_directory_symlink(lib.data / "mods", lib.dir / "mods-link");
  // The same few folders written in different ways: directly, as parents, with ".." and a trailing
  // separator, and through a link. A plain text comparison of paths would miss the last two.
  const fs::path sources[] = {
      lib.root(),
      lib.data / "mods",
      lib.data,
      lib.root() / "library" / ".." / "",
      lib.dir / "mods-link",
  };
  // Complements the list of names: a file that is rewritten with another length keeps its name but
  // changes this sum.
  const auto tree_bytes = [&] {
    std::uintmax_t bytes = 0;
    for (const auto& e : fs::recursive_directory_iterator(lib.dir.path())) {
      if (e.is_regular_file() && !e.is_symlink()) bytes += e.file_size();
    }
    return bytes;
  };
  const auto names_before = entries_below(lib.dir.path());
  const std::uintmax_t bytes_before = tree_bytes();
  const std::string manifest_before = read_file(lib.root() / "mods.json");
  for (const fs::path& source : sources) {
    SCOPED_TRACE(source.string());
    // The install of the pack and earlier rounds may have left reports; starting empty shows that
    // the refusal comes before detection.
    lib.reports.clear();
    const auto refused = lib.install(source);
    ASSERT_FALSE(refused);
    // The message quotes the path as it was passed in, not the resolved one.
    EXPECT_EQ(refused.error(), fmt::format("The folder {} holds the mod library; pick a mod's own "
                                           "folder instead.",
                                           source.string()));
    EXPECT_TRUE(lib.reports.empty());
    EXPECT_EQ(entries_below(lib.dir.path()), names_before);
    EXPECT_EQ(tree_bytes(), bytes_before);
    EXPECT_EQ(read_file(lib.root() / "mods.json"), manifest_before);
  }
  // A mod kept inside the library is a folder of its own.
  const auto again = lib.install(lib.root() / "library" / pack->id);
  // Here the library holds the source and not the other way round, so the check lets it through
  // and the mod gets a second entry.
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->file_count, 2U);
}

TEST(ModInstaller, ArchivesThatUnpackPastTheBudgetLeaveNothing) {
  Library lib;
  // 32 MiB of zeros packed small: a sparse file costs the test no disk.
  constexpr std::uint64_t BOMB = std::uint64_t{32} << 20;
  // 8 MiB, a quarter of what the archives unpack to.
  constexpr std::uint64_t CAP = std::uint64_t{8} << 20;
  const fs::path tree = lib.dir / "tree";
  // resize_file needs an existing file, so an empty one is written first and then stretched.
  write_file(tree / "romfs/zeros.bin", "");
  fs::resize_file(tree / "romfs/zeros.bin", BOMB);
  const struct {
    const char* file;
    std::string program;
    std::vector<std::string> arguments;
    UnpackLimits limits;
    std::string error;
  } cases[] = {
      // The stated sizes are refused before anything is written.
      {"bomb.zip",
       "zip",
       {"-q", "-r", (lib.dir / "bomb.zip").string(), "romfs"},
       UnpackLimits{.cap = CAP},
       unpack_too_large_text(BOMB, CAP)},
      // A disk without the margin free has nothing to spare.
      {"bomb.zip", "", {}, UnpackLimits{.margin = NO_UNPACK_LIMIT}, unpack_too_large_text(BOMB, 0)},
      // An extractor's output is watched and checked.
      {"bomb.tar.gz",
       "tar",
       {"-czf", (lib.dir / "bomb.tar.gz").string(), "romfs"},
       UnpackLimits{.cap = CAP},
       unpack_stopped_text(CAP)},
      {"bomb.7z",
       "7z",
       {"a", "-bd", (lib.dir / "bomb.7z").string(), "romfs"},
       UnpackLimits{.cap = CAP},
       unpack_stopped_text(CAP)},
  };
  // The order matters: the second case has no program and reuses the bomb.zip that the first one
  // packed. Its huge margin leaves a budget of 0, which the expected text names.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    if (!c.program.empty()) {
      ASSERT_TRUE(run_packer(c.program, c.arguments, tree));
    }
    // Checks the premise: the packed file is below 32 MiB / 64 = 512 KiB, far under the cap, so a
    // refusal must come from the unpacked size.
    ASSERT_LT(fs::file_size(lib.dir / c.file), BOMB / 64);
    const auto refused = lib.install(lib.dir / c.file, nullptr, c.limits);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.error);
    EXPECT_TRUE(lib.leftovers().empty());
    EXPECT_TRUE(lib.ids().empty());
    // The archive is refused during unpacking, before an entry folder is made, so the library is
    // empty or does not exist yet.
    EXPECT_EQ(entries_below(core::mods::mods_library_dir(lib.data, INSTALL_TITLE)),
              std::vector<std::string>{});
  }
  // Within the budget the same archive installs.
  const auto fits = lib.install(lib.dir / "bomb.zip", nullptr, UnpackLimits{.cap = BOMB});
  // The cap equals the unpacked size exactly, so the limit itself is still allowed.
  ASSERT_TRUE(fits) << fits.error();
  // The size counts file lengths, not disk blocks, so the zeros count in full.
  EXPECT_EQ(fits->size_bytes, BOMB);
}

TEST(ModInstaller, LinksInTarArchivesNeverReachTheLibrary) {
  Library lib;
  testing::keep_log_lines("velmor::mod_manager");
  // The link in the first archive points here; a file that shows up in it has escaped from
  // staging.
  fs::create_directories(lib.dir / "outside");
  // Python's tarfile writes entries freely, including a file below a name that is a link in the
  // same archive. The first archive links romfs to the outside folder and then writes romfs/x
  // through it. The second makes textures a link to the root folder, beside an ordinary romfs/y.
  const std::string script = R"(
import io, sys, tarfile
def link(t, name, target):
    i = tarfile.TarInfo(name); i.type = tarfile.SYMTYPE; i.linkname = target; t.addfile(i)
def data(t, name, body):
    i = tarfile.TarInfo(name); i.size = len(body); t.addfile(i, io.BytesIO(body))
with tarfile.open(sys.argv[1], 'w:gz') as t:
    link(t, 'romfs', sys.argv[3])
    data(t, 'romfs/x', b'escaped')
    data(t, 'textures/tex1_a.png', b'png')
with tarfile.open(sys.argv[2], 'w:gz') as t:
    link(t, 'textures', '/')
    data(t, 'romfs/y', b'kept')
)";
  // With -c, sys.argv[1] is the first argument after the script, so the order here is first
  // archive, second archive, link target.
  ASSERT_TRUE(run_packer("python3",
                         {"-c", script, (lib.dir / "through.tgz").string(),
                          (lib.dir / "root.tgz").string(), (lib.dir / "outside").string()},
                         lib.dir.path()));
  for (const char* archive : {"through.tgz", "root.tgz"}) {
    SCOPED_TRACE(archive);
    const auto result = lib.install(lib.dir / archive);
    // Both outcomes are accepted: tar may reject the archive, or it may unpack it and have the
    // links removed from staging. What must hold in either case is checked below.
    if (!result) {
      EXPECT_TRUE(result.error().starts_with("tar failed")) << result.error();
    }
    EXPECT_TRUE(lib.leftovers().empty());
    EXPECT_TRUE(fs::is_empty(lib.dir / "outside"));
  }
  std::error_code ec;
  // Runs once over the whole mods root after both installs. The iterator reports links without
  // entering them, so a link to the root folder would be caught and not walked.
  for (auto it = fs::recursive_directory_iterator(lib.root(), ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    EXPECT_FALSE(it->is_symlink()) << it->path();
  }
}

}  // namespace
}  // namespace velmor::mod_manager
