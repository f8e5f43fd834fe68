// `mods.json`: what loads, what is refused with a warning, and the exact text a save writes.
#include "velmor-core/src/mods/mod_manifest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "testing/fixtures/log_lines.hpp"
#include "testing/fixtures/title_writer.hpp"
#include "velmor-core/src/mods/game_mods.hpp"
#include "velmor-core/testing/system/loader/boot_test_support.hpp"

namespace velmor::core::mods {
namespace {

namespace t = velmor::testing;
using loader::test_support::ScratchFolder;
// Drives `load`, `load_for_change` and `save` against real files in a new scratch folder for each
// case. The helpers lay out a mods root by hand, a test then calls the manifest code, and the
// outcome is read back from the returned manifest, the files left on disk and the captured log
// lines. Log lines belong to the logger and not to a test, so a test that counts them takes and
// drops the waiting ones just before the call it checks. An entry loads only when its library
// folder exists, so folders have to be made before the load.
constexpr const char* MANIFEST_LOG = "velmor_core::mods";

// Makes the missing parent folders first, since opening the stream would not. The temporary stream
// is closed at the end of its statement, so the text is on disk before the caller goes on, and
// binary mode keeps newlines as given.
void put_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that can't be opened gives "", so comparing the result with a non-empty text also proves
// that the file is there.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Spells the folder out instead of asking `mods_root`, so an error in choosing the root can't hide
// itself. It fits `t::TITLE_ID` only, which the first load test asserts.
std::filesystem::path upper_root(const std::filesystem::path& data) {
  return data / "mods" / "00040000000F7E00";
}

// A manifest of the given entries, each with its library folder.
void put_manifest(const std::filesystem::path& data, std::string_view mods) {
  // `mods` goes in as raw JSON, comma-separated objects without the brackets. The doubled braces
  // are literal ones for the formatter; braces inside `mods` are left alone because it is an
  // argument, not the format.
  put_text(upper_root(data) / "mods.json", fmt::format("{{\"version\": 1, \"mods\": [{}]}}", mods));
}

// The id is joined as a path and not checked, so "../target" makes a folder beside the library
// rather than in it.
void put_library(const std::filesystem::path& data, std::string_view id) {
  std::filesystem::create_directories(upper_root(data) / "library" / id);
}

bool logged(const std::vector<std::string>& lines, std::string_view text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// Refusal is for the whole file, not for one entry: in "a missing name" the second entry, "b", is
// complete, yet it is lost together with the faulty "a".
TEST(ModManifestLoad, AnythingButAWholeValidManifestLoadsEmptyWithTheWarning) {
  // Ties the folder name written out in `upper_root` to the id passed to `load`. Were they to
  // differ, each load would find no file and give the empty manifest for the wrong reason.
  ASSERT_EQ(t::TITLE_ID, 0x00040000000F7E00u);
  // The number cases sit just past a limit: 18446744073709551616 is one more than a 64-bit count
  // holds, and 4294967296 one more than a 32-bit version. Lines and columns count from 1: in `
  // "mods": [}` the two spaces, six characters of the key, colon, space and bracket fill columns 1
  // to 11, so the stray brace is at column 12.
  const struct {
    const char* name;
    const char* text;
    const char* why;  // in the warning after the path
  } cases[] = {
      {"a zero-byte file", "", "at line 1 column 1"},
      {"a missing name", R"({"mods": [{"id": "a"}, {"id": "b", "name": "B"}]})", "no \"name\""},
      {"a missing id", R"({"mods": [{"name": "A"}]})", "no \"id\""},
      {"a repeated key", R"({"mods": [{"id": "a", "name": "A", "name": "B"}]})", "twice"},
      {"a repeated top key", R"({"mods": [], "mods": []})", "twice"},
      {"a negative count", R"({"mods": [{"id": "a", "name": "A", "file_count": -1}]})",
       "file_count"},
      {"a fractional count", R"({"mods": [{"id": "a", "name": "A", "size_bytes": 1.5}]})",
       "size_bytes"},
      {"2^64", R"({"mods": [{"id": "a", "name": "A", "size_bytes": 18446744073709551616}]})",
       "size_bytes"},
      {"a version past 32 bits", R"({"version": 4294967296, "mods": []})", "version"},
      {"a text of the wrong type", R"({"mods": [{"id": "a", "name": 5}]})", "name"},
      {"enabled as a number", R"({"mods": [{"id": "a", "name": "A", "enabled": 1}]})", "enabled"},
      {"mods an object", R"({"mods": {}})", "mods"},
      {"a list at the top", "[]", "not an object"},
      {"text after the value", "{\"mods\": []}\n{}", "at line 2 column 1"},
      {"a syntax error on line 2", "{\n  \"mods\": [}", "at line 2 column 12"},
  };
  t::keep_log_lines(MANIFEST_LOG);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder data;
    // Both ids used in the table get a folder, so an empty result can't come from entries dropped
    // for want of one.
    put_library(data.path(), "a");
    put_library(data.path(), "b");
    put_text(upper_root(data.path()) / "mods.json", c.text);
    (void)t::take_log_lines(MANIFEST_LOG);
    EXPECT_EQ(ModManifest::load(data.path(), t::TITLE_ID), ModManifest{});
    const auto lines = t::take_log_lines(MANIFEST_LOG);
    // Exactly one warning is allowed, however much is wrong with the text. This asserts rather
    // than expects because `lines[0]` is read below.
    ASSERT_EQ(lines.size(), 1u);
    const std::string prefix =
        "mods: could not parse " + (upper_root(data.path()) / "mods.json").string() + ": ";
    // `substr` cuts a line shorter than the prefix without throwing, so such a line simply
    // compares unequal and is printed.
    EXPECT_EQ(lines[0].substr(0, prefix.size()), prefix) << lines[0];
    EXPECT_NE(lines[0].find(c.why), std::string::npos) << lines[0];
  }
}

// A title without mods is the normal case, so it must neither warn nor leave folders behind just
// because it was looked at.
TEST(ModManifestLoad, NoFolderIsTheEmptyManifestSilentlyAndCreatesNothing) {
  t::keep_log_lines(MANIFEST_LOG);
  ScratchFolder data;
  (void)t::take_log_lines(MANIFEST_LOG);
  const ModManifest manifest = ModManifest::load(data.path(), t::TITLE_ID);
  EXPECT_EQ(manifest.version, 1u);
  EXPECT_TRUE(manifest.mods.empty());
  EXPECT_TRUE(t::take_log_lines(MANIFEST_LOG).empty());
  EXPECT_FALSE(std::filesystem::exists(data.path() / "mods"));

  // A folder in the file's place can't be read.
  std::filesystem::create_directories(upper_root(data.path()) / "mods.json");
  // The name exists here, so this is not the silent missing-file case: the manifest is still
  // empty, but a warning is due, and it says "read" where bad JSON says "parse".
  EXPECT_EQ(ModManifest::load(data.path(), t::TITLE_ID), ModManifest{});
  EXPECT_TRUE(logged(t::take_log_lines(MANIFEST_LOG), "mods: could not read "));
}

// Each unparsable manifest a change finds is kept under a name of its own, never over the copy
// an earlier one left.
TEST(ModManifestLoad, EveryUnparsableManifestIsKept) {
  ScratchFolder data;
  const std::filesystem::path root = upper_root(data.path());
  // Three different texts, so that each kept copy can be traced to its round and an overwritten
  // one would show.
  const char* texts[] = {"{ first", "{ second", "{ third"};
  for (const char* text : texts) {
    put_text(root / "mods.json", text);
    EXPECT_EQ(ModManifest::load_for_change(data.path(), t::TITLE_ID), ModManifest{});
    // The bad file is moved, not copied. A save that follows starts with the name free, and the
    // next round has to put a new file there.
    EXPECT_FALSE(std::filesystem::exists(root / "mods.json"));
  }
  EXPECT_EQ(file_text(root / "mods.json.bad"), "{ first");
  // The first copy has no number and the second is 2, so there is never a "mods.json.bad.1".
  EXPECT_EQ(file_text(root / "mods.json.bad.2"), "{ second");
  EXPECT_EQ(file_text(root / "mods.json.bad.3"), "{ third");
}

TEST(ModManifestLoad, MissingFieldsTakeTheirDefaultsAndUnknownKeysAreSkipped) {
  ScratchFolder data;
  put_library(data.path(), "plain");
  put_library(data.path(), "full");
  // Key order doesn't matter: "name" comes before "id" in one entry, and "version" after the list.
  // The size 18446744073709551615 is the largest 64-bit value and must load exactly, one below the
  // number refused in the table above. Version 7 is accepted as it stands.
  put_text(upper_root(data.path()) / "mods.json", R"({
    "extra": {"nested": [1, 2]},
    "mods": [
      {"name": "Plain", "id": "plain", "colour": "red"},
      {"id": "full", "name": "Full", "enabled": false, "author": "Ann", "version": "2",
       "description": "d", "source_url": "u", "has_textures": true, "has_romfs": true,
       "has_exefs": true, "file_count": 3, "size_bytes": 18446744073709551615,
       "installed_at_unix": 1700000000}
    ],
    "version": 7
  })");
  const ModManifest manifest = ModManifest::load(data.path(), t::TITLE_ID);
  EXPECT_EQ(manifest.version, 7u);
  ASSERT_EQ(manifest.mods.size(), 2u);
  // The fields not named here keep the defaults of `ModEntry`, and the comparison covers each
  // field, so this also checks that `enabled` is true when the file doesn't mention it.
  EXPECT_EQ(manifest.mods[0], (ModEntry{.id = "plain", .name = "Plain"}));
  EXPECT_EQ(manifest.mods[1], (ModEntry{.id = "full",
                                        .name = "Full",
                                        .enabled = false,
                                        .author = "Ann",
                                        .version = "2",
                                        .description = "d",
                                        .source_url = "u",
                                        .has_textures = true,
                                        .has_romfs = true,
                                        .has_exefs = true,
                                        .file_count = 3,
                                        .size_bytes = 18446744073709551615u,
                                        .installed_at_unix = 1700000000}));

