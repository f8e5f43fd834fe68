// The source set as text: the file list, unit closing, folding of contained functions, the
// override wrappers and their header, and the export file's tables.
#include "castforge/src/codegen/generated_sources.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "castforge/src/codegen/function_emit.hpp"

namespace castforge::codegen {
namespace {

// Builds small images of no-op instructions with a hand-written discovery, passes them to
// generate_c and searches the returned text for exact fragments. The table of cases goes through
// BuiltImage and ImageSource into one shared test, which compares the file names and the
// fragments. Two further tests use the same builder, one to count where an override is called and
// one to measure how a large function is split. The generated C is not compiled here, so a change
// of spacing in the generator can fail these tests. ImageSource holds references, so the
// BuiltImage values must outlive it.
constexpr std::uint32_t ARM_NOP = 0xE1A00000;
constexpr std::uint16_t THUMB_NOP = 0x1C00;    // adds r0, r0, #0
constexpr std::uint32_t ARM_MCR = 0xEE070F15;  // left to the interpreter

// One function to plant in an image. The constructor's defaults let a table row give just a start
// and a count: {0x00100000, 4} is an ARM function of four instructions whose only block is its
// start.
struct FunctionSpec {
  FunctionSpec(std::uint32_t s, std::uint32_t n, bool t = false, std::vector<std::uint32_t> b = {})
      : start(s), count(n), thumb(t), blocks(std::move(b)) {}
  std::uint32_t start;
  std::uint32_t count;
  bool thumb;
  std::vector<std::uint32_t> blocks;  // besides the start
};

// The range from base to base + size must cover each planted instruction and word, because
// BuiltImage indexes the code buffer by address minus base. For the image "sound", base 0x180 and
// size 0x1A2C give the end address 0x1BAC that entries.c is expected to show.
struct ImageSpec {
  std::string name;
  std::uint32_t base = 0;
  std::uint32_t size = 0;
  std::vector<FunctionSpec> functions;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> words;  // placed after the nops
};

// An image whose functions are straight runs of no-ops, and its discovery.
struct BuiltImage {
  image::CodeImage image;
  discover::Discovery discovery;

