// A title with module files and a static.crs in its RomFS laid out as code images: which
// modules are found and kept, their relocated words and seeds, the executable's seeds, and the
// caller's replacements.
#include "castforge/src/image/load_modules.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "castforge/src/image/code_images.hpp"
#include "castforge/src/image/cro_modules.hpp"
#include "testing/fixtures/byte_writer.hpp"
#include "testing/fixtures/cro_writer.hpp"
#include "testing/fixtures/romfs_writer.hpp"
#include "testing/fixtures/temp_folder.hpp"
#include "testing/fixtures/title_writer.hpp"

namespace castforge::image {
namespace {

namespace t = velmor::testing;
using t::cro_tag;

constexpr std::uint32_t TEXT = 0x00100000;

std::vector<std::pair<std::uint32_t, std::uint8_t>> seed_list(const CodeImage& image) {
  std::vector<std::pair<std::uint32_t, std::uint8_t>> seeds;
  for (const CodeSeed& s : image.seeds) seeds.emplace_back(s.address, s.tag);
  return seeds;
}

// Text, ro and data of one page each; the ro segment holds a word inside the text and one past
// it, the data segment the text end, text + 1 and, in its last whole word, one more.
t::Bytes executable_code() {
  t::ByteWriter w(0x3000);
  w.u32(0, 0xE12FFF1E);
  w.u32(0x1000, TEXT + 0x30);
  w.u32(0x1004, TEXT + 0x2000);
  w.u32(0x2000, TEXT + 0x1000);
  w.u32(0x2008, TEXT + 1);
  w.u32(0x2FFC, TEXT + 0x20);
  return w.take();
}

rom::Dump open_title(const std::string& name, const t::Bytes& romfs) {
  t::NcchFields fields;
  fields.exheader.text_size = 0x1000;
  fields.exheader.rodata_size = 0x1000;
  fields.exheader.data_size = 0x1000;
  fields.exefs = {{".code", executable_code()}};
  fields.romfs = romfs;
  // A folder of this test process's own, gone when it ends.
  static const t::TempFolder folder;
  const auto path = folder.path() / ("castforge_modules_" + name);
  const t::Bytes bytes = t::ncch_image(fields).bytes;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  auto dump = rom::open_dump(path);
  if (!dump) ADD_FAILURE() << dump.error();
  return std::move(*dump);
}

t::CroSegmentSpec code_segment(std::size_t size) {
  return {.kind = 0, .bytes = t::CroBytes(size, 0xE1)};
}

// "a": exports, relocations into its code (the last whole word, one located in data, one whose
// target is data) and imports from the static module.
t::CroImage module_a() {
  t::CroSpec spec;
  spec.name = "a";
  spec.segments = {code_segment(0x100), {.kind = 2, .bytes = t::CroBytes(0x20, 0)}};
  spec.named_exports = {{"f", cro_tag(0, 0x10)}, {"d", cro_tag(1, 0)}};
  spec.indexed_exports = {cro_tag(0, 0x21)};
  spec.internal_relocations = {{cro_tag(0, 0xFC), 2, 0, 0x20},
                               {cro_tag(1, 4), 2, 0, 0x30},
                               {cro_tag(0, 8), 2, 1, 0},
                               {cro_tag(0, 0x0C), 3, 0, 0x40}};
  spec.import_modules = {{.name = "static", .anonymous = {{cro_tag(0, 0x100)}}}};
  return t::cro_image(spec);
}

// "b": no patches; imports from "a", once under the name in other case.
t::CroBytes module_b() {
  t::CroSpec spec;
  spec.name = "b";
  spec.segments = {code_segment(0x20)};
  spec.import_modules = {{.name = "a", .anonymous = {{cro_tag(0, 0x40)}}},
                         {.name = "A", .anonymous = {{cro_tag(0, 0x44)}}}};
  return t::cro_image(spec).bytes;
}

// "c": an empty first code segment before a non-empty one; "d": only an empty one.
t::CroImage module_c() {
  t::CroSpec spec;
  spec.name = "c";
  spec.segments = {{.kind = 0, .size = 0}, code_segment(0x30)};
  return t::cro_image(spec);
}
t::CroBytes module_d() {
  t::CroSpec spec;
  spec.name = "d";
  spec.segments = {{.kind = 0, .size = 0}, {.kind = 2, .bytes = t::CroBytes(0x10, 0)}};
  return t::cro_image(spec).bytes;
}

// The executable's own exports, at its addresses; "b" also imports from it.
t::CroBytes static_crs() {
  t::CroSpec spec;
  spec.name = "static";
  spec.segments = {{.kind = 0, .size = 0x1000, .offset = TEXT}};
  spec.named_exports = {{"main", cro_tag(0, 0x40)}};
  spec.indexed_exports = {cro_tag(0, 0x81)};
  spec.import_modules = {{.name = "a", .anonymous = {{cro_tag(0, 0x50)}}}};
  return t::cro_image(spec).bytes;
}

struct AskedLookup {
  std::vector<std::string> asked;
  std::map<std::string, t::Bytes> answers;
  RomfsLookup lookup() {
    return [this](std::string_view path) -> std::optional<std::vector<std::uint8_t>> {
      asked.emplace_back(path);
      const auto found = answers.find(std::string(path));
      if (found == answers.end()) return std::nullopt;
      return found->second;
    };
  }
};

TEST(LoadModules, ModulesAreFoundKeptAndLaidOut) {
  const t::CroImage a = module_a();
  const t::CroImage c = module_c();
  const auto romfs = t::RomfsWriter()
                         .file("a.cro", a.bytes)
                         .file("B.Cro", module_b())
                         .file("static.crs", static_crs())
                         .file("notes.cro.txt", "not a module")
                         .file("x/c.CRO", c.bytes)
                         .file("x/y/d.cro", module_d())
                         .file("z/e.cro", module_b())
                         .file("cro", "too short a name")
                         .build()
                         .bytes;
  const rom::Dump dump = open_title("full", romfs);
  AskedLookup replacements;
  replacements.answers["z/e.cro"] = t::Bytes(0x200, 0x77);  // does not parse: e is left out
  PatchedInputs patched;
  patched.romfs_lookup = replacements.lookup();
  const auto images = load_modules(dump, patched);
  ASSERT_TRUE(images) << images.error();
  EXPECT_EQ(replacements.asked, (std::vector<std::string>{"a.cro", "B.Cro", "x/c.CRO", "x/y/d.cro",
                                                          "z/e.cro", "static.crs"}));
  std::vector<std::string> names;
  for (const ModuleImage& m : *images) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"executable", "a", "b", "c"}));
  if (names.size() != 4) return;

  // The executable: entry, the static module's exports and the places others import from it,
  // then the code pointers of ro and then of data (text + 1 kept odd, the text end not taken).
  const CodeImage& exe = (*images)[0].image;
  EXPECT_EQ(exe.base, TEXT);
  EXPECT_EQ(exe.code.size(), 0x1000u);
  EXPECT_FALSE(exe.relocated);
  // Its read-only segment, kept for the jump tables discovery reads there.
  EXPECT_EQ(exe.rodata.size(), 0x1000u);
  EXPECT_EQ(exe.rodata_base, TEXT + 0x1000);
  using Seeds = std::vector<std::pair<std::uint32_t, std::uint8_t>>;
  EXPECT_EQ(seed_list(exe), (Seeds{{TEXT, 0},
                                   {TEXT + 0x40, 3},
                                   {TEXT + 0x81, 3},
                                   {TEXT + 0x100, 5},
                                   {TEXT + 0x30, 2},
                                   {TEXT + 1, 2},
                                   {TEXT + 0x20, 2}}));

  // "a": offsets from the start of its file; exports, then imports of it, then the targets
  // of relocations into code.
  const CodeImage& ia = (*images)[1].image;
  const std::uint32_t code = a.segment_offsets[0];
  EXPECT_EQ(ia.base, code);
  ASSERT_EQ(ia.code.size(), 0x100u);
  EXPECT_EQ(seed_list(ia), (Seeds{{code + 0x10, 3},
                                  {code + 0x21, 3},
                                  {code + 0x40, 5},
                                  {code + 0x50, 5},
                                  {code + 0x20, 4},
                                  {code + 0x30, 4},
                                  {code + 0x40, 4}}));
  // The last whole word is written; the relocation located in data writes nothing; one whose
  // target is data keeps the file's word, as does a type that writes no word.
  EXPECT_EQ(velmor::base::load_le<std::uint32_t>(ia.code.data() + 0xFC), code + 0x20);
  EXPECT_EQ(velmor::base::load_le<std::uint32_t>(ia.code.data() + 8), 0xE1E1E1E1u);
  EXPECT_EQ(velmor::base::load_le<std::uint32_t>(ia.code.data() + 0x0C), 0xE1E1E1E1u);
  ASSERT_TRUE(ia.relocated);
  EXPECT_EQ(*ia.relocated, (std::set<std::uint32_t>{code + 8, code + 0xFC}));

  // "b": no patches, a present and empty set; nobody imports from it.
  ASSERT_TRUE((*images)[2].image.relocated);
  EXPECT_TRUE((*images)[2].image.relocated->empty());
  EXPECT_TRUE((*images)[2].image.seeds.empty());
  // "c": its second, non-empty code segment.
  EXPECT_EQ((*images)[3].image.base, c.segment_offsets[1]);
  EXPECT_EQ((*images)[3].image.code.size(), 0x30u);
}