  // The unknown keys are gone after a save; the version is kept.
  ASSERT_TRUE(ModManifest::save(data.path(), t::TITLE_ID, manifest));
  const std::string saved = file_text(upper_root(data.path()) / "mods.json");
  EXPECT_EQ(saved.find("extra"), std::string::npos);
  EXPECT_EQ(saved.find("colour"), std::string::npos);
  // The round trip shows that dropping the unknown keys cost none of the known values.
  EXPECT_EQ(ModManifest::load(data.path(), t::TITLE_ID), manifest);
}

// Two reasons to leave an entry out are kept apart: a folder that is missing or is a file is
// passed over silently, while an id that is no plain folder name is warned about.
TEST(ModManifestLoad, EntriesWithoutALibraryFolderOrWithAnUnsafeIdAreLeftOut) {
  t::keep_log_lines(MANIFEST_LOG);
  ScratchFolder data;
  const auto root = upper_root(data.path());
  for (const char* id : {"kept", "deleted", "linked", "a-file"}) put_library(data.path(), id);
  // `remove` takes away a folder only when it is empty, which these are, as `put_library` puts
  // nothing in them.
  std::filesystem::remove(root / "library" / "deleted");
  std::filesystem::remove(root / "library" / "a-file");
  put_text(root / "library" / "a-file", "not a folder");
  put_library(data.path(), "../target");
  std::filesystem::create_directories(data.path() / "elsewhere");
  std::filesystem::remove(root / "library" / "linked");
  // The link leads out of the library to a real folder. Links are followed when the folder is
  // checked, so "linked" stays in the list.
  std::filesystem::create_directory_symlink(data.path() / "elsewhere", root / "library" / "linked");
  // Gives "../x" a real folder to reach, since `library/../x` is this one. The entry can then be
  // refused only for its id, not for a missing folder.
  std::filesystem::create_directories(root / "x");
  put_manifest(data.path(),
               R"({"id": "kept", "name": "K"}, {"id": "deleted", "name": "D"},
                  {"id": "linked", "name": "L"}, {"id": "a-file", "name": "F"},
                  {"id": "../x", "name": "up"}, {"id": "..", "name": "dots"},
                  {"id": "", "name": "empty"}, {"id": "library/kept", "name": "deep"},
                  {"id": "a\\b", "name": "back"}, {"id": "a\u0000b", "name": "nul"})");
  (void)t::take_log_lines(MANIFEST_LOG);
  const ModManifest manifest = ModManifest::load(data.path(), t::TITLE_ID);
  std::vector<std::string> ids;
  for (const ModEntry& e : manifest.mods) ids.push_back(e.id);
  // Of the ten entries two remain, in file order. That order is the priority order, so leaving
  // entries out must not shuffle the rest.
  EXPECT_EQ(ids, (std::vector<std::string>{"kept", "linked"}));
  const auto lines = t::take_log_lines(MANIFEST_LOG);
  // The six are "../x", "..", the empty id, "library/kept", `a\b` and the id with a NUL in it.
  // "deleted" and "a-file" add nothing to the count.
  EXPECT_EQ(lines.size(), 6u) << "one warning for each unsafe id, none for a missing folder";
  EXPECT_TRUE(logged(lines, "\"../x\""));

  ASSERT_TRUE(ModManifest::save(data.path(), t::TITLE_ID, manifest));
  // A save writes only what was loaded, so a load followed by a save makes the omissions
  // permanent: "deleted" would not come back even if its folder did.
  const std::string saved = file_text(root / "mods.json");
  EXPECT_EQ(saved.find("deleted"), std::string::npos);
  EXPECT_EQ(saved.find("../x"), std::string::npos);
  EXPECT_NE(saved.find("linked"), std::string::npos);
}

// Relies on a file system that tells upper from lower case, as both spellings have to exist as
// separate entries.
TEST(ModsRoot, TheUpperCaseFolderUnlessOnlyTheLowerCaseOneIsThere) {
  ScratchFolder data;
  const auto upper = upper_root(data.path());
  const auto lower = data.path() / "mods" / "00040000000f7e00";
  EXPECT_EQ(mods_root(data.path(), t::TITLE_ID), upper) << "neither";
  std::filesystem::create_directories(lower / "library" / "low");
  put_text(lower / "mods.json", R"({"mods": [{"id": "low", "name": "Low"}]})");
  // The lower-case folder is now the only one, so it becomes the root, and the library, texture
  // and entry paths below must all move with it. The load further down finds "low" by the same
  // route.
  EXPECT_EQ(mods_root(data.path(), t::TITLE_ID), lower);
  EXPECT_EQ(mods_library_dir(data.path(), t::TITLE_ID), lower / "library");
  EXPECT_EQ(mods_texture_dir(data.path(), t::TITLE_ID), lower / "textures");
  EXPECT_EQ(mod_library_entry_dir(data.path(), t::TITLE_ID, "low"), lower / "library" / "low");
  ASSERT_EQ(ModManifest::load(data.path(), t::TITLE_ID).mods.size(), 1u);

  // Any kind of entry under the upper-case name wins, and nothing is cached.
  put_text(upper, "a file");
  EXPECT_EQ(mods_root(data.path(), t::TITLE_ID), upper);
  std::filesystem::remove(upper);
  // The link's target doesn't exist, so a check that follows links would report nothing here. The
  // upper-case name still wins, which means the entry itself is what counts.
  std::filesystem::create_directory_symlink(data.path() / "nowhere", upper);
  EXPECT_EQ(mods_root(data.path(), t::TITLE_ID), upper);
  std::filesystem::remove(upper);
  std::filesystem::create_directories(upper);
  EXPECT_EQ(mods_root(data.path(), t::TITLE_ID), upper);
  // The two roots are never merged: "low" is still listed under the lower-case name, but the empty
  // upper-case folder hides it.
  EXPECT_TRUE(ModManifest::load(data.path(), t::TITLE_ID).mods.empty());
}

TEST(ModManifestSave, WritesTheExactTextThroughATemporaryFile) {
  ScratchFolder data;
  const auto root = upper_root(data.path());
  // Nothing exists yet, so this also shows that a save makes the mods root itself. An empty list
  // stays on one line.
  ASSERT_TRUE(ModManifest::save(data.path(), t::TITLE_ID, ModManifest{}));
  EXPECT_EQ(file_text(root / "mods.json"), "{\n  \"version\": 1,\n  \"mods\": []\n}");

  const ModManifest one{.version = 3,
                        .mods = {ModEntry{.id = "night-sky",
                                          .name = "Night \"Sky\"",
                                          .enabled = false,
                                          .author = "Ann",
                                          .version = "1.2",
                                          .description = "Stars\nat night",
                                          .source_url = "",
                                          .has_textures = true,
                                          .has_romfs = false,
                                          .has_exefs = true,
                                          .file_count = 12,
                                          .size_bytes = 4096,
                                          .installed_at_unix = 1700000000}}};
  ASSERT_TRUE(ModManifest::save(data.path(), t::TITLE_ID, one));
  // In a raw string `\"` and `\n` are the two characters each, so this expects the escapes as they
  // stand in the file. Fields are written in the order of `ModEntry`, including false and empty
  // ones. The text also replaces the empty manifest saved before it.
  EXPECT_EQ(file_text(root / "mods.json"), R"({
  "version": 3,
  "mods": [
    {
      "id": "night-sky",
      "name": "Night \"Sky\"",
      "enabled": false,
      "author": "Ann",
      "version": "1.2",
      "description": "Stars\nat night",
      "source_url": "",
      "has_textures": true,
      "has_romfs": false,
      "has_exefs": true,
      "file_count": 12,
      "size_bytes": 4096,
      "installed_at_unix": 1700000000
    }
  ]
})");
  EXPECT_FALSE(std::filesystem::exists(root / "mods.json.tmp"));
  // Without this folder the load below would leave the entry out and the comparison would fail.
  put_library(data.path(), "night-sky");
  EXPECT_EQ(ModManifest::load(data.path(), t::TITLE_ID), one);
}

