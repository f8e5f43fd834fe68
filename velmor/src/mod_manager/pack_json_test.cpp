// pack.json: byte-order marks and comments dropped, numbers kept as written, the authors list,
// and where in the folder the file is found.
#include "velmor/src/mod_manager/pack_json.hpp"

#include <gtest/gtest.h>

#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::mod_manager {
namespace {

namespace fs = std::filesystem;
using storage::testing::ScratchFolder;
using storage::testing::write_file;

// Runs read_pack_json on real files in scratch folders, and strip_json_comments on bare strings.
// This helper writes one text as the pack.json of a new folder and returns what the reader makes
// of it, so the table's cases cannot affect each other. The folder tests build small trees instead
// and tell by the name field which file was read.
PackMeta read_text(std::string_view text) {
  ScratchFolder dir;
  write_file(dir / "pack.json", text);
  return read_pack_json(dir.path());
}

TEST(PackJson, CommentsMarksAndValuesAsTheyAreWritten) {
  // The expected texts stand in the order name, author, version, description; {} means that all
  // four are empty.
  const struct {
    const char* name;
    std::string text;
    PackMeta meta;
  } cases[] = {
      {"two marks, a line comment after each key, a block comment between two",
       "\xEF\xBB\xBF\xEF\xBB\xBF{\"name\": \"Sky\", // the name\n"
       "\"author\": \"Ann\", // who\n/* between */ \"version\": \"1\", // v\n"
       "\"description\": \"Stars\" // what\n}",
       {"Sky", "Ann", "1", "Stars"}},
      {"comment marks inside strings",
       R"({"name": "a // b", "description": "c /* d */ e", "author": "q\"//x"})",
       {"a // b", "q\"//x", "", "c /* d */ e"}},
      {"a line comment on the last line", "{\"name\": \"N\"}\n// end", {"N", "", "", ""}},
      {"an unterminated block comment after the value",
       "{\"name\": \"N\"} /* open",
       {"N", "", "", ""}},
      {"an unterminated block comment inside", "{\"name\": \"N\" /* open }", {}},
      {"a trailing comma",
       R"({"name": "N", "author": "A", "version": "1", "description": "D",})",
       {}},
      {"author blank, authors a list",
       R"({"author": "  ", "authors": ["Ann", " ", "Bo ", 5]})",
       {"", "Ann, Bo", "", ""}},
      {"author given ignores authors",
       R"({"author": "Al", "authors": ["Ann"]})",
       {"", "Al", "", ""}},
      {"authors a text alone", R"({"authors": "  Cy "})", {"", "Cy", "", ""}},
      {"version 2", R"({"version": 2})", {"", "", "2", ""}},
      {"version 1.5", R"({"version": 1.5})", {"", "", "1.5", ""}},
      {"version 1.0", R"({"version": 1.0})", {"", "", "1.0", ""}},
      {"version -3e2", R"({"version": -3e2})", {"", "", "-3e2", ""}},
      {"version true", R"({"version": true})", {}},
      {"names trimmed, objects and lists empty",
       R"({"name": " Pack\t", "author": {"a": 1}, "description": ["x"]})",
       {"Pack", "", "", ""}},
      {"a list at the top", R"([{"name": "N"}])", {}},
      {"nested keys are not the pack's",
       R"({"info": {"name": "Inner"}, "version": "3"})",
       {"", "", "3", ""}},
  };
  for (const auto& c : cases) {
    // The case's name is printed on a mismatch, as all rows share this one line.
    EXPECT_EQ(read_text(c.text), c.meta) << c.name;
  }
}

TEST(PackJson, CommentStripping) {
  EXPECT_EQ(strip_json_comments("a// x\nb"), "a\nb");
  EXPECT_EQ(strip_json_comments("a/* x */b"), "a b");
  // The space is written even though the comment never closes.
  EXPECT_EQ(strip_json_comments("a/* x"), "a ");
  EXPECT_EQ(strip_json_comments("a/b"), "a/b");
  // The string holds one escaped backslash, so its closing quote is real and the comment after it
  // goes.
  EXPECT_EQ(strip_json_comments(R"("\\"//x)"), R"("\\")");
}

TEST(PackJson, TheShallowestFileWithinFourFoldersIsRead) {
  // Writes a tree of files, each with its own name field, and returns the name that won.
  const auto name_in = [](std::initializer_list<std::pair<const char*, const char*>> files) {
    ScratchFolder dir;
    for (const auto& [path, name] : files) {
      write_file(dir / path, std::string(R"({"name": ")") + name + "\"}");
    }
    return read_pack_json(dir.path()).name;
  };
  EXPECT_EQ(name_in({{"a/b/pack.json", "deep"}}), "deep");
  EXPECT_EQ(name_in({{"a/b/c/d/pack.json", "four"}}), "four");
  // The file lies at depth 5, one past the limit.
  EXPECT_EQ(name_in({{"a/b/c/d/e/pack.json", "five"}}), "");
  EXPECT_EQ(name_in({{"Sub/PACK.JSON", "upper"}}), "upper");
  EXPECT_EQ(name_in({{"sub/pack.json.bak", "bak"}}), "");
  // A file at depth 2 has to give way to one at depth 1, whichever is met first.
  EXPECT_EQ(name_in({{"a/b/pack.json", "deeper"}, {"z/pack.json", "shallow"}}), "shallow");
  // Both lie at depth 1, so the listing's order decides; it has to put "a" before "B", which plain
  // byte order would not.
  EXPECT_EQ(name_in({{"B/pack.json", "second"}, {"a/pack.json", "first"}}), "first");
  // The direct path is taken here without a search.
  EXPECT_EQ(name_in({{"pack.json", "top"}, {"a/pack.json", "below"}}), "top");
  // find_pack_json has no test for this folder name, so the listing itself has to leave it out.
  EXPECT_EQ(name_in({{"__MACOSX/pack.json", "litter"}}), "");

  ScratchFolder dir;
  // The path exists but is a folder, which must send the reader on to the search.
  fs::create_directories(dir / "pack.json");
  write_file(dir / "x" / "pack.json", R"({"name": "beside a folder"})");
  EXPECT_EQ(read_pack_json(dir.path()).name, "beside a folder");
  // A folder that does not exist gives empty texts, not an error.
  EXPECT_EQ(read_pack_json(dir / "missing"), PackMeta{});
}

}  // namespace
}  // namespace velmor::mod_manager
