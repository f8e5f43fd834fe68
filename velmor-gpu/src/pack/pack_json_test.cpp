// pack.json: the options and their defaults, comments and byte-order marks, the "textures" keys
// and values, and files that do not parse.
#include "velmor-gpu/src/pack/pack_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-gpu/src/pack/json_elements.hpp"
#include "velmor-gpu/testing/pack/pack_test_support.hpp"

namespace velmor::gpu::pack::test {
namespace {

using Textures = std::map<std::string, std::vector<std::uint64_t>, std::less<>>;

// Runs each text through parse and compares all three fields, so a case also shows that the
// options it does not mention keep their defaults.
TEST(PackJson, OptionsAndTextures) {
  struct Case {
    std::string_view name;
    std::string_view text;
    HashKind kind;
    bool flip_png_files;
    Textures textures;
  };
  // In the "keys" case a.png gets 0xABCD before 0xFF because keys are visited in sorted order.
  // "zz" is no hash, so c.png is missing, and the number under "ee" names no picture.
  const Case cases[] = {
      {"empty", "", HashKind::Uploaded, true, {}},
      {"no options", "{}", HashKind::Bytes, true, {}},
      {"options without use_new_hash",
       R"({"options": {"flip_png_files": false}})",
       HashKind::Bytes,
       false,
       {}},
      {"old hash", R"({"options": {"use_new_hash": false}})", HashKind::Uploaded, true, {}},
      {"use_new_hash not a boolean",
       R"({"options": {"use_new_hash": 0}})",
       HashKind::Bytes,
       true,
       {}},
      {"options not an object", R"({"options": [true]})", HashKind::Bytes, true, {}},
      {"keys",
       R"({"textures": {"0X00ABcd": "a.png", "  1234zz": "dir/b.png", "zz": "c.png",
           "ff": ["x\\y\\a.png", 3, "b.png"], "ee": 7}})",
       HashKind::Bytes,
       true,
       {{"a.png", {0xABCD, 0xFF}}, {"b.png", {0x1234, 0xFF}}}},
      {"comments and a byte-order mark",
       "\xEF\xBB\xBF{ // the options\n \"options\": {/* new */ \"use_new_hash\": false},\n"
       " \"textures\": {\"1\": \"http://x/a.png\", \"2\": \"b\\\".png\"}} /* open",
       HashKind::Uploaded,
       true,
       {{"a.png", {1}}, {"b\".png", {2}}}},
      {"invalid UTF-8 replaced",
       "{\"textures\": {\"5\": \"\xFF.png\"}}",
       HashKind::Bytes,
       true,
       {{"\xEF\xBF\xBD.png", {5}}}},
  };
  start_pack_lines();
  for (const Case& c : cases) {
    // Names the failing case in the output, since all cases share the same expectations.
    SCOPED_TRACE(c.name);
    const PackJson json = PackJson::parse(c.text, "pack.json");
    EXPECT_EQ(json.hash_kind, c.kind);
    EXPECT_EQ(json.flip_png_files, c.flip_png_files);
    EXPECT_EQ(json.textures, c.textures);
  }
  // One warning for the whole table: only "zz" causes it. Wrongly typed options, the 3 inside a
  // list and the 7 under "ee" are passed over silently.
  EXPECT_EQ(take_pack_lines(),
            std::vector<std::string>{"the texture pack's pack.json maps zz, which is not a hash"});
}

// Separates two kinds of failure: a syntax error gives the defaults and one warning, an unreadable
// path gives the defaults and none.
TEST(PackJson, BrokenOrMissingFilesGiveTheDefaults) {
  start_pack_lines();
  TempFolder folder;
  const auto path = folder.path() / "pack.json";
  write_file(path, "{\n  \"options\": {\"use_new_hash\": true,}\n}");
  const PackJson broken = PackJson::read(path);
  EXPECT_EQ(broken.hash_kind, HashKind::Uploaded);
  EXPECT_TRUE(broken.flip_png_files);
  const auto lines = take_pack_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("could not read " + path.string() + ", ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" at line 2 column 36, taking the pack as one without it"))
      << lines[0];

  const PackJson missing = PackJson::read(folder.path() / "none.json");
  EXPECT_EQ(missing.hash_kind, HashKind::Uploaded);
  // A folder resolves to a canonical path but is not opened as a regular file, so it ends like the
  // missing file.
  const PackJson folder_itself = PackJson::read(folder.path());
  EXPECT_EQ(folder_itself.hash_kind, HashKind::Uploaded);
  EXPECT_TRUE(take_pack_lines().empty());
}

TEST(PackJson, CommentsOnlyOutsideStrings) {
  EXPECT_EQ(strip_json_comments("a // b\nc"), "a \nc");
  EXPECT_EQ(strip_json_comments("a/* b\n */c"), "a c");
  // Two spaces remain: the one before the comment and the one put in its place.
  EXPECT_EQ(strip_json_comments("a /* open"), "a  ");
  EXPECT_EQ(strip_json_comments(R"("x // y" "\" /* z")"), R"("x // y" "\" /* z")");
  // A string without a closing quote runs to the end of the text, so its "//" is kept.
  EXPECT_EQ(strip_json_comments("\"open // string"), "\"open // string");
  EXPECT_EQ(strip_json_comments("a / b"), "a / b");
}

TEST(PackJson, StringElements) {
  // The nested array is skipped whole; its "c" is not lifted into the result.
  EXPECT_EQ(string_elements(nlohmann::json::parse(R"(["a", 1, null, "b", ["c"]])")),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(string_elements(nlohmann::json::parse(R"("a")")).empty());
}

}  // namespace
}  // namespace velmor::gpu::pack::test
