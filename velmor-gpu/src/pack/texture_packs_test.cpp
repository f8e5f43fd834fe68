// Texture packs over folders the tests write: which files become pictures under which hashes,
// pack.json's place and options, links, the log lines, and the lookups by either hash kind and
// for portraits.
#include "velmor-gpu/src/pack/texture_packs.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmor-base/src/city_hash.hpp"
#include "velmor-gpu/src/pack/texture_hash.hpp"
#include "velmor-gpu/testing/pack/pack_test_support.hpp"

namespace velmor::gpu::pack::test {
namespace {

namespace fs = std::filesystem;

// Expected log lines spell the temp folder as "{root}", since its path is known only at run time.
// Each pass swaps one six-character mark for the path and searches again from the start, so the
// loop ends only if the root path does not itself contain "{root}".
std::string replace_root(std::string text, const fs::path& root) {
  for (std::size_t at; (at = text.find("{root}")) != std::string::npos;) {
    text.replace(at, 6, root.string());
  }
  return text;
}

// One row of the table: the tree to write under a fresh root, the folders to load from it, and
// what the set and the log must then show. With `pictures` empty, `load` must give null, and
// `kind` and `flip` are not looked at.
struct PackCase {
  std::string_view name;
  std::vector<std::string> packs;                          // folders under the root, in order
  std::vector<std::pair<std::string, std::string>> files;  // path, contents
  std::vector<std::pair<std::string, std::string>> links;  // link, target (both under the root)
  std::map<std::uint64_t, std::string> pictures;           // none: no set
  HashKind kind = HashKind::Uploaded;
  // A single value expected of every record in the set, so a row cannot mix packs that differ in
  // it.
  bool flip = false;
  // The exact log lines in order; an empty list means that nothing may be logged.
  std::vector<std::string> lines;
};

TEST(TexturePacks, LoadsFoldersAsTheyLie) {
  // Some rows turn on small details. "sub/a.png" finds p/x/a.png, so a mapped name matches by its
  // file name alone. In the walk order row p/a wins over p/B, though a plain byte comparison would
  // put "B" first. In the link row p/sub is reached as p/again, which sorts before it, and the
  // second way in is not counted as a file left out. With two pack.json at one depth, p/a beats
  // p/b, the deeper p/0/0 is passed over, and x.png is still found in p/b.
  const PackCase cases[] = {
      {"no pack.json",
       {"p"},
       {{"p/tex1_8x8_00000000DEADBEEF_0_mip0.png", ""}},
       {},
       {{0xDEADBEEF, "p/tex1_8x8_00000000DEADBEEF_0_mip0.png"}},
       HashKind::Uploaded,
       false,
       {"texture packs: 1 pack, 1 pictures, textures hashed as uploaded"}},
      {"options without use_new_hash, mapped names",
       {"p"},
       {{"p/pack.json",
         R"({"options": {"flip_png_files": false}, "textures": {"10": "a.png", "11": "sub/a.png",
             "12": "tex1_1x1_abc_3.png", "abc": "tex1_1x1_abc_3.png"}})"},
        {"p/x/a.png", ""},
        {"p/x/A.png", ""},
        {"p/tex1_1x1_abc_3.png", ""}},
       {},
       {{0x10, "p/x/a.png"},
        {0x11, "p/x/a.png"},
        {0x12, "p/tex1_1x1_abc_3.png"},
        {0xABC, "p/tex1_1x1_abc_3.png"}},
       HashKind::Bytes,
       true,
       {"texture packs: 1 pack, 4 pictures, textures hashed by their bytes"}},
      {"picture names",
       {"p"},
       {{"p/tex1_1x1_abc_3.PNG", ""},
        {"p/tex1_1x1_abd_3.Norm.png", ""},
        {"p/TEX1_1x1_abe_3.png", ""},
        {"p/tex1_1x1_abf_3.dds", ""},
        {"p/tex1_1x1_ac0_3.KTX", ""},
        {"p/tex1_1x1_ac1_3.jpg", ""}},
       {},
       {{0xABC, "p/tex1_1x1_abc_3.PNG"}},
       HashKind::Uploaded,
       false,
       {"2 pictures of the texture pack in {root}/p are DDS or KTX, which Velmor does not read, "
        "only PNG",
        "texture packs: 1 pack, 1 pictures, textures hashed as uploaded"}},
      {"two packs, one hash; the first pack's kind",
       {"p1", "p2"},
       {{"p1/pack.json", R"({"options": {"use_new_hash": false}})"},
        {"p1/tex1_1x1_abc_3.png", ""},
        {"p2/pack.json", "{}"},
        {"p2/tex1_1x1_abc_3.png", ""},
        {"p2/tex1_1x1_abd_3.png", ""}},
       {},
       {{0xABC, "p1/tex1_1x1_abc_3.png"}, {0xABD, "p2/tex1_1x1_abd_3.png"}},
       HashKind::Uploaded,
       false,
       {"texture packs: 2 packs, 2 pictures, textures hashed as uploaded, 1 files left out for "
        "another of the same hash"}},
      {"walk order: lower-cased names, folders where they stand",
       {"p"},
       {{"p/B/tex1_1x1_abc_3.png", ""}, {"p/a/tex1_1x1_abc_3.png", ""}},
       {},
       {{0xABC, "p/a/tex1_1x1_abc_3.png"}},
       HashKind::Uploaded,
       false,
       {"texture packs: 1 pack, 1 pictures, textures hashed as uploaded, 1 files left out for "
        "another of the same hash"}},
      {"a self link and a link inside the pack",
       {"p"},
       {{"p/tex1_1x1_abc_3.png", ""}, {"p/sub/tex1_1x1_abd_3.png", ""}},
       {{"p/self", "p"}, {"p/again", "p/sub"}},
       {{0xABC, "p/tex1_1x1_abc_3.png"}, {0xABD, "p/again/tex1_1x1_abd_3.png"}},
       HashKind::Uploaded,
       false,
       {"texture packs: 1 pack, 2 pictures, textures hashed as uploaded"}},
      {"links out of the pack",
       {"p"},
       {{"p/tex1_1x1_abc_3.png", ""},
        {"q/tex1_1x1_abd_3.png", ""},
        {"q/other.png", ""},
        {"q/pack.json", R"({"textures": {"ab0": "tex1_1x1_abc_3.png"}})"}},
       {{"p/out", "q"}, {"p/tex1_1x1_abe_3.png", "q/other.png"}, {"p/gone", "q/none"}},
       {{0xABC, "p/tex1_1x1_abc_3.png"}},
       HashKind::Uploaded,
       false,
       {"texture packs: 1 pack, 1 pictures, textures hashed as uploaded"}},
      {"two pack.json at one depth",
       {"p"},
       {{"p/0/0/pack.json", R"({"textures": {"1f": "x.png"}})"},
        {"p/a/pack.json", R"({"textures": {"20": "x.png"}})"},
        {"p/b/pack.json", R"({"textures": {"21": "x.png"}})"},
        {"p/b/x.png", ""}},
       {},
       {{0x20, "p/b/x.png"}},
       HashKind::Bytes,
       false,
       {"the texture pack's pack.json is {root}/p/a/pack.json",
        "texture packs: 1 pack, 1 pictures, textures hashed by their bytes"}},
      {"a pack.json folder is not the pack's",
       {"p"},
       {{"p/pack.json/pack.json", R"({"textures": {"22": "x.png"}})"}, {"p/x.png", ""}},
       {},
       {{0x22, "p/x.png"}},
       HashKind::Bytes,
       false,
       {"the texture pack's pack.json is {root}/p/pack.json/pack.json",
        "texture packs: 1 pack, 1 pictures, textures hashed by their bytes"}},
      {"broken pack.json",
       {"p"},
       {{"p/pack.json", "{"}, {"p/tex1_1x1_abc_3.png", ""}},
       {},
       {{0xABC, "p/tex1_1x1_abc_3.png"}},
       HashKind::Uploaded,
       false,
       {"could not read {root}/p/pack.json, syntax error while parsing object key - unexpected "
        "end of input; expected string literal at line 1 column 2, taking the pack as one "
        "without it",
        "texture packs: 1 pack, 1 pictures, textures hashed as uploaded"}},
      {"no picture; a missing folder and a file",
       {"none", "p", "p/readme.txt"},
       {{"p/readme.txt", ""}, {"p/pack.json", R"({"textures": {"1": "readme.txt"}})"}},
       {},
       {},
       HashKind::Uploaded,
       false,
       {}},
  };
  for (const PackCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, so that files of one case cannot turn up in the next.
    TempFolder folder;
    const fs::path& root = folder.path();
    for (const auto& [path, text] : c.files) write_file(root / path, text);
    // Links come after the files because create_symlink does not make parent folders. The target
    // need not exist, which lets the "p/gone" link dangle.
    for (const auto& [link, target] : c.links) fs::create_symlink(root / target, root / link);
    std::vector<fs::path> packs;
    for (const std::string& p : c.packs) packs.push_back(root / p);

    // Goes directly before `load`, so that the lines taken below are those of this one call.
    start_pack_lines();
    const auto set = TexturePacks::load(packs);
    std::vector<std::string> lines;
    for (const std::string& l : c.lines) lines.push_back(replace_root(l, root));
    // Whole lists are compared, so an extra line, a missing one or a changed order fails too.
    EXPECT_EQ(take_pack_lines(), lines);
    if (c.pictures.empty()) {
      EXPECT_EQ(set, nullptr);
      // There is no set to look into, and the checks below would dereference null.
      continue;
    }
    // A failed ASSERT leaves the whole test, so later rows do not run; a failed EXPECT lets them
    // go on.
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->hash_kind(), c.kind);
    // Together with the lookup of each expected hash below, equal counts prove that the set holds
    // no other hash.
    EXPECT_EQ(set->picture_count(), c.pictures.size());
    for (const auto& [hash, path] : c.pictures) {
      SCOPED_TRACE(path);
      const auto it = set->pictures().find(hash);
      ASSERT_NE(it, set->pictures().end()) << fmt::format("{:X}", hash);
      const ReplacementTexture& record = *it->second;
      ASSERT_NE(record.file(), nullptr);
      // Compared as written, not resolved: a picture reached through a link must keep the link's
      // path, as in p/again/tex1_1x1_abd_3.png.
      EXPECT_EQ(*record.file(), root / path);
      EXPECT_EQ(record.hash, hash);
      EXPECT_EQ(record.flip, c.flip);
      EXPECT_FALSE(record.portrait);
      // Loading a pack only indexes its files. The pictures here are empty files, which no PNG
      // reader could decode, and they still get records.
      EXPECT_EQ(record.load.state, LoadState::Idle);
      EXPECT_EQ(record.load.picture, nullptr);
    }
  }
}

