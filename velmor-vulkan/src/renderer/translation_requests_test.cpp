// The two translations run as a compiler thread runs them: words and text kept in the folder,
// refusals that keep nothing, the log lines, and the GLSL dump of vertex programs only.
#include "velmor-vulkan/src/renderer/translation_requests.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/fixtures/log_lines.hpp"
#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-base/src/files.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/unit.hpp"
#include "velmor-vulkan/src/renderer/program_folder.hpp"
#include "velmor-vulkan/src/renderer/program_keys.hpp"

namespace velmor::vulkan::renderer {
namespace {

namespace sa = velmor::testing::shader_asm;

// Runs vertex and geometry translation requests from start to end and checks what they leave
// behind. Programs are assembled from text, decoded and put into a request with a made-up key; the
// resulting GLSL and words are then compared with the program folder, the dump folder and the
// captured log lines. The fixture gives each test a fresh temporary folder and resets the dump
// variable and the log filter, which belong to the whole process. Taking the log lines empties the
// capture, so a later step in a test sees only its own.
constexpr std::string_view REQUEST_VERTEX = "mov o0, v0\nmov o1, v1\nend\n";
// Three emits, after setemit 0, 1 and 2, go with the three slots of the layouts below.
constexpr std::string_view REQUEST_GEOMETRY =
    "setemit 0, prim\nmov o0, v0\nemit\nsetemit 1\nemit\nsetemit 2\nemit\nend\n";
constexpr std::string_view PROGRAMS_TARGET = "velmor_gpu::programs";

// The program is assembled and loaded at address 0, which the log lines show as "from 0". It is
// shared because one decoded program can serve several requests, as in the dump test.
std::shared_ptr<const gpu::shader::Program> decoded_program(std::string_view source) {
  gpu::shader::ShaderUnit unit;
  sa::load(unit, sa::assemble_or_die(source), 0);
  return std::make_shared<const gpu::shader::Program>(gpu::shader::Program::decode(unit));
}

// Semantics map each index to itself, so keys made here differ only in their hash. The hash shows
// up as 16 hex digits in log lines and dump names: 0x42 becomes 0000000000000042.
ProgramKey request_key(std::uint64_t hash) {
  ProgramKey key{.reach_hash = hash};
  for (std::uint32_t i = 0; i < key.semantics.size(); ++i) key.semantics[i] = i;
  return key;
}

// A folder that can't be listed gives an empty list, the same as one with nothing in it.
std::vector<std::string> request_files(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  if (auto entries = base::list_folder(folder)) {
    for (const auto& e : *entries) names.push_back(e.name);
  }
  return names;
}

// Binary mode keeps the bytes as they are on disk. A file that can't be opened reads as no bytes,
// which the size checks then catch.
std::vector<std::uint8_t> request_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Translations : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in the string itself, so it needs a writable buffer and `root` is
    // taken only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "translations.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    ::unsetenv("VELMOR_DUMP_GLSL");
    // The programs target is captured down to debug while the rest stays at warn; what it already
    // held is then dropped, so that line counts hold for this test alone.
    velmor::testing::keep_log_lines(PROGRAMS_TARGET);
    log::set_filter("warn,velmor_gpu::programs=debug");
    (void)velmor::testing::take_log_lines(PROGRAMS_TARGET);
  }
  // The variable and the filter would otherwise reach the tests that run later in the same
  // process.
  void TearDown() override {
    ::unsetenv("VELMOR_DUMP_GLSL");
    log::set_filter("warn");
    std::filesystem::remove_all(root);
  }

  std::filesystem::path root;
};

TEST_F(Translations, AVertexProgramIsCompiledAndKept) {
  const TranslateVertex request{.program = decoded_program(REQUEST_VERTEX),
                                .key = request_key(0x42),
                                .folder = root / "kept"};
  const TranslationResult result = run_translation(request);
  EXPECT_EQ(result.key, request.key);
  ASSERT_TRUE(result.code) << result.code.error();
  // A SPIR-V module opens with this magic number, so the words are a module and not just a result
  // without an error.
  EXPECT_EQ(result.code->words.at(0), 0x07230203U);
  EXPECT_NE(result.code->glsl.find("void main()"), std::string::npos);
  // Reading the folder back must give the same text, words and key, and exactly one program.
  EXPECT_EQ(scan_programs(root / "kept"),
            (std::vector<StoredProgram>{{result.code->glsl, result.code->words, request.key}}));
  const auto lines = velmor::testing::take_log_lines(PROGRAMS_TARGET);
  ASSERT_EQ(lines.size(), 1U);
  // Only the start is compared, because the line goes on with a time that changes from run to run.
  EXPECT_TRUE(lines[0].starts_with("translated program 0000000000000042 from 0 in ")) << lines[0];

  // Without a folder nothing is kept.
  const TranslateVertex unkept{.program = request.program, .key = request_key(0x43), .folder = {}};
  EXPECT_TRUE(run_translation(unkept).code);
  // The folder of the first request is still the only entry, so the second made nothing beside it.
  EXPECT_EQ(request_files(root), std::vector<std::string>{"kept"});
}