// Each case blocks one step of a save, in the order they run: create the folder, serialize, write
// the temporary file, rename it. `rfind(text, 0)` can match only at position 0, so it tests that
// the error starts with the step; the system's own wording after it is left open.
TEST(ModManifestSave, FailuresNameTheirStepAndLoseNothing) {
  {
    ScratchFolder data;
    put_text(data.path() / "mods", "a file where the folder goes");
    const auto saved = ModManifest::save(data.path(), t::TITLE_ID, ModManifest{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().rfind("create dir " + upper_root(data.path()).string() + ": ", 0), 0u)
        << saved.error();
  }
  {
    ScratchFolder data;
    // The byte 0xFF never occurs in UTF-8, so the manifest can't become JSON text. The failure
    // must leave neither a temporary file nor a manifest.
    const auto saved = ModManifest::save(
        data.path(), t::TITLE_ID, ModManifest{.mods = {ModEntry{.id = "a", .name = "\xff"}}});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().rfind("serialize manifest: ", 0), 0u) << saved.error();
    EXPECT_FALSE(std::filesystem::exists(upper_root(data.path()) / "mods.json.tmp"));
    EXPECT_FALSE(std::filesystem::exists(upper_root(data.path()) / "mods.json"));
  }
  {
    ScratchFolder data;
    const auto root = upper_root(data.path());
    // A folder under the temporary name can't be opened as a file, which makes the write fail.
    std::filesystem::create_directories(root / "mods.json.tmp");
    const auto saved = ModManifest::save(data.path(), t::TITLE_ID, ModManifest{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().rfind("write " + (root / "mods.json.tmp").string() + ": ", 0), 0u)
        << saved.error();
  }
  ScratchFolder data;
  const auto root = upper_root(data.path());
  // A file can't be renamed over a folder, so the temporary file gets written and only the last
  // step fails. The save then has to remove its temporary file and leave what was in the way
  // untouched.
  put_text(root / "mods.json" / "inside", "kept");
  const auto saved = ModManifest::save(data.path(), t::TITLE_ID, ModManifest{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().rfind("rename " + (root / "mods.json.tmp").string() + " -> " +
                                    (root / "mods.json").string() + ": ",
                                0),
            0u)
      << saved.error();
  EXPECT_FALSE(std::filesystem::exists(root / "mods.json.tmp"));
  EXPECT_EQ(file_text(root / "mods.json" / "inside"), "kept");
}

}  // namespace
}  // namespace velmor::core::mods