  explicit BuiltImage(const ImageSpec& spec) {
    image.base = spec.base;
    image.code.assign(spec.size, 0);
    // Stores the low bytes of value in little-endian order at a guest address. ARM_MCR at
    // 0x00100004, in an image based at 0x00100000, becomes the bytes 15 0F 07 EE at offsets 4 to
    // 7.
    const auto put = [&](std::uint32_t at, std::uint32_t value, int bytes) {
      for (int i = 0; i < bytes; ++i) {
        image.code[at - spec.base + static_cast<std::uint32_t>(i)] =
            static_cast<std::uint8_t>(value >> (8 * i));
      }
    };
    for (const FunctionSpec& f : spec.functions) {
      discover::DiscoveredFunction d;
      d.thumb = f.thumb ? 1 : 0;
      // The instruction size is also the step between addresses, so 300 Thumb instructions from
      // 0x00100000 end at 0x00100258, and 300 ARM ones at 0x001004B0.
      const std::uint32_t size = f.thumb ? 2 : 4;
      for (std::uint32_t i = 0; i < f.count; ++i) {
        d.instructions.push_back(f.start + i * size);
        put(f.start + i * size, f.thumb ? THUMB_NOP : ARM_NOP, static_cast<int>(size));
      }
      // The function's own start is a block too, so a spec lists just the further ones. Listing
      // another function's start there is how a row says that this function contains the other.
      d.blocks = {f.start};
      d.blocks.insert(f.blocks.begin(), f.blocks.end());
      // The key is the plain even start for both instruction sets, and the Thumb state travels in
      // d.thumb. Bit zero of an expected key such as 0x00100001u is therefore added by the
      // generator, not here.
      discovery.functions[f.start] = d;
    }
    // Runs after the functions so that a word replaces the no-op at its address, while the
    // instruction list stays as it was. With ARM_MCR at 0x00100004 the second of four instructions
    // goes to the interpreter, and 0x00100008 is then expected as an entry of its own.
    for (const auto& [at, word] : spec.words) put(at, word, 4);
  }
};

// The file list is compared exactly and in order, but contains and lacks are substring searches. A
// fragment therefore needs enough text around it to match only the place it means.
struct Case {
  const char* name;
  std::vector<ImageSpec> images;
  std::vector<overrides::OverrideEntry> overrides;
  std::vector<std::string> files;                             // the names, in order
  std::vector<std::pair<std::string, std::string>> contains;  // file, text
  std::vector<std::pair<std::string, std::string>> lacks;     // file, text
};

// The counts sit around the limits in the header. Functions of 4990 and 20 instructions fill the
// first unit to 5010, past UNIT_INSTRUCTIONS, so the next one, at 0x00100000 + 5010 * 4 =
// 0x00104E48, opens code001.c. A contained function of 200 instructions folds into its container
// and one of 128 keeps its code. Containment counts only within one instruction set, so a Thumb
// function of 200 inside an ARM one keeps its code as well.
const std::vector<Case>& cases() {
  // In the overlap case the runs 0x100 to 0x120 and 0x110 to 0x140 are cut at each other's ends
  // into three pieces, so the functions own the half-open piece ranges {0, 2} and {1, 3}. In the
  // chain case 0x00100080 is a block only of 0x00100040, which is itself folded, so both must
  // resolve to f_00100000. A block shared by two functions belongs to the lower start, unless it
  // starts a function that keeps its own code.
  static const std::vector<Case> all = {
      {"ExecutableAlone",
       {{"executable", 0x00100000, 0x100, {{0x00100000, 4}}, {}}},
       {},
       {"kestle.h", "functions.h", "entries.c", "code000.c"},
       {{"code000.c", "#include \"kestle.h\"\n#include \"functions.h\"\n\nvoid f_00100000("},
        {"functions.h",
         "extern KESTLE_HIDDEN uint8_t kestle_stale[];\nextern KESTLE_HIDDEN uint32_t "
         "kestle_starts[];\nvoid f_00100000(Context *ctx);\n"},
        {"entries.c",
         "KESTLE_EXPORT const uint32_t kestle_module_count = 0;\n"
         "KESTLE_EXPORT const Module kestle_modules[] = {\n};\n"},
        {"entries.c", "KESTLE_EXPORT const uint32_t kestle_generation = 3u;\n"}},
       {}},
      {"UnitClosesAtFiveThousand",
       {{"executable",
         0x00100000,
         0x5000 * 4,
         {{0x00100000, 4990}, {0x00100000 + 4990 * 4, 20}, {0x00100000 + 5010 * 4, 1}},
         {}}},
       {},
       {"kestle.h", "functions.h", "entries.c", "code000.c", "code001.c"},
       {{"code001.c", "#include \"kestle.h\"\n#include \"functions.h\"\n\nvoid f_00104E48("}},
       {{"code000.c", "void f_00104E48("}}},
      {"ContainedThumbFunctionFoldsAt200",
       {{"executable",
         0x00100000,
         0x400,
         {{0x00100000, 300, true, {0x00100010}}, {0x00100010, 200, true}},
         {}}},
       {},
       {"kestle.h", "functions.h", "entries.c", "code000.c"},
       {{"entries.c", "    {0x00100011u, t_00100000},\n"},
        {"entries.c", "KESTLE_HIDDEN uint32_t kestle_starts[1] = {0x00100000u};\n"}},
       {{"code000.c", "void t_00100010("}, {"functions.h", "t_00100010"}}},
      {"ContainedThumbFunctionOf128KeepsItsCode",
       {{"executable",
         0x00100000,
         0x400,
         {{0x00100000, 300, true, {0x00100010}}, {0x00100010, 128, true}},
         {}}},
       {},
       {"kestle.h", "functions.h", "entries.c", "code000.c"},
       {{"code000.c", "void t_00100010(Context *ctx) {"},
        {"entries.c", "    {0x00100011u, t_00100010},\n"},
        {"entries.c", "kestle_starts[2] = {0x00100000u, 0x00100010u};"}},
       {}},
      {"ContainerInTheOtherSetNeverQualifies",
       {{"executable",
         0x00100000,
         0x800,
         {{0x00100000, 300, false, {0x00100100}}, {0x00100100, 200, true}},
         {}}},
       {},
       {"kestle.h", "functions.h", "entries.c", "code000.c"},
       {{"code000.c", "void t_00100100(Context *ctx) {"}},
       {}},
      {"ChainResolvesToTheOutermost",
       {{"executable",
         0x00100000,
         0x1000,
         {{0x00100000, 400, false, {0x00100040}},
          {0x00100040, 300, false, {0x00100080}},
          {0x00100080, 200, false}},
         {}}},
       {},
       {"kestle.h", "functions.h", "entries.c", "code000.c"},
       {{"functions.h", "kestle_starts[];\nvoid f_00100000(Context *ctx);\n"},
        {"entries.c", "    {0x00100040u, f_00100000},\n"}},
       {{"functions.h", "f_00100040"}, {"functions.h", "f_00100080"}}},
      {"SharedInnerBlockGoesToTheLowerStart",
       {{"executable",
         0x00100000,
         0x100,
         {{0x00100000, 20, false, {0x00100030, 0x00100040}},
          {0x00100020, 9, false, {0x00100030, 0x00100040}},
          {0x00100040, 2}},
         {}}},
       {},
       {"kestle.h", "functions.h", "entries.c", "code000.c"},
       {{"entries.c",
         "    {0x00100000u, f_00100000},\n    {0x00100020u, f_00100020},\n"
         "    {0x00100030u, f_00100000},\n    {0x00100040u, f_00100040},\n"},
        {"entries.c",
         "static const uint32_t origin_owners[] = {\n    0u,\n    1u,\n    0u,\n    2u,\n};"}},
       {}},
      {"OverlappingRunsCutIntoPieces",
       {{"executable", 0x100, 0x40, {{0x100, 8}, {0x110, 12}}, {}}},
       {},
       {"kestle.h", "functions.h", "entries.c", "code000.c"},
       {{"entries.c", "static const Run origin_runs[] = {\n    {0, 2},\n    {1, 3},\n};\n"},
        {"entries.c",
         "static const Origin origin_functions[] = {\n    {0, 1, 0x00000100u},\n"
         "    {1, 1, 0x00000110u},\n};\n"},
        {"entries.c", "    {0x00000110u, 0x00000120u, 0x"},
        {"entries.c",
         "    {2, 3, origin_pieces, origin_functions, origin_runs, origin_owners, "
         "kestle_stale, kestle_starts},\n"}},
       {}},
      {"ThumbKeyCarriesBitZero",
       {{"executable", 0x00100000, 0x10, {{0x00100000, 2, true}}, {}}},
       {},
       {"kestle.h", "functions.h", "entries.c", "code000.c"},
       {{"entries.c", "    {0x00100001u, t_00100000},\n"}, {"entries.c", "{0, 1, 0x00100000u},"}},
       {}},
      {"InterpretedInstructionSplitsItsBlock",
       {{"executable", 0x00100000, 0x20, {{0x00100000, 4}}, {{0x00100004, ARM_MCR}}}},
       {},
       {"kestle.h", "functions.h", "entries.c", "code000.c"},
       {{"entries.c", "    {0x00100008u, f_00100000},\n"},
        {"code000.c", "    case 0x00100008u: goto L_00100008;\n"}},
       {{"entries.c", "0x0010000Cu, f_"}}},
      {"InterpretedLastInstructionAddsNothing",
       {{"executable", 0x00100000, 0x20, {{0x00100000, 2}}, {{0x00100004, ARM_MCR}}}},
       {},
       {"kestle.h", "functions.h", "entries.c", "code000.c"},
       {},
       {{"entries.c", "0x00100008u, f_"}}},
      {"BothWrappersAndAUnitSpanningTwoImages",
       {{"executable", 0x00100000, 0x10, {{0x00100000, 2}}, {}},
        {"sound", 0x180, 0x1A2C, {{0x1A4, 1, true}}, {}}},
       {{"my_main", "original_main", std::nullopt, 0x00100000},
        {"my_sound", "original_sound", "sound", 0x1A5}},
       {"kestle.h", "functions.h", "m001_functions.h", "entries.c", "overrides.h", "code000.c"},
       {{"overrides.h",
         "/* what overrides include, see docs/overrides.md. */\n\n#include \"kestle.h\"\n"
         "#include \"functions.h\"\n#include \"m001_functions.h\"\n\n"
         "/* the generated functions the overrides replace. */\n\n"
         "static inline void original_main(Context *ctx) {\n    ctx->r[15] = 0x00100000u;\n"
         "    ctx->thumb = 0;\n    f_00100000(ctx);\n}\n\n"
         "static inline void original_sound(Context *ctx) {\n    ctx->r[15] = m001_base + "
         "0x1A4u;\n    ctx->thumb = 1;\n    m001_t_000001A4(ctx);\n}\n\n\n"},
        {"m001_functions.h",
         "extern uint32_t m001_base;\nextern KESTLE_HIDDEN uint8_t m001_kestle_stale[];\n"
         "extern KESTLE_HIDDEN uint32_t m001_kestle_starts[];\nvoid my_sound(Context *ctx);\n"
         "void m001_t_000001A4(Context *ctx);\n"},
        {"code000.c", "#include \"kestle.h\"\n#include \"functions.h\"\n\nvoid f_00100000("},
        {"code000.c", "#include \"m001_functions.h\"\n\nvoid m001_t_000001A4("},
        {"entries.c", "    {\"sound\", &m001_base, 0x1BACu, 1, m001_entries},\n"},
        {"entries.c", "static const Entry m001_entries[] = {\n    {0x000001A5u, my_sound},\n};"},
        {"entries.c", "KESTLE_EXPORT const uint32_t kestle_entry_count = 1;\n"},
        {"entries.c", "    {0x00100000u, my_main},\n"},
        {"entries.c", "static const uint32_t origin_owners[] = {\n    4294967295u,\n};"},
        {"entries.c", "KESTLE_EXPORT const uint32_t kestle_module_count = 1;\n"}},
       {}},
      {"OverrideWithoutCodeGetsNoWrapper",
       {{"executable", 0x00100000, 0x10, {}, {}}},
       {{"my_f", "original_f", std::nullopt, 0x00100200}},
       {"kestle.h", "functions.h", "entries.c", "overrides.h"},
       {{"overrides.h",
         "#include \"kestle.h\"\n\n/* the generated functions the overrides replace. */\n\n\n"},
        {"functions.h", "void my_f(Context *ctx);\n"},
        {"entries.c", "    {0x00100200u, my_f},\n"},
        {"entries.c",
         "KESTLE_HIDDEN uint8_t kestle_stale[1];\n"
         "KESTLE_HIDDEN uint32_t kestle_starts[1] = {};\n"},
        {"entries.c", "    {0, 0, 0, 0, 0, 0, kestle_stale, kestle_starts},\n"}},
       {{"overrides.h", "static inline"}, {"entries.c", "origin_pieces"}}},
  };
  return all;
}

TEST(GeneratedSources, TheSourceSetOfEachCase) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    std::vector<BuiltImage> built;
    built.reserve(c.images.size());
    for (const ImageSpec& spec : c.images) built.emplace_back(spec);
    // Filled only once built is complete: each entry refers to an element of built, and a vector
    // that grew afterwards could move its elements and leave the references dangling.
    std::vector<ImageSource> images;
    for (std::size_t i = 0; i < built.size(); ++i) {
      images.push_back({c.images[i].name, built[i].image, built[i].discovery});
    }
    const std::vector<SourceFile> files = generate_c(images, c.overrides);
    std::vector<std::string> names;
    for (const SourceFile& f : files) names.push_back(f.name);
    EXPECT_EQ(names, c.files);
    // Returns an empty text after recording a failure, so the remaining checks of the case still
    // run. A lacks check would pass on that empty text, which is why the missing file has to be
    // reported here.
    const auto text_of = [&](const std::string& name) -> std::string {
      for (const SourceFile& f : files) {
        if (f.name == name) return f.text;
      }
      ADD_FAILURE() << "no file " << name;
      return {};
    };
    for (const auto& [file, text] : c.contains) {
      EXPECT_NE(text_of(file).find(text), std::string::npos) << file << " lacks:\n"
                                                             << text << "\nin:\n"
                                                             << text_of(file);
    }
    for (const auto& [file, text] : c.lacks) {
      EXPECT_EQ(text_of(file).find(text), std::string::npos) << file << " holds:\n" << text;
    }
  }
}