// An 8 x 8 RGBA8 texture whose bytes start at `seed`.
std::vector<std::uint8_t> texture_bytes(std::uint8_t seed) {
  // 8 x 8 pixels of 4 bytes make 256, so each byte value occurs once. The cast wraps: with seed
  // 100, byte 155 is 255 and byte 156 is 0.
  std::vector<std::uint8_t> bytes(256);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(seed + i);
  return bytes;
}

// The result is dereferenced unchecked, so this is only for textures that have a hash of the given
// kind, here format 0 at 8 x 8.
std::uint64_t hash_of(HashKind kind, const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> scratch;
  return *texture_hash(kind, bytes, 0, 8, 8, scratch);
}

// The hash is padded to 16 upper-case hex digits: 0xDEADBEEF gives
// tex1_8x8_00000000DEADBEEF_0_mip0.png.
std::string picture_named(std::uint64_t hash) {
  return fmt::format("tex1_8x8_{:016X}_0_mip0.png", hash);
}

TEST(TexturePacks, FindsByEitherKindAndMakesPortraitsOnce) {
  TempFolder folder;
  const fs::path& root = folder.path();
  const auto a = texture_bytes(0);
  const auto b = texture_bytes(100);
  // The first pack names textures by their bytes, the second as uploaded.
  write_file(root / "new/pack.json", R"({"options": {"use_new_hash": true}})");
  write_file(root / "new" / picture_named(hash_of(HashKind::Bytes, a)));
  write_file(root / "old" / picture_named(hash_of(HashKind::Uploaded, b)));
  std::vector<std::uint8_t> scratch;

  const auto old_only = TexturePacks::load({root / "old"});
  ASSERT_NE(old_only, nullptr);
  EXPECT_EQ(old_only->hash_kind(), HashKind::Uploaded);
  // The address differs from the 0 used for the same bytes further down, and both lookups must
  // find the picture.
  const auto b_found = old_only->find(b, 0, 0x18000000, 8, 8, scratch);
  ASSERT_NE(b_found, nullptr);
  EXPECT_EQ(b_found->hash, hash_of(HashKind::Uploaded, b));
  EXPECT_EQ(old_only->find(a, 0, 0, 8, 8, scratch), nullptr);

  const auto both = TexturePacks::load({root / "new", root / "old"});
  ASSERT_NE(both, nullptr);
  // The kind comes from the first folder, so b, named by its uploaded hash, can now be found only
  // by the second try.
  EXPECT_EQ(both->hash_kind(), HashKind::Bytes);
  const auto a_found = both->find(a, 0, 0, 8, 8, scratch);
  ASSERT_NE(a_found, nullptr);
  EXPECT_EQ(*a_found->file(), root / "new" / picture_named(hash_of(HashKind::Bytes, a)));
  const auto b_second = both->find(b, 0, 0, 8, 8, scratch);  // the other kind's try
  ASSERT_NE(b_second, nullptr);
  // The two sets hold separate records for the same file, so the paths are compared and not the
  // pointers.
  EXPECT_EQ(*b_second->file(), *b_found->file());
  // Format 14 has no hash of either kind; 8 x 4 none as uploaded, and the bytes miss.
  EXPECT_EQ(both->find(a, 14, 0, 8, 8, scratch), nullptr);
  EXPECT_EQ(both->find(b, 0, 0, 8, 4, scratch), nullptr);

  const auto portrait = both->find_portrait(a, 0, 0, 8, 8, scratch);
  ASSERT_NE(portrait, nullptr);
  EXPECT_NE(portrait, a_found);
  EXPECT_TRUE(portrait->portrait);
  // XOR with a fixed non-zero value always gives a hash other than the plain one, and applying it
  // again gives the plain one back.
  EXPECT_EQ(portrait->hash, a_found->hash ^ 0x504F525452414954);
  EXPECT_EQ(*portrait->file(), *a_found->file());
  EXPECT_EQ(portrait->flip, a_found->flip);
  EXPECT_EQ(portrait->load.state, LoadState::Idle);
  // Pointer equality: the second request must return the kept record and not build a new one.
  EXPECT_EQ(both->find_portrait(a, 0, 0, 8, 8, scratch), portrait);
  EXPECT_NE(both->find_portrait(b, 0, 0, 8, 8, scratch), portrait);
  // Bytes that match no picture get no portrait either.
  EXPECT_EQ(both->find_portrait(texture_bytes(7), 0, 0, 8, 8, scratch), nullptr);
  // The plain record is unchanged by its portrait.
  EXPECT_EQ(both->find(a, 0, 0, 8, 8, scratch), a_found);
  EXPECT_FALSE(a_found->portrait);
}

}  // namespace
}  // namespace velmor::gpu::pack::test