TEST(LoadModules, TheDumpsOwnDataOrTheCallersReplacements) {
  // Without a RomFS: the executable alone.
  const rom::Dump bare = open_title("bare", {});
  const auto alone = load_modules(bare, std::nullopt);
  ASSERT_TRUE(alone) << alone.error();
  ASSERT_EQ(alone->size(), 1u);
  EXPECT_EQ((*alone)[0].image.seeds.size(), 4u);

  // A static.crs that the RomFS does not hold is never asked for.
  const rom::Dump no_static =
      open_title("no_static", t::RomfsWriter().file("b.cro", module_b()).build().bytes);
  AskedLookup would_answer;
  would_answer.answers["static.crs"] = static_crs();
  PatchedInputs patched;
  patched.romfs_lookup = would_answer.lookup();
  const auto images = load_modules(no_static, patched);
  ASSERT_TRUE(images) << images.error();
  EXPECT_EQ(would_answer.asked, std::vector<std::string>{"b.cro"});
  EXPECT_EQ((*images)[0].image.seeds.size(), 4u);

  // Replacement code, cut by a replacement header only when both are given and it is whole.
  t::ExHeaderFields small;
  small.text_size = 0x800;
  const t::Bytes header = t::exheader_image(small);
  const t::Bytes cut_header(header.begin(), header.end() - 1);
  struct Case {
    std::string name;
    std::optional<t::Bytes> code;
    std::optional<t::Bytes> exheader;
    std::size_t text_size;
    std::uint8_t first_byte;
  };
  const std::vector<Case> cases = {
      {"code", t::Bytes(0x3000, 0xAA), {}, 0x1000, 0xAA},
      {"code and header", t::Bytes(0x3000, 0xAA), header, 0x800, 0xAA},
      {"code and a cut header", t::Bytes(0x3000, 0xAA), cut_header, 0x1000, 0xAA},
      {"header alone", {}, header, 0x1000, 0x1E},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PatchedInputs given{.code = c.code, .exheader = c.exheader, .romfs_lookup = {}};
    const auto laid = load_modules(bare, given);
    ASSERT_TRUE(laid) << laid.error();
    EXPECT_EQ((*laid)[0].image.code.size(), c.text_size);
    EXPECT_EQ((*laid)[0].image.code[0], c.first_byte);
  }
}

TEST(LoadModules, AWalkEndsAtADirectoryLinkedBackToItsParent) {
  auto built =
      t::RomfsWriter().file("a.cro", "1").file("d/b.cro", "2").file("e/c.cro", "3").build();
  // d's first child is the root: the walk keeps what it found before it.
  t::ByteWriter w(0);
  w.append(built.bytes);
  w.u32(built.dir_field("d", 8), 0);
  built.bytes = w.take();
  const rom::Dump dump = open_title("loop", built.bytes);
  std::vector<CroFile> files;
  find_cro_files(*dump.image.romfs, *dump.image.romfs->root(), {}, files);
  std::vector<std::string> paths;
  for (const CroFile& f : files) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"a.cro", "d/b.cro"}));
}

}  // namespace
}  // namespace castforge::image