// A function whose code holds an overridden function's start: its branch there and its run
// into it go to the override; its dispatch switch does too, unless the original of a function
// folded into it enters through that switch.
TEST(GeneratedSources, JumpsToAnOverriddenStartRunTheOverride) {
  // An ARM branch counts from its own address plus 8, in words: 0x00100004 + 8 + 1 * 4 =
  // 0x00100010, the start of the overridden function.
  constexpr std::uint32_t B_TO_0x10 = 0xEA000001;  // at 0x00100004
  struct JumpCase {
    const char* name;
    std::uint32_t inner_count;
    // With code of its own there are three calls: the branch, the run from 0x0010000C into
    // 0x00100010, and the case in the outer dispatch switch. When folded, the switch case stays a
    // goto, which leaves two.
    std::size_t calls;  // CALL(my_b) in the unit
    bool switch_goto;   // the outer switch keeps its goto
  };
  // FOLD_AT + 1 is 130 instructions, one more than a contained function may have and still keep
  // its own code.
  const JumpCase cases[] = {{"OwnCode", 4, 3, false}, {"Folded", FOLD_AT + 1, 2, true}};
  for (const JumpCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The outer function has four instructions before the inner start, so a count of inner_count +
    // 4 makes both end at the same address. With four inner instructions that is 0x00100020 for
    // each.
    const ImageSpec spec{
        "executable",
        0x00100000,
        0x400,
        {{0x00100000, c.inner_count + 4, false, {0x00100010}}, {0x00100010, c.inner_count}},
        {{0x00100004, B_TO_0x10}}};
    const BuiltImage built(spec);
    const ImageSource images[] = {{"executable", built.image, built.discovery}};
    const std::vector<overrides::OverrideEntry> entries = {
        {"my_b", "original_b", std::nullopt, 0x00100010}};
    const std::vector<SourceFile> files = generate_c(images, entries);
    const auto unit = std::ranges::find(files, std::string("code000.c"), &SourceFile::name);
    // Has to stop the test, since the next line dereferences the iterator.
    ASSERT_NE(unit, files.end());
    const std::string& text = unit->text;
    std::size_t calls = 0;
    for (std::size_t at = text.find("CALL(my_b)"); at != std::string::npos;
         at = text.find("CALL(my_b)", at + 1)) {
      ++calls;
    }
    EXPECT_EQ(calls, c.calls) << text;
    const std::size_t outer = text.find("void f_00100000(");
    const std::size_t inner = text.find("void f_00100010(");
    ASSERT_NE(outer, std::string::npos);
    // Cuts out the outer function alone, so that a goto in the inner function's own switch cannot
    // satisfy the check. A folded inner function has no definition to find, and the npos count
    // then takes the text to its end. The subtraction relies on the lower start being written
    // first.
    const std::string outer_text =
        text.substr(outer, inner == std::string::npos ? inner : inner - outer);
    EXPECT_EQ(outer_text.find("    case 0x00100010u: goto L_00100010;\n") != std::string::npos,
              c.switch_goto)
        << outer_text;
    // The original itself still reaches its own code.
    if (inner != std::string::npos) {
      EXPECT_NE(text.find("    case 0x00100010u: goto L_00100010;\n", inner), std::string::npos);
    }
  }
}