TEST_F(Translations, ARefusedProgramStaysInterpretedAndKeepsNothing) {
  // 1100 additions, one mov and one end make 1102 instructions, 78 over the limit of 1024 that the
  // error names.
  const std::string longest = sa::repeated_lines("add r0, r0, v0", 1100) + "mov o0, r0\nend\n";
  const TranslateVertex request{
      .program = decoded_program(longest), .key = request_key(7), .folder = root / "kept"};
  const TranslationResult result = translate_vertex(request);
  ASSERT_FALSE(result.code);
  EXPECT_EQ(result.code.error(), "1102 reachable instructions, more than 1024");
  // The root is empty, so a refusal doesn't even make the "kept" folder.
  EXPECT_TRUE(request_files(root).empty());
  EXPECT_EQ(velmor::testing::take_log_lines(PROGRAMS_TARGET),
            std::vector<std::string>{"program 0000000000000007 from 0 stays interpreted, 1102 "
                                     "reachable instructions, more than 1024"});
}

TEST_F(Translations, AGeometryPairIsOneVertexShader) {
  const TranslateGeometry request{.vertex = decoded_program(REQUEST_VERTEX),
                                  .geometry = decoded_program(REQUEST_GEOMETRY),
                                  .layout = {.per_vertex = 2, .per_invocation = 2, .slots = 3},
                                  .geometry_entry = 0,
                                  .key = request_key(0x99),
                                  .folder = root / "kept"};
  const TranslationResult result = run_translation(request);
  ASSERT_TRUE(result.code) << result.code.error();
  // The vertex and geometry programs come out as one GLSL text, where the geometry part is a
  // function of its own.
  EXPECT_NE(result.code->glsl.find("void run_geometry()"), std::string::npos);
  EXPECT_EQ(scan_programs(root / "kept").size(), 1U);
  const auto lines = velmor::testing::take_log_lines(PROGRAMS_TARGET);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_TRUE(lines[0].starts_with(
      fmt::format("geometry program from 0 after vertex program from 0: 3 slots, {} bytes of "
                  "GLSL, in ",
                  result.code->glsl.size())))
      << lines[0];

  // A geometry program that is too long stays on the CPU.
  TranslateGeometry refused = request;
  // data() works as a C string here only because the view covers a whole literal, whose
  // terminating zero follows it.
  refused.geometry =
      decoded_program(sa::repeated_lines("add r0, r0, v0", 1100) + REQUEST_GEOMETRY.data());
  // A key of its own, so that a program kept by mistake would count as a second one instead of
  // replacing the first.
  refused.key = request_key(0x98);
  const TranslationResult failed = run_translation(refused);
  ASSERT_FALSE(failed.code);
  // The reason is taken from the result: the test fixes how the line is put together, not the
  // wording of the error.
  EXPECT_EQ(
      velmor::testing::take_log_lines(PROGRAMS_TARGET),
      std::vector<std::string>{"geometry program from 0 stays on the CPU, " + failed.code.error()});
  EXPECT_EQ(scan_programs(root / "kept").size(), 1U);
}

// Neither "dump" nor "deeper" exists beforehand, so the translation has to make both levels.
TEST_F(Translations, TheDumpFolderIsMadeAndGetsVertexProgramsOnly) {
  const std::filesystem::path dump = root / "dump" / "deeper";
  ::setenv("VELMOR_DUMP_GLSL", dump.c_str(), 1);
  const auto program = decoded_program(REQUEST_VERTEX);
  const TranslateVertex request{.program = program, .key = request_key(0xAB), .folder = {}};
  const TranslationResult result = translate_vertex(request);
  ASSERT_TRUE(result.code) << result.code.error();
  // The names are the key's hash and the entry, and the comparison also fixes the order in which
  // they are listed.
  EXPECT_EQ(request_files(dump),
            (std::vector<std::string>{"00000000000000AB_0.bin", "00000000000000AB_0.vert"}));
  const auto text = request_file_bytes(dump / "00000000000000AB_0.vert");
  EXPECT_EQ(std::string(text.begin(), text.end()), result.code->glsl);
  const auto words = request_file_bytes(dump / "00000000000000AB_0.bin");
  const std::vector<std::uint32_t> expected = program->words();
  // The .bin file holds the console program's own words, not the SPIR-V, at four little-endian
  // bytes each.
  ASSERT_EQ(words.size(), 4 * expected.size());
  EXPECT_EQ(base::load_le<std::uint32_t>(words.data()), expected[0]);
  EXPECT_EQ(base::load_le<std::uint32_t>(words.data() + 4), expected[1]);
  const auto lines = velmor::testing::take_log_lines(PROGRAMS_TARGET);
  // With the dump on there is one line more than in the first test, and the one with the GLSL size
  // comes first.
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0], fmt::format("program 00000000000000AB from 0: {} bytes of GLSL, straight",
                                  result.code->glsl.size()));

  const TranslateGeometry pair{.vertex = program,
                               .geometry = decoded_program(REQUEST_GEOMETRY),
                               .layout = {.per_vertex = 2, .per_invocation = 2, .slots = 3},
                               .geometry_entry = 0,
                               .key = request_key(0xAC),
                               .folder = {}};
  ASSERT_TRUE(translate_geometry_pair(pair).code);
  // The variable is still set, yet the pair adds no file to the two of the vertex program.
  EXPECT_EQ(request_files(dump).size(), 2U);

  // Read at every translation: unset, nothing more is dumped.
  ::unsetenv("VELMOR_DUMP_GLSL");
  ASSERT_TRUE(translate_vertex({.program = program, .key = request_key(0xAD), .folder = {}}).code);
  EXPECT_EQ(request_files(dump).size(), 2U);
}

}  // namespace
}  // namespace velmor::vulkan::renderer