// A function of many instructions, or of many blocks, is written as a driver and pieces: no C
// function holds much more than a piece's worth of instructions or blocks, the pieces spread
// over the units, and only the driver is an entry.
TEST(GeneratedSources, ALargeFunctionIsWrittenInPieces) {
  struct Shape {
    std::uint32_t count;
    std::uint32_t block_every;  // instructions
    std::size_t least_units;
  };
  // The first shape is long, with 120 blocks of 100 instructions, and must reach a second unit.
  // The second has just 400 instructions but 200 blocks of two, so it puts the limit on blocks to
  // the test.
  for (const Shape& shape : {Shape{12000, 100, 2}, Shape{400, 2, 1}}) {
    SCOPED_TRACE(shape.count);
    std::vector<std::uint32_t> blocks;
    // Begins at block_every rather than zero because BuiltImage adds the function's start itself.
    // The addresses advance by 2 for each Thumb instruction, so the first extra block of the long
    // shape is 0x001000C8.
    for (std::uint32_t i = shape.block_every; i < shape.count; i += shape.block_every) {
      blocks.push_back(0x00100000 + 2 * i);
    }
    const BuiltImage built(
        {"executable", 0x00100000, 2 * shape.count, {{0x00100000, shape.count, true, blocks}}, {}});
    const ImageSource images[] = {{"executable", built.image, built.discovery}};
    const std::vector<SourceFile> files = generate_c(images, {});
    std::size_t units = 0;
    std::size_t functions = 0;
    std::size_t most = 0;
    std::size_t most_labels = 0;
    std::size_t total = 0;
    for (const SourceFile& file : files) {
      if (!file.name.starts_with("code")) continue;
      ++units;
      std::size_t in_function = 0;
      std::size_t labels = 0;
      for (std::size_t at = 0; at < file.text.size();) {
        // The last line may lack a newline. find then returns npos, min turns it into the text's
        // size, and at = end + 1 ends the loop.
        const std::size_t end = std::min(file.text.find('\n', at), file.text.size());
        const std::string_view line(file.text.data() + at, end - at);
        if (line.starts_with("void ") || line.starts_with("KESTLE_HIDDEN void ")) {
          // A prototype starts like a definition but ends in a semicolon, so just the lines ending
          // in a brace open a new function and reset the two counters.
          if (line.ends_with("{")) {
            ++functions;
            in_function = 0;
            labels = 0;
          }
        } else if (line.starts_with("    /* 00")) {
          // Instructions are recognised by the address comment in front of their code. This relies
          // on the image's addresses starting with 00 when written in eight digits, as 00100000
          // does.
          most = std::max(most, ++in_function);
          ++total;
        } else if (line.starts_with("L_")) {
          most_labels = std::max(most_labels, ++labels);
        }
        at = end + 1;
      }
    }
    // Equality shows that splitting neither drops an instruction nor writes one twice.
    EXPECT_EQ(total, shape.count);
    EXPECT_GE(units, shape.least_units);
    EXPECT_GT(functions, std::max<std::size_t>(2, shape.count / PIECE_INSTRUCTIONS));
    // The margin of one block lets a piece run past its limit until the current block ends. For
    // the long shape that is 100 instructions.
    EXPECT_LE(most, PIECE_INSTRUCTIONS + shape.block_every);
    EXPECT_LE(most_labels, PIECE_BLOCKS);
    const auto entries = std::ranges::find(files, std::string("entries.c"), &SourceFile::name);
    ASSERT_NE(entries, files.end());
    // The closing brace directly after the name matches only the driver, since a piece's name goes
    // on with _p. A piece in the table would let a dispatch enter it without its driver.
    EXPECT_NE(entries->text.find("t_00100000}"), std::string::npos);
    EXPECT_EQ(entries->text.find("t_00100000_p"), std::string::npos);
  }
}

}  // namespace
}  // namespace castforge::codegen
